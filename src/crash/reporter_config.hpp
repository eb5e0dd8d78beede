#pragma once

// How the crash-dump reporter is set up, read by both of its sides: the application's link to
// it (reporter_link.hpp) and the reporter process itself (reporter_server.hpp).

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvat::crash {

// Called in the reporter, on its main thread, with the dump's bytes and the dump file's path
// (the file is deleted after the call returns).
using DumpCallback =
    std::function<void(std::string_view content, const std::filesystem::path& path)>;

struct ReporterConfig {
    // Default: the temporary folder joined with "Crashes". Where it is not the user's own, dumps
    // go to a folder of the user's own beside it (see open_dump_folder).
    std::filesystem::path dump_folder;
    std::string server_argument = "--crash-reporter-server";
    // "<reason argument>=<n>" names the descriptor (one end of a socket pair) on which a reporter
    // that cannot serve tells its application why, so that the application says it once for all
    // the reporters it starts instead of each reporter saying it on standard error.
    std::string reason_argument = "--crash-reporter-reason-fd";
    // Given to the reporter process after its server argument, in this order. Empty in release
    // builds; test builds pass their own switches on so the reporter reports where they say.
    std::vector<std::string> extra_arguments;
    std::chrono::milliseconds stale_timeout{5000};
    std::chrono::milliseconds connect_timeout{3000};
    DumpCallback dump_callback;
};

// The user's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temporary_folder();

ReporterConfig default_reporter_config();
// Stores the callback (dropping any earlier one) and gives the configuration back.
ReporterConfig set_minidump_callback(ReporterConfig config, DumpCallback callback);

// True when one of the program's `arguments` (as main got them) starts with the server argument.
bool is_reporter_process(const ReporterConfig& config, std::span<const std::string> arguments);

}  // namespace morvat::crash
