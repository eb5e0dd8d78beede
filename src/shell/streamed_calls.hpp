#pragma once

// Page calls whose body is read while it arrives, never held whole: an application command that
// the application marks as streamed (its request may carry a whole FASTA file) gets its body
// handed, piece by piece, to the application's argument reader on a thread of its own; the
// command it prepares then runs on the command thread like any other.
//
// The body comes whole or in parts (see streamed_part.hpp). Every part but the last is answered
// with null once its bytes are taken; the last part gets the command's answer.
//
// Every request is answered exactly once, and none waits longer than the idle time (two minutes)
// for the page's next part: a part that does not fit its upload (sent twice, after the last part,
// without a body: the web engine hands an empty body over as none) is refused at once with a text
// saying so; an upload refused, failed or given up answers its waiting parts with the reason, and
// the parts of it still on their way get the same answer, as do those of a finished upload ("has
// ended"). At most a few uploads are open at a time, each with one reader thread and a queue
// bounded in bytes (upload_queue.hpp); an upload past that is refused at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/command_protocol.hpp"
#include "shell/builder.hpp"
#include "shell/invoke.hpp"
#include "shell/part_pump.hpp"
#include "shell/streamed_part.hpp"

namespace morvat {

// The bounds of the streamed calls of one shell.
struct StreamedLimits {
    // Uploads open at a time (each has its reader thread); one more is refused at once.
    std::size_t uploads_at_once = 4;
    // Parts of one upload that may wait for the parts before them (the page sends four at a
    // time); one more is refused at once, and the upload goes on.
    std::size_t parts_waiting = 16;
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
    // upload; otherwise its body is read once the parts before it have been. Never throws.
    void part_arrived(const InvokeRequest& request, std::string_view query,
                      InvokeResponder responder, ReadSome body);

    // The page of window `label` is gone: its uploads are given up (their late parts refused).
    void give_up_window(std::string_view label);
    // The shell stops: every call is given up unanswered and its reader thread joined.
    void give_up_all();

private:
    struct Upload;

    void arrive(const InvokeRequest& request, const StreamedPart& part, InvokeResponder responder,
                ReadSome body);
    std::shared_ptr<Upload> open_upload(const InvokeRequest& request, const StreamedPart& part,
                                        std::string key, const InvokeResponder& responder);
    void start_next_part(const std::shared_ptr<Upload>& upload);
    void part_ended(const std::shared_ptr<Upload>& upload, std::optional<std::string> failure);
    void prepared(const std::shared_ptr<Upload>& upload, std::optional<PreparedCommand> command);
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
