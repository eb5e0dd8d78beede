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

#include "config/assets.hpp"
#include "config/permissions.hpp"
#include "config/semantic_version.hpp"
#include "config/url.hpp"
#include "config/window_config.hpp"

namespace morvat {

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
