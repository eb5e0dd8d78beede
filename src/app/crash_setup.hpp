#pragma once

// The crash-reporting share of start-up: the release name, the client, the reporter process and
// the page bridge plugin.

#include <span>
#include <string>
#include <string_view>

#include "crash/client.hpp"
#include "crash/reporter.hpp"

namespace morvat {

// "morvat-desktop@0.1.0": the package name and the package version (not the application
// version). Made on the first call, kept for the life of the process. Any thread.
const std::string& init_release_name();

// Holds crash reporting for the life of `run`. In the reporter process the constructor does not
// return: the reporter serves and ends the process itself.
class CrashReportingSetup {
public:
    // With the build's crash-reporting address (MORVAT_SENTRY_DSN). `arguments`: the program's,
    // as main got them; they tell the reporter process apart. Test builds
    // (MORVAT_AUTOMATION=ON) whose arguments hold "--crash-reporting-dsn=<address>" use that
    // address instead and hand the switch on to the reporter process; release builds read no
    // such argument.
    explicit CrashReportingSetup(std::span<const std::string> arguments);
    // With `service_address`. Empty: reporting is off, which standard error hears once, and no
    // reporter process is started.
    CrashReportingSetup(std::string_view service_address, std::span<const std::string> arguments);
    // Releases the reporter link (handlers detached, connection closed; the reporter ends by
    // itself), then closes the client (session ended, pending events sent within 2 s).
    ~CrashReportingSetup();
    CrashReportingSetup(const CrashReportingSetup&) = delete;
    CrashReportingSetup& operator=(const CrashReportingSetup&) = delete;

    crash::CrashReportingClient& client() { return m_client.client(); }

private:
    crash::ClientInitGuard m_client;
    crash::CrashReporterGuard m_reporter;
};

}  // namespace morvat
