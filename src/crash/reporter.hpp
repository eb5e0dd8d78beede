#pragma once

// The out-of-process crash-dump reporter. The application starts its own executable a second
// time with "--crash-reporter-server=<socket>"; that reporter process listens on the local
// socket, and when the application crashes its signal handlers ask the reporter to write a
// minidump of it. The reporter hands the dump to a callback and ends.
//
// Application side (reporter_link.hpp): start_reporter() launches the reporter, connects
// (retrying every 50 ms for up to the connect time-out, and starting another after a doubling
// pause when one ends before it answers), starts a thread that watches the reporter and installs
// the crash handlers. Dropping the returned link detaches the handlers and closes the
// connection; the reporter then ends by itself.
//
// Reporter side (reporter_server.hpp): start_reporter() serves one application and ends the
// process with exit code 0 when serving ends normally (after one dump, when the application
// disconnects, or when it has sent nothing for the stale time-out). It returns only when it
// cannot serve.
//
// The socket lies in the temporary folder as "temp-socket-<32 hex digits>", whatever the length
// of the folder's path. Dumps are written to the dump folder, or where that is not the user's own
// to a folder of the user's own beside it (open_dump_folder), which only the user may enter
// (mode 0700), as files only the user may read (mode 0600), each private from its creation.
//
// This file also holds the glue to the crash-reporting client: the dump callback that sends each
// dump as a fatal event.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crash/client.hpp"
#include "crash/reporter_config.hpp"
#include "crash/reporter_link.hpp"

namespace morvat::crash {

using CrashReporterGuard = Result<std::unique_ptr<ReporterLink>>;

// See the top of this file for what it does in each process. `arguments` are the program's, as
// main got them: the process is the reporter when one of them starts with the server argument.
CrashReporterGuard start_reporter(ReporterConfig config, std::span<const std::string> arguments);

// --- glue between the reporter and the crash-reporting client ---

// Starts the reporter with a dump callback that owns a copy of `client`. In the reporter
// process it first marks the scope, then serves; a reporter that cannot serve ends itself with
// exit code 1 rather than going on to start the application a second time, and says why to the
// application that started it (which says it on standard error once for all its reporters), or
// on standard error when no application gave it a descriptor to say it on. `extra_arguments`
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
