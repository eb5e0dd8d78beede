#include "app/crash_setup.hpp"

#include "config/build_settings.hpp"

namespace morvat {
namespace {

crash::ClientOptions client_options() {
    crash::ClientOptions options;
    options.dsn = std::string(build_settings::sentry_dsn);
    options.release = init_release_name();
    options.auto_session_tracking = true;
    return options;
}

}  // namespace

const std::string& init_release_name() {
    static const std::string name = std::string("morvat-desktop") + "@" + "0.1.0";
    return name;
}

CrashReportingSetup::CrashReportingSetup()
    : m_client(crash::init(client_options())),
      // Without a reporter the application runs on without crash dumps; nothing to tell anyone.
      m_reporter(crash::start_crash_reporter(m_client.client())) {}

CrashReportingSetup::~CrashReportingSetup() {
    if (m_reporter) m_reporter->reset();
    m_client.close();
}

}  // namespace morvat
