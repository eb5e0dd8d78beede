#pragma once

// The reporter process's side of the crash-dump reporter: it listens on the local socket, serves
// the one application that started it, and writes a minidump of it when it crashes.

#include <filesystem>

#include "base/result.hpp"
#include "crash/reporter_config.hpp"

namespace morvat::crash {

// Serves the application on `socket_path` (a file left there is removed first) until one dump
// has been written and handed to the dump callback, the application disconnects, or it has sent
// nothing for the stale time-out; then closes the socket and removes its file. Only a peer that
// is this process's parent and runs as the same user is served. Ok when serving ended normally;
// an error when the socket cannot be listened on or read. Main thread of the reporter process.
Result<void> serve_application(const ReporterConfig& config,
                               const std::filesystem::path& socket_path);

}  // namespace morvat::crash
