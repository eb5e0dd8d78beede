#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/application_context.hpp"
#include "config/build_settings.hpp"

namespace morvat {
namespace {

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
    EXPECT_EQ(config.dev_url.to_string(), "http://localhost:3000/");
    EXPECT_EQ(config.frontend_dist, "../out");
    EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"}));

    const PackageMetadata& package = context().package;
    EXPECT_EQ(package.product_name, "Morvat");
    EXPECT_EQ(package.version, (SemanticVersion{0, 5, 9, "", ""}));
    EXPECT_EQ(package.version.to_string(), "0.5.9");
    EXPECT_EQ(package.authors, "you");
    EXPECT_FALSE(package.description.empty());
    EXPECT_EQ(package.package_name, "morvat-desktop");
    EXPECT_EQ(package.package_version, "0.1.0");
}

TEST(ApplicationContext, WindowRecordHasItsKeysInOrder) {
    ASSERT_EQ(context().config.windows.size(), 1u);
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
    ASSERT_EQ(expected.size(), 47u);
    // Dumping compares key order as well as values.
    EXPECT_EQ(window.dump(), expected.dump());
}

TEST(ApplicationContext, UpdaterSettingsInKeyOrder) {
    const nlohmann::ordered_json& updater = context().updater_settings_json();
    std::vector<std::string> keys;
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
        SCOPED_TRACE(address);
        EXPECT_TRUE(address.empty() || address.find("@127.0.0.1:") != std::string_view::npos ||
                    address.starts_with("https://127.0.0.1:"));
    }
}

TEST(UpdaterSettings, ReaderTakesEndpointsAndKeyOnly) {
    auto full = read_updater_settings(context().updater_settings_json());
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->endpoints.size(), build_settings::updater_endpoint.empty() ? 0u : 1u);
    EXPECT_EQ(full->pubkey, build_settings::updater_pubkey);
    EXPECT_FALSE(full->dangerous_insecure_transport_protocol);

    // "active" and "dialog" carry no meaning; other unknown keys are skipped too.
    nlohmann::ordered_json trimmed = context().updater_settings_json();
    trimmed.erase("active");
    trimmed.erase("dialog");
    trimmed["windows"] = {{"installMode", "passive"}};
    trimmed["somethingNew"] = 1;
    auto read = read_updater_settings(trimmed);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->endpoints, full->endpoints);
    EXPECT_EQ(read->pubkey, full->pubkey);

    struct Case {
        const char* json;
        bool ok;
    };
    const Case cases[] = {
        {R"({"endpoints": ["https://a/updates/latest.json"], "pubkey": "k"})", true},
        {R"({"endpoints": [], "pubkey": "k", "dangerousInsecureTransportProtocol": true})", true},
        {R"({"pubkey": "k"})", false},
        {R"({"endpoints": "https://a", "pubkey": "k"})", false},
        {R"({"endpoints": [1], "pubkey": "k"})", false},
        {R"({"endpoints": []})", false},
        {R"({"endpoints": [], "pubkey": "k", "dangerousInsecureTransportProtocol": "yes"})", false},
        {R"([])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_updater_settings(nlohmann::ordered_json::parse(c.json)).ok(), c.ok);
    }
}

TEST(ApplicationContext, DefaultIconAndPages) {
    const IconImage& icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // The emblem on a transparent ground: clear corners, some opaque emblem colour inside.
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_EQ(icon.rgba[4095], 0);
    bool emblem_colour = false;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        if (icon.rgba[i] == 0x20 && icon.rgba[i + 1] == 0x52 && icon.rgba[i + 2] == 0x56 &&
            icon.rgba[i + 3] == 0xff) {
            emblem_colour = true;
        }
    }
    EXPECT_TRUE(emblem_colour);

    ASSERT_NE(context().assets, nullptr);
    EXPECT_TRUE(context().assets->find_asset("/index.html").has_value());
    EXPECT_EQ(context().permissions.allowed.size(), 97u);
}

TEST(Parsers, SemanticVersionsAndUrls) {
    struct VersionCase {
        const char* text;
        bool ok;
        const char* round_trip;
    };
    const VersionCase versions[] = {
        {"0.5.9", true, "0.5.9"}, {"10.20.30-rc.1+build.5", true, "10.20.30-rc.1+build.5"},
        {"1.2", false, ""},       {"1.2.3.4", false, ""},
        {"01.2.3", false, ""},    {"1.2.x", false, ""},
        {"1.2.3-", false, ""},    {"", false, ""},
    };
    for (const VersionCase& c : versions) {
        SCOPED_TRACE(c.text);
        auto version = parse_semantic_version(c.text);
        ASSERT_EQ(version.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(version->to_string(), c.round_trip);
        }
    }
    struct UrlCase {
        const char* text;
        bool ok;
        const char* host;
        int port;
        const char* path;
    };
    const UrlCase urls[] = {
        {"http://localhost:3000/", true, "localhost", 3000, "/"},
        {"https://example.com", true, "example.com", -1, "/"},
        {"https://example.com/a/b", true, "example.com", -1, "/a/b"},
        {"localhost:3000", false, "", 0, ""},
        {"http://:3000/", false, "", 0, ""},
        {"http://host:99999/", false, "", 0, ""},
        {"http://user@host/", false, "", 0, ""},
    };
    for (const UrlCase& c : urls) {
        SCOPED_TRACE(c.text);
        auto url = parse_url(c.text);
        ASSERT_EQ(url.ok(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
    }
}

}  // namespace
}  // namespace morvat
