#include "app/crash_setup.hpp"

#include <cstdio>
#include <utility>

namespace morvat {
namespace {

crash::ClientOptions client_options(std::string_view service_address) {
    crash::ClientOptions options;
    options.dsn = std::string(service_address);
    options.release = init_release_name();
    options.auto_session_tracking = true;
    return options;
}

crash::ClientInitGuard init_client(std::string_view service_address) {
    if (service_address.empty()) {
        std::fprintf(
            stderr, "morvat: crash reporting is off (this build has no crash-reporting address)\n");
    }
    return crash::init(client_options(service_address));
}

// A dump has somewhere to go only when the client sends; otherwise the application starts no
// reporter (it would copy the process's memory to disk for nothing). A process started as a
// reporter still serves, so that it never goes on to open a window.
crash::CrashReporterGuard start_reporter_when_reporting(
    const crash::CrashReportingClient& client, std::span<const std::string> arguments,
    std::vector<std::string> reporter_arguments) {
    if (!client.is_enabled() &&
        !crash::is_reporter_process(crash::default_reporter_config(), arguments)) {
        return make_error("crash reporting is off");
    }
    return crash::start_crash_reporter(client, arguments, std::move(reporter_arguments));
}

}  // namespace

const std::string& init_release_name() {
    static const std::string name = std::string("morvat-desktop") + "@" + "0.1.0";
    return name;
}

CrashReportingSetup::CrashReportingSetup(std::string_view service_address,
                                         std::span<const std::string> arguments,
                                         std::vector<std::string> reporter_arguments)
    : m_client(init_client(service_address)),
      // Without a reporter the application runs on without crash dumps; nothing to tell anyone.
      m_reporter(start_reporter_when_reporting(m_client.client(), arguments,
                                               std::move(reporter_arguments))) {}

CrashReportingSetup::~CrashReportingSetup() {
    if (m_reporter) m_reporter->reset();
    m_client.close();
}

}  // namespace morvat
