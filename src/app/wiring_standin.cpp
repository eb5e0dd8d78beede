// Start-up wiring until the configuration and the command dispatcher are built: one plain page
// and no application commands.

#include <array>
#include <string>

#include "app/wiring.hpp"

namespace morvat {
namespace {

// Commands the page may call. Anything else is refused by check_permission.
constexpr std::array<std::string_view, 15> granted = {
    "plugin:event|listen",  "plugin:event|unlisten",      "plugin:event|emit",
    "plugin:event|emit_to", "plugin:app|name",            "plugin:app|version",
    "plugin:dialog|ask",    "plugin:dialog|message",      "plugin:dialog|confirm",
    "plugin:opener|open_url", "plugin:process|restart",   "plugin:window|title",
    "plugin:window|inner_size", "plugin:sentry|envelope", "plugin:sentry|breadcrumb"};

}  // namespace

Result<ShellSettings> build_shell_settings() {
    ShellSettings settings;
    settings.product_name = "Morvat";
    settings.version = "0.5.9";
    settings.identifier = "com.morvat.desktop";
    WindowSettings window;
    window.title = "Morvat";
    window.min_width = 1280;
    window.min_height = 800;
    settings.windows.push_back(window);
    // Every asset path, whatever it names, gets the same inline HTML page.
    settings.resolve_asset = [](std::string_view) -> std::optional<PageResponse> {
        return PageResponse{"<!doctype html><html><head><title>Morvat</title></head><body><p>Morvat</p></body></html>",
                           "text/html"};
    };
    settings.check_permission = [](std::string_view command, std::string_view label,
                                   std::string_view origin) -> std::optional<std::string> {
        bool listed = false;
        // A linear scan; 15 names are few enough.
        for (auto name : granted) listed = listed || name == command;
        if (listed && label == "main" && origin == "morvat://localhost") return std::nullopt;
        return "Command " + std::string(command) + " not allowed by ACL";
    };
    settings.opener_url_allowed = [](std::string_view url) {
        return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:") ||
               url.starts_with("tel:");
    };
    return settings;
}

// Answers nullopt to every command and route.
AppCommandHandler application_command_handler() {
    return [](std::string_view, std::string_view, const ApplicationHandle&) -> std::optional<AppCommandAnswer> {
        return std::nullopt;
    };
}

}  // namespace morvat
