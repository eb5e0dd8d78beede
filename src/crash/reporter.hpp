#pragma once

// The out-of-process crash-dump reporter. The application starts its own executable a second
// time with "--crash-reporter-server=<socket>"; that reporter process listens on the local
// socket, and when the application crashes its signal handlers ask the reporter to write a
// minidump of it. The reporter hands the dump to a callback and ends.
//
// Application side: start_reporter() launches the reporter, connects (retrying every 50 ms for
// up to the connect time-out), starts a thread that watches the reporter and installs the crash
// handlers. Dropping the returned link detaches the handlers and closes the connection; the
// reporter then ends by itself.
//
// Reporter side: start_reporter() serves one application and ends the process with exit code 0
// when serving ends normally (after one dump, when the application disconnects, or when it has
// sent nothing for the stale time-out). It returns only when it cannot serve.
//
// The socket lies in the temporary folder as "temp-socket-<32 hex digits>", whatever the length
// of the folder's path. Dumps are written to the dump folder, which only the user may enter
// (mode 0700), as files only the user may read (mode 0600), each private from its creation.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crash/client.hpp"
#include "crash/private_files.hpp"

namespace morvat::crash {

// Called in the reporter, on its main thread, with the dump's bytes and the dump file's path
// (the file is deleted after the call returns).
using DumpCallback =
    std::function<void(std::string_view content, const std::filesystem::path& path)>;

struct ReporterConfig {
    std::filesystem::path dump_folder;  // default: the temporary folder joined with "Crashes"
    std::string server_argument = "--crash-reporter-server";
    // Given to the reporter process after its server argument, in this order. Empty in release
    // builds; test builds pass their own switches on so the reporter reports where they say.
    std::vector<std::string> extra_arguments;
    std::chrono::milliseconds stale_timeout{5000};
    std::chrono::milliseconds connect_timeout{3000};
    DumpCallback dump_callback;
};

ReporterConfig default_reporter_config();
// Stores the callback (dropping any earlier one) and gives the configuration back.
ReporterConfig set_minidump_callback(ReporterConfig config, DumpCallback callback);

// True when one of the program's `arguments` (as main got them) starts with the server argument.
bool is_reporter_process(const ReporterConfig& config, std::span<const std::string> arguments);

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
    // How to start a reporter, as start_reporter() found it out once.
    struct LaunchSettings {
        std::string server_argument;
        std::chrono::milliseconds connect_timeout;
        std::chrono::milliseconds ping_interval;
        std::string program_name;  // the reporter's first argument: the running executable's path
        std::vector<std::string> extra_arguments;  // after the server argument (ReporterConfig)
    };

    ~ReporterLink();
    ReporterLink(const ReporterLink&) = delete;
    ReporterLink& operator=(const ReporterLink&) = delete;

    // The reporter currently connected; it changes when a new one replaces an ended one. Any
    // thread.
    pid_t reporter_pid() const { return m_reporter_pid.load(); }
    // Installs the crash handlers (on an alternate signal stack for the calling thread).
    Result<void> install_handlers();
    // Keeps the dump callback (and the client copy it owns) alive as long as the link.
    void keep(DumpCallback callback) { m_callback = std::move(callback); }

private:
    friend Result<std::unique_ptr<ReporterLink>> start_reporter(
        ReporterConfig config, std::span<const std::string> arguments);
    struct Watch;

    // Takes over the connected socket of the reporter `reporter_pid`, whose socket file is
    // `socket_path`, and starts watching it.
    ReporterLink(LaunchSettings settings, FileDescriptor socket, pid_t reporter_pid,
                 std::filesystem::path socket_path);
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

using CrashReporterGuard = Result<std::unique_ptr<ReporterLink>>;

// See the top of this file for what it does in each process. `arguments` are the program's, as
// main got them: the process is the reporter when one of them starts with the server argument.
CrashReporterGuard start_reporter(ReporterConfig config, std::span<const std::string> arguments);

// --- glue between the reporter and the crash-reporting client ---

// Starts the reporter with a dump callback that owns a copy of `client`. In the reporter
// process it first marks the scope, then serves; a reporter that cannot serve ends itself with
// exit code 1 rather than going on to start the application a second time. `extra_arguments`
// go to the reporter process after its server argument (see ReporterConfig).
CrashReporterGuard start_crash_reporter(const CrashReportingClient& client,
                                        std::span<const std::string> arguments,
                                        std::vector<std::string> extra_arguments = {});
// Sets the scope extra "event.process" = "crash-reporter" when the hub is active.
void mark_crash_reporter_scope();
// The dump callback's body: captures the dump event and flushes `client` for up to 5 s.
void on_minidump_received(const CrashReportingClient& client, std::string_view content,
                          const std::filesystem::path& path);
// Captures a fatal event with the dump as its "event.minidump" attachment (without the
// "event.process" extra); on an inactive hub only the (dropped) event is captured.
void capture_minidump_event(std::string_view content, const std::filesystem::path& path);

// The dump attachment for a path: the file name (invalid UTF-8 replaced by U+FFFD), or
// "minidump.dmp" when the path has none; no content type.
Attachment minidump_attachment(std::string_view content, const std::filesystem::path& path);

}  // namespace morvat::crash
