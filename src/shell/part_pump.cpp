/*
 * Streams one body into an upload queue. Each read_next starts a read, and its callback, got,
 * pushes the bytes it read into the queue. got then either reads again at once or registers with
 * on_room to resume when the queue has room. Each pending callback holds a shared_ptr to the pump,
 * and that is what keeps it alive. Once ended has run, or the queue was given up, nothing holds
 * the pump and it is freed.
 */
#include "shell/part_pump.hpp"

#include <utility>

namespace morvat {
namespace {

class PartPump : public std::enable_shared_from_this<PartPump> {
public:
    PartPump(std::shared_ptr<UploadQueue> queue, ReadSome read, std::size_t size,
             std::function<void(std::optional<std::string>)> ended)
        : m_queue(std::move(queue)),
          m_read(std::move(read)),
          m_size(size),
          m_ended(std::move(ended)) {}

    void read_next() {
        // got shrinks the buffer to the bytes read, so it must be regrown to the full piece size
        // before every read.
        m_buffer.resize(m_size);
        // The pump lives while a read or a wait for room holds it.
        m_read(m_buffer.data(), m_buffer.size(),
               [self = shared_from_this()](std::ptrdiff_t n, std::string error) {
                   self->got(n, std::move(error));
               });
    }

private:
    void got(std::ptrdiff_t n, std::string error) {
        // An upload that was given up has answered its parts: the rest of this body is dropped.
        if (m_queue->given_up()) return;
        if (n < 0) {
            m_ended(error.empty() ? std::string("unknown error") : std::move(error));
            return;
        }
        if (n == 0) {
            m_ended(std::nullopt);
            return;
        }
        // For example, a piece size of 65536 with 1000 bytes read pushes a 1000-byte piece.
        m_buffer.resize(static_cast<std::size_t>(n));
        // When the push is refused, reading stops without calling ended.
        if (!m_queue->push(std::move(m_buffer))) return;
        // Gives the moved-from buffer a defined empty state before the next read_next resizes it.
        m_buffer = std::string();
        if (m_queue->has_room()) {
            read_next();
        } else {
            // The callback owns a reference, so the pump survives the wait.
            m_queue->on_room([self = shared_from_this()] { self->read_next(); });
        }
    }

    std::shared_ptr<UploadQueue> m_queue;
    ReadSome m_read;
    std::size_t m_size;
    std::function<void(std::optional<std::string>)> m_ended;
    std::string m_buffer;
};

}  // namespace

void pump_part(std::shared_ptr<UploadQueue> queue, ReadSome read, std::size_t size,
               std::function<void(std::optional<std::string> failure)> ended) {
    // The temporary pointer is released after read_next returns; from then on, the pending read's
    // callback keeps the pump alive.
    std::make_shared<PartPump>(std::move(queue), std::move(read), size, std::move(ended))
        ->read_next();
}

}  // namespace morvat
