/*
 * Checks the one application context built from the build's configuration: product and package
 * identity, the main window record as ordered JSON, the updater settings and their key order, the
 * build-time addresses, the default window icon, the embedded pages and the permission count. Each
 * test reads the shared context through context(), so all of them see the same values, and the
 * context is built only once per test run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/application_context.hpp"
#include "config/build_settings.hpp"

namespace morvat {
namespace {

// The function-local static is built on the first call only. Later calls return the same object,
// which lives until the program exits, so tests may keep references to its members.
const ApplicationContext& context() {
    static const ApplicationContext built = build_application_context();
    return built;
}

TEST(ApplicationContext, NamesVersionsAndPackage) {
    const ApplicationConfig& config = context().config;
    EXPECT_EQ(config.product_name, "Morvat");
    EXPECT_EQ(config.version, "0.5.9");
    EXPECT_EQ(config.identifier, "com.morvat.desktop");
    EXPECT_FALSE(config.content_security_policy.has_value());
    // Only host and port are given, yet the URL is expected to print with a trailing slash, so any
    // change to URL normalisation shows up here.
    EXPECT_EQ(config.dev_url.to_string(), "http://localhost:3000/");
    EXPECT_EQ(config.frontend_dist, "../out");
    EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"}));

    const PackageMetadata& package = context().package;
    EXPECT_EQ(package.product_name, "Morvat");
    // The version parses into three numeric parts with empty pre-release parts and empty build
    // text. Printing it back gives the same text as config.version.
    EXPECT_EQ(package.version, (SemanticVersion{0, 5, 9, {}, ""}));
    EXPECT_EQ(package.version.to_string(), "0.5.9");
    EXPECT_EQ(package.authors, "you");
    EXPECT_FALSE(package.description.empty());
    EXPECT_EQ(package.package_name, "morvat-desktop");
    EXPECT_EQ(package.package_version, "0.1.0");
}

TEST(ApplicationContext, WindowRecordHasItsKeysInOrder) {
    ASSERT_EQ(context().config.windows.size(), 1u);
    // ordered_json keeps insertion order, so the dump follows the order in which to_json writes
    // the fields.
    nlohmann::ordered_json window = to_json(context().config.windows.front());
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({
        "label": "main", "create": true, "url": "index.html", "userAgent": null,
        "dragDropEnabled": true, "center": false, "x": null, "y": null,
        "width": 1280.0, "height": 800.0, "minWidth": 1280.0, "minHeight": 800.0,
        "maxWidth": null, "maxHeight": null, "resizable": true, "maximizable": true,
        "minimizable": true, "closable": true, "title": "Morvat", "fullscreen": false,
        "focus": true, "transparent": false, "maximized": false, "visible": true,
        "decorations": true, "alwaysOnBottom": false, "alwaysOnTop": false,
        "visibleOnAllWorkspaces": false, "contentProtected": false, "skipTaskbar": false,
        "windowClassname": null, "theme": null, "titleBarStyle": "Visible",
        "hiddenTitle": false, "acceptFirstMouse": false, "tabbingIdentifier": null,
        "additionalBrowserArgs": null, "shadow": true, "windowEffects": null,
        "incognito": false, "parent": null, "proxyUrl": null, "zoomHotkeysEnabled": false,
        "browserExtensionsEnabled": false, "useHttpsScheme": false, "devtools": null,
        "backgroundColor": null})");
    // Guards the expected literal itself: if a key is lost from the text above, this fails instead
    // of quietly shrinking the comparison.
    ASSERT_EQ(expected.size(), 47u);
    // Dumping compares key order as well as values.
    EXPECT_EQ(window.dump(), expected.dump());
}

TEST(ApplicationContext, UpdaterSettingsInKeyOrder) {
    const nlohmann::ordered_json& updater = context().updater_settings_json();
    std::vector<std::string> keys;
    // On ordered_json, items() walks keys in insertion order, so this list records the order the
    // settings were written in, not an alphabetical one.
    for (const auto& item : updater.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"active", "dialog", "endpoints", "pubkey"}));
    EXPECT_EQ(updater["active"], true);
    EXPECT_EQ(updater["dialog"], true);
    EXPECT_EQ(updater["pubkey"], build_settings::updater_pubkey);
    EXPECT_EQ(build_settings::updater_pubkey.size(), 152u);
    EXPECT_EQ(context().config.plugin_settings.size(), 1u);

    // A build that names an update address lists exactly it; one that names none lists nothing
    // (never an empty text the service would try to fetch).
    if (build_settings::updater_endpoint.empty()) {
        // endpoints stays an array even when empty, so a reader can iterate it without checking
        // its type.
        EXPECT_EQ(updater["endpoints"], nlohmann::ordered_json::array());
    } else {
        ASSERT_EQ(updater["endpoints"].size(), 1u);
        EXPECT_EQ(updater["endpoints"][0], build_settings::updater_endpoint);
    }
}

// The test build reaches no host but this machine: whatever it leaves at its default is empty,
// and what it sets (the crash-reporting address of scripts/test) is on loopback.
TEST(BuildSettings, TheTestBuildNamesNoOutsideHost) {
    for (std::string_view address :
         {build_settings::updater_endpoint, build_settings::sentry_dsn}) {
        // Labels any failure with the address that caused it.
        SCOPED_TRACE(address);
        // An address passes if it is empty, if it has text before an '@' that is followed by the
        // loopback host and a port, or if it is an https URL on loopback.
        EXPECT_TRUE(address.empty() || address.find("@127.0.0.1:") != std::string_view::npos ||
                    address.starts_with("https://127.0.0.1:"));
    }
}

TEST(ApplicationContext, DefaultIconAndPages) {
    const IconImage& icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 by 32 pixels at four bytes each gives 4096 bytes.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // The emblem on a transparent ground: clear corners, some opaque emblem colour inside.
    EXPECT_EQ(icon.rgba[3], 0);
    // Byte 3 is the alpha of the first pixel and byte 4095 the alpha of the last. Both must be
    // zero, so the top-left and bottom-right corners are transparent.
    EXPECT_EQ(icon.rgba[4095], 0);
    bool emblem_colour = false;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        // Steps through the pixels four bytes at a time looking for one exact, fully opaque
        // colour. One matching pixel is enough.
        if (icon.rgba[i] == 0x20 && icon.rgba[i + 1] == 0x52 && icon.rgba[i + 2] == 0x56 &&
            icon.rgba[i + 3] == 0xff) {
            emblem_colour = true;
        }
    }
    EXPECT_TRUE(emblem_colour);

    ASSERT_NE(context().assets, nullptr);
    // The key carries its leading slash, as find_asset requires in the asset tests.
    EXPECT_TRUE(context().assets->find_asset("/index.html").has_value());
    // This is the same count the permission tests expect of build_permission_tables.
    EXPECT_EQ(context().permissions.allowed.size(), 97u);
}

}  // namespace
}  // namespace morvat
