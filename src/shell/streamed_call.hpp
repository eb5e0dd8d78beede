#pragma once

// Page calls whose body is read while it arrives, never held whole: an application command that
// the application marks as streamed (its request may carry a whole FASTA file) gets its body
// handed, piece by piece, to the application's argument reader on a thread of its own; the
// command it prepares then runs on the command thread like any other.
//
// The page may send such a body as one request or in parts, each a request of its own to the same
// address with the query "upload=<token>&part=<n>" (n from 0), "&length=<bytes>" (optional: at
// most how long the whole body is; only a hint) and "&last" on the final part. Every part but the
// last is answered with null once its bytes are taken; the last part gets the command's answer.
//
// Every request is answered exactly once, and none waits longer than the idle time (two minutes)
// for the page's next part: a part that does not fit its upload (sent twice, after the last part,
// without a body, for an upload that has ended) is refused at once with a text saying so; an
// upload refused, failed or given up answers its waiting parts with the reason, and the parts of
// it still on their way get the same answer for as long as the idle time. At most a few uploads
// are open at a time, each with one reader thread and a bounded queue; an upload past that is
// refused at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/builder.hpp"
#include "shell/invoke.hpp"

namespace morvat {

// Where a part belongs, from the query of its address.
struct StreamedPartInfo {
    std::string upload;  // the page's token; empty: the whole body comes in this one request
    std::uint64_t index = 0;
    bool last = true;
    std::optional<std::uint64_t> length;  // at most this many bytes in the whole body (a hint)
};

// Reads the query of a part's address (without the "?"). An empty query is a whole body; nothing
// when the query names an upload badly (a token outside [0-9A-Za-z_-]{1,64}, a part that is not
// a decimal number, or a part without a token).
std::optional<StreamedPartInfo> parse_streamed_part(std::string_view query);

// The bounds of the streamed calls of one shell.
struct StreamedLimits {
    // Uploads open at a time (each has its reader thread); one more is refused at once.
    std::size_t uploads_at_once = 4;
    // Bytes of one upload that may wait for its reader: the backend stops reading the page's
    // request while this much is queued. Across all uploads at most uploads_at_once times this.
    std::size_t queued_bytes = 8 * 1024 * 1024;
    // An upload whose next part does not come for this long is given up.
    std::chrono::milliseconds idle = std::chrono::minutes(2);
    // An ended upload's token is remembered this long for the parts still on their way (the
    // page sends four at a time); at most `ended_kept` tokens, the oldest going first.
    std::chrono::milliseconds remembered_for = std::chrono::minutes(2);
    std::size_t ended_kept = 4096;
};

// Starts one asynchronous read of at most `size` bytes into `buffer` (which stays valid until
// `done` runs); `done` runs later, never within the call, on the main thread with the bytes read,
// 0 at the end of the body, or -1 and the reason on a failure.
using ReadSome =
    std::function<void(char* buffer, std::size_t size,
                       std::function<void(std::ptrdiff_t read, std::string error)> done)>;

// One upload's body on its way to the reader thread: a queue of pieces, bounded in bytes. The
// main thread hands pieces in and ends the body; the reader thread takes them out, waiting up to
// the idle time for each. Either side may give up.
class UploadQueue final : public BodyReader {
public:
    using Post = std::function<void(std::function<void()>)>;

    // `post` runs a task on the main thread (from the reader thread).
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

    // Any thread. Stops both sides; the reader's next read returns false.
    void give_up();
    bool given_up() const;
    // Whether the reader gave up because nothing came for the idle time.
    bool idled_out() const;

    // The reader thread's side.
    bool next(std::string& out) override;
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

// Reads one part's body into `queue` with `read`, a piece of `piece_size` bytes at a time,
// pausing while the queue has no room. `ended` runs on the main thread when the body has ended
// (nothing) or could not be read (the reason); never once the queue was given up. Main thread.
void pump_part(std::shared_ptr<UploadQueue> queue, ReadSome read, std::size_t piece_size,
               std::function<void(std::optional<std::string> failure)> ended);

// The streamed calls of one shell: the open uploads, their caps, and the tokens of the ended
// ones. Main thread only, except where noted.
class StreamedCalls : public std::enable_shared_from_this<StreamedCalls> {
public:
    struct Hooks {
        // Runs `task` on the main thread (any thread may call it; a no-op once the shell stops).
        std::function<void(std::function<void()>)> post_to_main;
        // Runs `run` on the command thread and answers `responder` with its answer.
        std::function<void(std::function<CommandAnswer(const ApplicationHandle&)> run,
                           InvokeResponder responder)>
            run_command;
        // Starts a reader thread running `work` (empty: a std::thread). May throw, as thread
        // creation does when the system has no more threads to give.
        std::function<std::thread(std::function<void()> work)> start_thread;
    };

    StreamedCalls(StreamedCommands commands, Hooks hooks, StreamedLimits limits = {});
    ~StreamedCalls();

    // Whether `command` (an application command) reads its body as a stream. Any thread.
    bool accepts(std::string_view command) const;

    // A part of a streamed call's body arrived; `body` reads it (empty when the request has
    // none). Refuses it through `responder` when it comes from another origin or does not fit its
    // upload; otherwise its body is read once the parts before it have been.
    void part_arrived(const InvokeRequest& request, std::string_view query,
                      InvokeResponder responder, ReadSome body);

    // The page of window `label` is gone: its uploads are given up (their late parts refused).
    void give_up_window(std::string_view label);
    // The shell stops: every call is given up unanswered and its reader thread joined.
    void give_up_all();

private:
    struct Upload;

    void arrive(const InvokeRequest& request, const StreamedPartInfo& part,
                InvokeResponder responder, ReadSome body);
    std::shared_ptr<Upload> open_upload(const InvokeRequest& request, const StreamedPartInfo& part,
                                        std::string key, const InvokeResponder& responder);
    void start_next_part(const std::shared_ptr<Upload>& upload);
    void part_ended(const std::shared_ptr<Upload>& upload, std::optional<std::string> failure);
    void prepared(const std::shared_ptr<Upload>& upload, PreparedAppCommand command);
    // Answers every part of `upload` still waiting with `answer`, stops and joins its reader,
    // closes it and remembers its token with `answer` for the parts still on their way.
    void end_upload(const std::shared_ptr<Upload>& upload, const CommandAnswer& answer);
    void close_upload(const std::shared_ptr<Upload>& upload);
    void remember(const std::string& key, const CommandAnswer& answer);
    const CommandAnswer* remembered(const std::string& key);

    StreamedCommands m_commands;
    Hooks m_hooks;
    StreamedLimits m_limits;
    // Open uploads by key (window and token; a call sent whole has a key of its own).
    std::map<std::string, std::shared_ptr<Upload>> m_uploads;
    std::uint64_t m_whole_calls = 0;
    // Ended uploads' answers by key, and their keys in the order they ended.
    struct Ended {
        CommandAnswer answer;
        std::chrono::steady_clock::time_point at;
    };
    std::map<std::string, Ended> m_ended;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> m_ended_order;
};

}  // namespace morvat
