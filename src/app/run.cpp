#include "app/run.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/crash_setup.hpp"
#include "app/test_switches.hpp"
#include "app/wiring.hpp"
#include "base/stop.hpp"
#include "commands/dispatcher.hpp"
#include "commands/uploads.hpp"
#include "config/build_settings.hpp"
#include "crash/bridge/plugin.hpp"
#include "shell/builder.hpp"
#include "shell/services.hpp"
#include "store/database.hpp"

namespace morvat {
namespace {

constexpr size_t context_thread_stack = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<Result<ShellSettings>> result;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->result.emplace(build_shell_settings());
    } catch (const std::exception& e) {
        job->result.emplace(make_error(e.what()));
    } catch (...) {
        job->result.emplace(make_error("unknown failure"));
    }
    return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack while this thread waits.
ShellSettings build_context_on_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, context_thread_stack);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) stop_process("unable to create thread with 8MiB stack", std::strerror(rc));
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);

    if (!job.result || !job.result->ok()) {
        std::string reason = job.result ? job.result->error() : "no result";
        stop_process("the generated application context failed during its creation", reason);
    }
    return std::move(*job.result).value();
}

// The updater for this program: the application's settings, or where a test build's switches
// point it instead (their own server on 127.0.0.1, their authority, their signing key).
UpdaterServiceOptions updater_options(const TestSwitches& switches) {
    UpdaterServiceOptions options = updater_service_options();
    if (switches.updater_endpoint) options.config.endpoints = {*switches.updater_endpoint};
    if (switches.updater_pubkey) options.config.pubkey = *switches.updater_pubkey;
    if (switches.updater_ca_file) options.config.ca_file = *switches.updater_ca_file;
    return options;
}

}  // namespace

int run(std::vector<std::string> arguments) {
    const TestSwitches switches = read_test_switches(arguments);

    // Crash reporting goes first, so that everything after it is covered. In the reporter process
    // this serves crash dumps and ends the process. A test build may be given its own address
    // (the tests' service on a free port), which its reporter process is given too.
    CrashReportingSetup crash_reporting(
        switches.crash_reporting_dsn.value_or(std::string(build_settings::sentry_dsn)), arguments,
        switches.reporter_arguments());

    ShellBuilder builder;
    builder.plugin(crash::build_crash_reporting_plugin(crash_reporting.client(), true, false));
    builder
        .setup([](ShellHandle& app) {
            initialize_database(app);
            remove_abandoned_uploads(app);
        })
        .plugin(opener_plugin())
        .invoke_handler(dispatch_command)
        .streamed_commands(application_streamed_commands())
        .plugin(dialog_plugin())
        .plugin(process_plugin())
        .plugin(updater_plugin(updater_options(switches)));

    ShellSettings settings = build_context_on_thread();
    settings.command_line = std::move(arguments);
    settings.automation = switches.automation;
    settings.main_loop_stalls = switches.main_loop_stalls;
    auto outcome = builder.run(std::move(settings));
    if (!outcome) stop_process("error while running the Morvat application", outcome.error());
    return 0;
}

}  // namespace morvat
