#pragma once

// The application's side of the crash-dump reporter: the reporter process it launched, the
// connection to it and the crash handlers that ask it for a dump.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_descriptor.hpp"
#include "base/result.hpp"
#include "crash/reporter_config.hpp"

namespace morvat::crash {

// The application's live link to its reporter: the connection, the watching thread and the
// installed crash handlers.
//
// The watching thread pings the reporter every half stale time-out. When the reporter has ended
// (killed, or given up on an application that was stopped longer than the stale time-out by a
// debugger or SIGSTOP) it reaps it, so that no ended reporter lingers as a zombie, and starts a
// new one on the same descriptor the crash handlers use. While starting fails it tries again
// after a pause that doubles up to a minute. So crash dumps keep working for the whole session.
//
// Destroying the link detaches the handlers and closes the connection; the current reporter then
// ends by itself.
class ReporterLink {
public:
    // How to start a reporter, found out once by whoever starts the first.
    struct LaunchSettings {
        std::string server_argument;
        std::chrono::milliseconds connect_timeout;
        std::chrono::milliseconds ping_interval;
        std::string program_name;  // the reporter's first argument: the running executable's path
        std::vector<std::string> extra_arguments;  // after the server argument (ReporterConfig)
    };

    // Launches a reporter ("<server argument>=<tmp>/temp-socket-<32 hex>" and the extra
    // arguments), connects to it within the connect time-out, starts watching it and installs
    // the crash handlers. A reporter that cannot be reached is ended and reaped before the error
    // comes back. A socket answered by any process but the reporter launched (its pid, this
    // process's user) is closed before anything is sent on it, and a new reporter is launched on
    // a new path while the time-out allows; the watching thread's replacements are checked the
    // same way. At most one link per process may have its handlers installed.
    static Result<std::unique_ptr<ReporterLink>> start(LaunchSettings settings);

    ~ReporterLink();
    ReporterLink(const ReporterLink&) = delete;
    ReporterLink& operator=(const ReporterLink&) = delete;

    // The reporter currently connected; it changes when a new one replaces an ended one. Any
    // thread.
    pid_t reporter_pid() const { return m_reporter_pid.load(); }
    // Keeps the dump callback (and the client copy it owns) alive as long as the link.
    void keep(DumpCallback callback) { m_callback = std::move(callback); }

private:
    struct Watch;

    // Takes over the connected socket of the reporter `reporter_pid`, whose socket file is
    // `socket_path`, and starts watching it.
    ReporterLink(LaunchSettings settings, FileDescriptor socket, pid_t reporter_pid,
                 std::filesystem::path socket_path);
    // Installs the crash handlers (on an alternate signal stack for the calling thread).
    Result<void> install_handlers();
    void watch();

    LaunchSettings m_settings;
    // The descriptor the crash handlers send on. Its number never changes: a new reporter's
    // connection is put in its place (dup3), so a handler never sees a closed number.
    FileDescriptor m_socket;
    std::atomic<pid_t> m_reporter_pid;
    std::filesystem::path m_socket_path;  // watching thread only
    std::vector<pid_t> m_ended;           // ended reporters not reaped yet; watching thread only
    std::unique_ptr<Watch> m_watch;
    bool m_handlers_installed = false;
    DumpCallback m_callback;
};

}  // namespace morvat::crash
