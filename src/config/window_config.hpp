#pragma once

// The shell's window record and its JSON form.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace morvat {

enum class WindowTheme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };

struct Rgba8 {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
};

// The window record of the shell: 47 keys, declared in the shell's order (see to_json). Sizes and
// positions are logical pixels. `url` is an application path (served from the embedded pages) or
// an absolute URL.
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title;
    bool fullscreen = false;
    bool focus = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<WindowTheme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<nlohmann::json> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Rgba8> background_color;
};

// The record as a JSON object with its 47 camelCase keys in declaration order; unset values are
// null, the theme "Light"/"Dark", the title bar style "Visible"/"Transparent"/"Overlay", the
// background colour [red, green, blue, alpha].
nlohmann::ordered_json to_json(const WindowConfig& window);

}  // namespace morvat
