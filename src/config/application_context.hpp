#pragma once

// Everything the window shell needs to know about this application, fixed when the program is
// built. `build_application_context` writes the record from constants (and the build settings of
// config/build_settings.hpp); the program reads no configuration file.
//
// The record is built once at start-up, handed over by value, and only read afterwards, from any
// thread. It owns its texts; the page assets, the script hashes and the icon pixels stay in the
// program's read-only data and are referred to, never copied.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "config/assets.hpp"
#include "config/permissions.hpp"

namespace morvat {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the leading "-"; empty when absent
    std::string build;        // without the leading "+"; empty when absent

    std::string to_string() const;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (numbers without leading zeros).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// An absolute URL split into its parts; `port` is -1 when the URL names none.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    int port = -1;
    std::string path;  // "/" when the URL has no path

    std::string to_string() const;
};

// Parses "scheme://host[:port][/path]"; no user part, query or fragment is accepted.
Result<ParsedUrl> parse_url(std::string_view text);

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

struct ApplicationConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::optional<std::string> content_security_policy;  // none: pages are served without one
    ParsedUrl dev_url;                                   // development builds only
    std::string frontend_dist;                           // packaging input, unused at run time
    std::vector<std::string> bundle_icons;               // packaging inputs, unused at run time
    // Service name -> its settings; one entry, "updater", holding the UpdaterSettings object
    // {"active", "dialog", "endpoints", "pubkey"} in that key order.
    std::map<std::string, nlohmann::ordered_json, std::less<>> plugin_settings;
};

// The two entries of the updater settings the update service uses.
struct UpdaterSettings {
    std::vector<std::string> endpoints;  // empty when the build names no update address
    std::string pubkey;                  // base64 text of a minisign public-key file
    bool dangerous_insecure_transport_protocol = false;
};

// Reads the updater's settings object: "endpoints" (array of texts) and "pubkey" (text) are
// required, "dangerousInsecureTransportProtocol" (boolean) is optional, "windows" and any other
// key are skipped.
Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& settings);

struct PackageMetadata {
    std::string product_name;
    SemanticVersion version;  // the application version the shell reports and updates compare
    std::string authors;
    std::string description;
    std::string package_name;     // "morvat-desktop"
    std::string package_version;  // "0.1.0": only for the crash-reporting release name
};

// An RGBA image with 8 bits per channel, rows top to bottom, in static read-only data.
struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct ApplicationContext {
    ApplicationConfig config;
    PackageMetadata package;
    IconImage default_window_icon;
    std::shared_ptr<const AssetProvider> assets;  // over the embedded page table
    PermissionTables permissions;

    // The "updater" entry of plugin_settings.
    const nlohmann::ordered_json& updater_settings_json() const;
};

// Builds the record from constants. Reads no file or environment variable: every call gives the
// same record. Stops the process (stop_process) should a fixed text fail to parse.
ApplicationContext build_application_context();

}  // namespace morvat
