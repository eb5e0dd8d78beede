/*
 * Builds the shell's settings from a shared application context. It copies the product name,
 * version and identifier, turns each window marked `create` into whole-pixel window settings, and
 * copies the default icon's pixels. It reads the updater settings only when the plugin settings
 * hold an "updater" entry. The three closures for asset serving, permission checks and opener URL
 * checks each capture the context, so they keep reading it long after this function returns.
 */
#include "shell/context.hpp"

#include <cmath>

namespace morvat {
namespace {

// Rounds half away from zero, so a logical width of 799.5 becomes 800 and 800.4 becomes 800.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// An unset size stays unset, so a window without a minimum width gets no minimum rather than a
// minimum of 0.
std::optional<int> pixels(const std::optional<double>& logical) {
    if (!logical) return std::nullopt;
    return pixels(*logical);
}

}  // namespace

ShellSettings shell_settings_from(std::shared_ptr<const ApplicationContext> context) {
    ShellSettings settings;
    settings.product_name = context->package.product_name;
    settings.version = context->package.version.to_string();
    settings.identifier = context->config.identifier;
    for (const auto& window : context->config.windows) {
        if (!window.create) continue;
        WindowSettings created;
        created.label = window.label;
        created.title = window.title;
        created.url = window.url;
        created.width = pixels(window.width);
        created.height = pixels(window.height);
        created.min_width = pixels(window.min_width);
        created.min_height = pixels(window.min_height);
        created.resizable = window.resizable;
        created.center = window.center;
        settings.windows.push_back(std::move(created));
    }

    // Gives nothing both when the build embeds no assets and when the path matches none, leaving
    // the not-found answer to the caller. A found asset's bytes are copied into the response body,
    // next to its content type.
    settings.resolve_asset = [context](std::string_view url_path) -> std::optional<PageResponse> {
        if (!context->assets) return std::nullopt;
        auto asset = resolve_asset_request(*context->assets, url_path);
        if (!asset) return std::nullopt;
        return PageResponse{std::string(asset->bytes.begin(), asset->bytes.end()),
                            std::string(asset->content_type)};
    };
    settings.check_permission = [context](std::string_view command, std::string_view window_label,
                                          std::string_view origin) -> std::optional<std::string> {
        // One web view per window, labelled like its window.
        auto permitted = check_permission(context->permissions, command,
                                          CommandCaller{window_label, window_label, origin});
        // Reverses the sense of the check: an empty result means permitted, and a string carries
        // the refusal's reason.
        if (permitted) return std::nullopt;
        return permitted.error();
    };
    settings.opener_url_allowed = [context](std::string_view url) {
        return check_open_url(context->permissions, url).ok();
    };

    const IconImage& icon = context->default_window_icon;
    settings.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
    settings.icon_width = static_cast<int>(icon.width);
    settings.icon_height = static_cast<int>(icon.height);
    const auto& services = context->config.plugin_settings;
    // Without an "updater" entry, the settings keep their default updater value.
    if (auto updater = services.find(std::string_view("updater")); updater != services.end()) {
        settings.updater = read_updater_settings(updater->second);
    }
    return settings;
}

}  // namespace morvat
