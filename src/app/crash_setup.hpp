#pragma once

// The crash-reporting share of start-up: the release name, the client, the reporter process and
// the page bridge plugin.

#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    // Reports to `service_address`: the build's (MORVAT_SENTRY_DSN), or the one a test build was
    // given. Empty: reporting is off, which standard error hears once, and no reporter process is
    // started. `arguments`: the program's, as main got them; they tell the reporter process
    // apart. `reporter_arguments` go to a reporter process started from here, after its own
    // switch.
    CrashReportingSetup(std::string_view service_address, std::span<const std::string> arguments,
                        std::vector<std::string> reporter_arguments = {});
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
