/*
 * Carries an upload's pieces from the main thread to the reader thread through a deque guarded by
 * one mutex. push and end add pieces and mark the end; read blocks on m_arrived until a piece, the
 * end or a give-up comes. m_queued, checked against m_limit, gives back-pressure: on_room parks a
 * single resume callback, and read posts it to the main thread once taking a piece brings the
 * count below the limit. give_up, or an idle timeout inside read, makes every later push and read
 * return false.
 */
#include "shell/upload_queue.hpp"

#include <utility>

namespace morvat {

UploadQueue::UploadQueue(std::size_t limit, std::chrono::milliseconds idle,
                         std::optional<std::uint64_t> length, Post post)
    : m_limit(limit), m_idle(idle), m_length(length), m_post(std::move(post)) {}

bool UploadQueue::push(std::string piece) {
    {
        std::lock_guard lock(m_mutex);
        // The limit is not checked here, so one piece may take m_queued past m_limit; m_received
        // counts every byte ever pushed.
        if (m_given_up || m_ended) return false;
        m_queued += piece.size();
        m_received += piece.size();
        m_pieces.push_back(std::move(piece));
    }
    // Notified after the lock is released, so the woken reader does not block on the mutex.
    m_arrived.notify_one();
    return true;
}

bool UploadQueue::has_room() const {
    std::lock_guard lock(m_mutex);
    return m_queued < m_limit;
}

void UploadQueue::on_room(std::function<void()> resume) {
    std::unique_lock lock(m_mutex);
    if (m_given_up) return;
    // A second call while full replaces the kept resume. With room already there, the task is
    // posted at once, outside the lock.
    if (m_queued >= m_limit) {
        m_resume = std::move(resume);
        return;
    }
    lock.unlock();
    m_post(std::move(resume));
}

void UploadQueue::end() {
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_arrived.notify_one();
}

void UploadQueue::give_up() {
    {
        std::lock_guard lock(m_mutex);
        m_given_up = true;
        m_pieces.clear();
        m_queued = 0;
        // A dropped resume is never posted, so a backend waiting for room is not woken after a
        // give-up.
        m_resume = nullptr;
    }
    m_arrived.notify_one();
}

bool UploadQueue::given_up() const {
    std::lock_guard lock(m_mutex);
    return m_given_up;
}

bool UploadQueue::idled_out() const {
    std::lock_guard lock(m_mutex);
    return m_idled_out;
}

bool UploadQueue::read(std::string& out) {
    std::function<void()> resume;
    {
        std::unique_lock lock(m_mutex);
        // The wait restarts on every read call, so the idle time runs from the last piece taken,
        // not from the start of the upload.
        const bool ready = m_arrived.wait_for(
            lock, m_idle, [this] { return m_given_up || m_ended || !m_pieces.empty(); });
        if (!ready) {
            // Nothing came for the idle time: whatever of the upload is still to come, no part is
            // being read now (the queue is empty), so the page has stopped sending.
            m_given_up = true;
            m_idled_out = true;
        }
        if (m_given_up) return false;
        if (m_pieces.empty()) {
            // An empty queue here means the body has ended. A body of zero bytes reads once as
            // "{}" and then false; once any byte was received, the end of the pieces ends the
            // read.
            if (m_received != 0 || m_empty_served) return false;
            m_empty_served = true;
            out.append("{}");
            return true;
        }
        std::string& piece = m_pieces.front();
        out.append(piece);
        m_queued -= piece.size();
        m_taken += piece.size();
        m_pieces.pop_front();
        // The backend waits for room: wake it once there is room, not before (it would stop again).
        if (m_resume && m_queued < m_limit) std::swap(resume, m_resume);
    }
    if (resume) m_post(std::move(resume));
    return true;
}

std::optional<std::size_t> UploadQueue::remaining_at_most() const {
    std::lock_guard lock(m_mutex);
    if (!m_length) return std::nullopt;
    // m_taken may pass the announced length, as that is only a hint; the result is then 0, e.g.
    // length 100 with 130 taken gives 0.
    return static_cast<std::size_t>(*m_length > m_taken ? *m_length - m_taken : 0);
}

}  // namespace morvat
