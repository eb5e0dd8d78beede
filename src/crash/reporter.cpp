#include "crash/reporter.hpp"

#include <sys/socket.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/utf8.hpp"
#include "crash/reporter_server.hpp"

namespace morvat::crash {
namespace {

// The descriptor named by "<reason argument>=<n>" among a reporter's arguments; -1 when none is
// named (a reporter started by hand) or the number is no descriptor it may write to.
int reason_descriptor(std::string_view reason_argument, std::span<const std::string> arguments) {
    const std::string prefix = std::string(reason_argument) + "=";
    for (const auto& arg : arguments) {
        if (!arg.starts_with(prefix)) continue;
        const char* first = arg.data() + prefix.size();
        const char* last = arg.data() + arg.size();
        int fd = -1;
        auto [end, error] = std::from_chars(first, last, fd);
        // Never standard input, output or error.
        if (error == std::errc() && end == last && fd > 2) return fd;
    }
    return -1;
}

// Hands a reporter's reason for not serving to its application; false when no application
// listens for it. Without waiting, and without SIGPIPE should the application have let go.
bool tell_application(int fd, const std::string& why) {
    return fd >= 0 && ::send(fd, why.data(), why.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                          static_cast<ssize_t>(why.size());
}

}  // namespace

std::filesystem::path temporary_folder() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : folder;
}

ReporterConfig default_reporter_config() {
    ReporterConfig config;
    config.dump_folder = temporary_folder() / "Crashes";
    return config;
}

ReporterConfig set_minidump_callback(ReporterConfig config, DumpCallback callback) {
    config.dump_callback = std::move(callback);
    return config;
}

bool is_reporter_process(const ReporterConfig& config, std::span<const std::string> arguments) {
    for (const auto& arg : arguments) {
        if (arg.starts_with(config.server_argument)) return true;
    }
    return false;
}

CrashReporterGuard start_reporter(ReporterConfig config, std::span<const std::string> arguments) {
    for (const auto& arg : arguments) {
        if (!arg.starts_with(config.server_argument)) continue;
        auto eq = arg.find('=');
        std::filesystem::path socket_path = eq == std::string::npos ? "" : arg.substr(eq + 1);
        auto served = serve_application(config, socket_path);
        if (!served) return std::move(served).take_error();
        std::fflush(nullptr);
        // The client's threads may still run; end without running destructors under them.
        std::_Exit(0);
    }

    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("cannot determine the running executable: " + ec.message());
    auto link = ReporterLink::start({config.server_argument, config.connect_timeout,
                                     config.stale_timeout / 2, exe.string(),
                                     std::move(config.extra_arguments), config.reason_argument});
    if (!link) return std::move(link).take_error();
    (*link)->keep(std::move(config.dump_callback));
    return link;
}

Attachment minidump_attachment(std::string_view content, const std::filesystem::path& path) {
    Attachment attachment;
    attachment.content = std::string(content);
    auto name = path.filename().string();
    attachment.filename = name.empty() ? "minidump.dmp" : utf8::to_text_lossy(name);
    attachment.attachment_type = "event.minidump";
    return attachment;
}

void mark_crash_reporter_scope() {
    auto& hub = Hub::current();
    if (!hub.is_active()) return;
    hub.configure_scope([](Scope& scope) { scope.extra["event.process"] = "crash-reporter"; });
}

void capture_minidump_event(std::string_view content, const std::filesystem::path& path) {
    auto& hub = Hub::current();
    Json event = {{"level", "fatal"}};
    if (!hub.is_active()) {
        hub.capture_event(std::move(event));
        return;
    }
    ScopeGuard scope;
    hub.configure_scope([&](Scope& s) {
        s.extra.erase("event.process");
        s.attachments.push_back(minidump_attachment(content, path));
    });
    hub.capture_event(std::move(event));
}

void on_minidump_received(const CrashReportingClient& client, std::string_view content,
                          const std::filesystem::path& path) {
    capture_minidump_event(content, path);
    (void)client.flush(std::chrono::seconds(5));
}

CrashReporterGuard start_crash_reporter(const CrashReportingClient& client,
                                        std::span<const std::string> arguments,
                                        std::vector<std::string> extra_arguments) {
    auto copy = std::make_shared<CrashReportingClient>(client);
    auto config =
        set_minidump_callback(default_reporter_config(),
                              [copy](std::string_view content, const std::filesystem::path& path) {
                                  on_minidump_received(*copy, content, path);
                              });
    config.extra_arguments = std::move(extra_arguments);
    bool reporter = is_reporter_process(config, arguments);
    if (reporter) mark_crash_reporter_scope();
    const int reason_fd = reporter ? reason_descriptor(config.reason_argument, arguments) : -1;
    auto guard = start_reporter(std::move(config), arguments);
    if (reporter) {
        // Serving failed. Going on would open a second application window; end instead. The
        // application says why, once for all the reporters it starts (each replacement would
        // fail the same way); standard error hears it here only when no application listens.
        const std::string why = guard ? "not served" : guard.error();
        if (!tell_application(reason_fd, why))
            std::fprintf(stderr, "crash reporter: %s\n", why.c_str());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return guard;
}

}  // namespace morvat::crash
