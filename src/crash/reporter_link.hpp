#pragma once

// The application's side of the crash-dump reporter: the reporter process it launched, the
// connection to it and the crash handlers that ask it for a dump.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_descriptor.hpp"
#include "base/result.hpp"
#include "crash/reporter_config.hpp"

namespace morvat::crash {

// A reporter launched and not answering on its socket yet.
struct PendingReporter {
    pid_t pid = 0;
    std::filesystem::path socket_path;
    std::chrono::steady_clock::time_point started;
    // Our end of the socket pair on which the reporter says why it cannot serve, if it cannot.
    FileDescriptor reasons;
};

// The application's live link to its reporter: the connection, the watching thread and the
// installed crash handlers.
//
// The watching thread pings the reporter every half stale time-out. When the reporter has ended
// (killed, or given up on an application that was stopped longer than the stale time-out by a
// debugger or SIGSTOP) it reaps it, so that no ended reporter lingers as a zombie, and starts a
// new one at once on the same descriptor the crash handlers use. A reporter started is waited for
// as long as it runs (up to a minute: a busy machine may take seconds to start one). One that
// ends before it answers, or cannot be started, is followed by the next after a pause of 0.5 s
// that doubles with each such reporter up to a minute, at start-up as later, and starts over once
// one answers: a reporter that can never listen is started at most three times within the
// start-up's 3 s, and ever more rarely after. So crash dumps keep working for the whole session,
// and come for it even when the first reporter was slow to start.
//
// Destroying the link detaches the handlers and closes the connection; the current reporter then
// ends by itself (one that never answered is ended).
class ReporterLink {
public:
    // How to start a reporter, found out once by whoever starts the first.
    struct LaunchSettings {
        std::string server_argument;
        std::chrono::milliseconds connect_timeout;
        std::chrono::milliseconds ping_interval;
        std::string program_name;  // the reporter's first argument: the running executable's path
        std::vector<std::string> extra_arguments;  // after the server argument (ReporterConfig)
        std::string reason_argument;               // last (ReporterConfig)
    };

    // Launches a reporter ("<server argument>=<tmp>/temp-socket-<32 hex>", the extra arguments
    // and "<reason argument>=<n>"), waits up to the connect time-out for it to answer, installs
    // the crash handlers and starts watching it. A socket answered by any process but the
    // reporter launched (its pid, this process's user) is closed before anything is sent on it;
    // that reporter, like one that ends before it answers, is followed by a new one on a new path
    // after the doubling pause while the time-out allows. The watching thread's reporters are
    // checked the same way. When no reporter answers in time, standard error hears once that
    // crash dumps are not available yet, with the last reporter's own reason for not serving when
    // it gave one, and the link still comes back: the watching thread goes on waiting for that
    // reporter, or starts others, says so again (until one answers) only when a reporter gives a
    // reason not said yet, and says once more when one answers. Fails only when the link itself
    // cannot be set up (no socket, no handlers). At most one link per process may have its handlers
    // installed.
    static Result<std::unique_ptr<ReporterLink>> start(LaunchSettings settings);

    ~ReporterLink();
    ReporterLink(const ReporterLink&) = delete;
    ReporterLink& operator=(const ReporterLink&) = delete;

    // The reporter currently connected, 0 while none answers; it changes when a new one replaces
    // an ended one. Any thread.
    pid_t reporter_pid() const { return m_reporter_pid.load(); }
    // Keeps the dump callback (and the client copy it owns) alive as long as the link.
    void keep(DumpCallback callback) { m_callback = std::move(callback); }

private:
    struct Watch;

    explicit ReporterLink(LaunchSettings settings);
    // Start-up's wait for a first reporter, within the connect time-out.
    void connect_first();
    // Puts the connection of the pending reporter in place of m_socket's.
    void adopt(FileDescriptor socket);
    // No reporter for now: the next is started after the pause, which doubles.
    void start_later(std::chrono::steady_clock::time_point now);
    // Installs the crash handlers (on an alternate signal stack for the calling thread).
    Result<void> install_handlers();
    void watch();

    LaunchSettings m_settings;
    // The descriptor the crash handlers send on. Its number never changes: a reporter's
    // connection is put in its place (dup3), so a handler never sees a closed number. Until a
    // reporter answers it is an unconnected socket, on which a send fails at once.
    FileDescriptor m_socket;
    std::atomic<pid_t> m_reporter_pid{0};
    // Below: set up by start(), then the watching thread's alone.
    std::filesystem::path m_socket_path;       // of the connected reporter
    std::optional<PendingReporter> m_pending;  // launched, not answering yet
    std::vector<pid_t> m_ended;                // ended reporters not reaped yet
    std::chrono::steady_clock::duration m_pause;
    std::chrono::steady_clock::time_point m_next_start;  // while no reporter runs
    bool m_told_unavailable = false;
    bool m_told_available = false;
    std::string m_told_reason;  // the last reporter's own reason said on standard error
    std::unique_ptr<Watch> m_watch;
    bool m_handlers_installed = false;
    DumpCallback m_callback;
};

}  // namespace morvat::crash
