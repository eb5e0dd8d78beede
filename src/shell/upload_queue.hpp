#pragma once

// One upload's body on its way to its reader thread: a queue of pieces, bounded in bytes. The
// main thread hands pieces in as the backend reads them and says when the body is whole; the
// reader thread takes them out as the text of a command's arguments, waiting up to the idle time
// for each. Either side may give up; then both stop.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/command_protocol.hpp"

namespace morvat {

class UploadQueue final : public TextSource {
public:
    using Post = std::function<void(std::function<void()>)>;

    // At most `limit` bytes wait (a piece may end a little above it); the reader gives up when
    // nothing comes for `idle`; `length` is what the page announced for the whole body (a hint);
    // `post` runs a task on the main thread, from any thread.
    UploadQueue(std::size_t limit, std::chrono::milliseconds idle,
                std::optional<std::uint64_t> length, Post post);

    // Main thread. Hands over the next piece; false when the queue was given up (stop reading).
    bool push(std::string piece);
    // Whether the reader can take more now. Otherwise on_room runs `resume` on the main thread
    // once it can (at most one resume is kept; none after a give-up).
    bool has_room() const;
    void on_room(std::function<void()> resume);
    // The body is whole: the reader reads to its end.
    void end();

    // Any thread. Stops both sides: pieces are dropped and the reader's next read returns false.
    void give_up();
    bool given_up() const;
    // Whether the reader gave up because nothing came for the idle time.
    bool idled_out() const;

    // The reader thread's side. An empty body reads as "{}" (no arguments), as a body read whole
    // does.
    bool read(std::string& out) override;
    std::optional<std::size_t> remaining_at_most() const override;

private:
    const std::size_t m_limit;
    const std::chrono::milliseconds m_idle;
    const std::optional<std::uint64_t> m_length;
    const Post m_post;

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::string> m_pieces;
    std::size_t m_queued = 0;
    std::uint64_t m_received = 0;
    std::uint64_t m_taken = 0;
    bool m_ended = false;
    bool m_given_up = false;
    bool m_idled_out = false;
    bool m_empty_served = false;
    std::function<void()> m_resume;
};

}  // namespace morvat
