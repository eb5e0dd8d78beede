#include "app/crash_setup.hpp"

#include <cstdio>
#include <optional>
#include <vector>

#include "config/build_settings.hpp"

namespace morvat {
namespace {

constexpr std::string_view dsn_switch = "--crash-reporting-dsn=";

// The switch as given on the command line, or nothing. Test builds only: the end-to-end tests
// point each application at their own loopback service on a free port, so that two test runs on
// one machine never report into each other's. Release builds have no such switch.
std::optional<std::string> dsn_argument(std::span<const std::string> arguments) {
    if constexpr (build_settings::automation) {
        for (const auto& arg : arguments) {
            if (arg.starts_with(dsn_switch)) return arg;
        }
    }
    return std::nullopt;
}

// The address this process reports to: the switch's in a test build that was given one, else
// the build's own.
std::string service_address(std::span<const std::string> arguments) {
    if (auto given = dsn_argument(arguments)) return given->substr(dsn_switch.size());
    return std::string(build_settings::sentry_dsn);
}

// The reporter process is this executable again; it reports where the application does.
std::vector<std::string> reporter_arguments(std::span<const std::string> arguments) {
    if (auto given = dsn_argument(arguments)) return {*given};
    return {};
}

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
crash::CrashReporterGuard start_reporter_when_reporting(const crash::CrashReportingClient& client,
                                                        std::span<const std::string> arguments) {
    if (!client.is_enabled() &&
        !crash::is_reporter_process(crash::default_reporter_config(), arguments)) {
        return make_error("crash reporting is off");
    }
    return crash::start_crash_reporter(client, arguments, reporter_arguments(arguments));
}

}  // namespace

const std::string& init_release_name() {
    static const std::string name = std::string("morvat-desktop") + "@" + "0.1.0";
    return name;
}

CrashReportingSetup::CrashReportingSetup(std::span<const std::string> arguments)
    : CrashReportingSetup(service_address(arguments), arguments) {}

CrashReportingSetup::CrashReportingSetup(std::string_view service_address,
                                         std::span<const std::string> arguments)
    : m_client(init_client(service_address)),
      // Without a reporter the application runs on without crash dumps; nothing to tell anyone.
      m_reporter(start_reporter_when_reporting(m_client.client(), arguments)) {}

CrashReportingSetup::~CrashReportingSetup() {
    if (m_reporter) m_reporter->reset();
    m_client.close();
}

}  // namespace morvat
