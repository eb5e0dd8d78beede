#pragma once

// Page calls whose body is read while it arrives, never held whole: an application command that
// the application marks as streamed (its request may carry a whole FASTA file) gets its body
// handed, piece by piece, to the application's argument reader on a thread of its own; the
// command it prepares then runs on the command thread like any other.
//
// The page may send such a body as one request or in parts, each a request of its own to the same
// address with the query "upload=<token>&part=<n>" (n from 0), "&length=<bytes>" (optional: at
// most how long the whole body is) and "&last" on the final part. Every part but the last is
// answered with null once its bytes are taken; the last part gets the command's answer. When the
// arguments are refused before the body has ended, the part being read and every later part of
// that upload get the refusal instead.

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
    std::optional<std::uint64_t> length;  // at most this many bytes in the whole body
};

// Reads the query of a part's address (without the "?"). An empty query is a whole body; nothing
// when the query names an upload badly (a token outside [0-9A-Za-z_-]{1,64}, a part that is not
// a decimal number, or a part without a token).
std::optional<StreamedPartInfo> parse_streamed_part(std::string_view query);

class StreamedCalls;
class StreamedCall;

// Starts one asynchronous read of at most `size` bytes into `buffer` (which stays valid until
// `done` runs); `done` runs later on the main thread with the bytes read, 0 at the end of the body,
// or -1 and the reason on a failure.
using ReadSome =
    std::function<void(char* buffer, std::size_t size,
                       std::function<void(std::ptrdiff_t read, std::string error)> done)>;

// Reads one part's body into `call` with `read`, a piece of `piece_size` bytes at a time, pausing
// while the call has no room; ends the part when the body ends. Main thread.
void pump_part(std::shared_ptr<StreamedCall> call, ReadSome read, std::size_t piece_size);

// One streamed call: its body queue, shared by the main thread (which hands pieces in) and the
// reader thread (which takes them out). The backend's side is main thread only.
class StreamedCall final : public BodyReader {
public:
    // Hands over the next piece of the part being read. False: stop reading, the call was
    // answered already or given up.
    bool push(std::string piece);
    // Whether the reader can take more now. Otherwise on_room runs `resume` on the main thread
    // once it can (at most one resume is kept).
    bool has_room() const;
    void on_room(std::function<void()> resume);
    // The part being read has ended, or could not be read.
    void end_part();
    void fail_part(std::string_view reason);

    // The reader thread's side.
    bool next(std::string& out) override;
    std::optional<std::size_t> remaining_at_most() const override;

private:
    friend class StreamedCalls;

    struct Part {
        bool last = true;
        InvokeResponder responder;
        std::function<void(std::shared_ptr<StreamedCall>)> start;
    };

    StreamedCall(std::string command, std::string window_label,
                 std::optional<std::uint64_t> length);

    std::shared_ptr<StreamedCall> self() const { return m_self.lock(); }
    void start_next_part();                          // main thread
    void answer_parts(const CommandAnswer& answer);  // main thread: the current and waiting parts
    void give_up();                                  // any thread

    const std::string m_command;
    const std::string m_window_label;
    std::weak_ptr<StreamedCall> m_self;
    std::weak_ptr<StreamedCalls> m_owner;

    // Shared with the reader thread.
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::string> m_pieces;
    std::size_t m_queued = 0;
    bool m_body_ended = false;
    bool m_given_up = false;
    std::optional<std::uint64_t> m_length;
    std::uint64_t m_taken = 0;
    std::uint64_t m_received = 0;
    bool m_empty_served = false;
    std::function<void()> m_resume;

    // Main thread only.
    std::uint64_t m_next_part = 0;
    std::map<std::uint64_t, Part> m_waiting;
    std::optional<Part> m_current;  // being read
    std::optional<InvokeResponder> m_final;
    std::optional<CommandAnswer> m_decided;  // the refusal given before the body ended
    std::function<void()> m_start_reader;    // until the first part starts
    std::thread m_reader;
};

// The streamed calls of one shell. Main thread only, except where noted.
class StreamedCalls : public std::enable_shared_from_this<StreamedCalls> {
public:
    struct Hooks {
        // Runs `task` on the main thread (any thread may call it; a no-op once the shell stops).
        std::function<void(std::function<void()>)> post_to_main;
        // Runs `run` on the command thread and answers `responder` with its answer.
        std::function<void(std::function<CommandAnswer(const ApplicationHandle&)> run,
                           InvokeResponder responder)>
            run_command;
    };

    StreamedCalls(StreamedCommands commands, Hooks hooks);
    ~StreamedCalls();

    // Whether `command` (an application command) reads its body as a stream. Any thread.
    bool accepts(std::string_view command) const;

    // A part of a streamed call's body arrived. Refuses it (through `responder`) when it comes from
    // another origin or does not fit its upload; otherwise `start` is called, now or once the parts
    // before it have ended, with the call that takes the part's body.
    void part_arrived(const InvokeRequest& request, std::string_view query,
                      InvokeResponder responder,
                      std::function<void(std::shared_ptr<StreamedCall>)> start);

    // The page of window `label` is gone: its calls are given up unanswered.
    void give_up_window(std::string_view label);
    // The shell stops: every call is given up and its reader thread joined.
    void give_up_all();

private:
    friend class StreamedCall;

    std::shared_ptr<StreamedCall> open_call(const InvokeRequest& request,
                                            const StreamedPartInfo& part);
    void prepared(const std::shared_ptr<StreamedCall>& call, PreparedAppCommand command);
    void close_call(const std::shared_ptr<StreamedCall>& call);

    StreamedCommands m_commands;
    Hooks m_hooks;
    // Open calls by upload token (a call sent whole has a token of its own, never a page's).
    std::map<std::string, std::shared_ptr<StreamedCall>> m_calls;
    // Uploads refused before their body ended, for the parts still on their way.
    std::deque<std::pair<std::string, CommandAnswer>> m_refused;
    std::uint64_t m_whole_calls = 0;
};

}  // namespace morvat
