/*
 * Assembles the application's fixed configuration in one call: product identity, a single main
 * window, the development and bundled frontend locations, icons, updater plugin settings, embedded
 * assets, package metadata and permission tables. Values that must be parsed go through or_stop,
 * which calls stop_process on failure instead of returning an error, so a returned context holds
 * them parsed.
 */
#include "config/application_context.hpp"

#include "base/stop.hpp"
#include "config/build_settings.hpp"
#include "config/embedded.hpp"

namespace morvat {

namespace {

template <class T>
T or_stop(Result<T> result, std::string_view what) {
    if (!result) stop_process(what, result.error());
    return std::move(result).value();
}

}  // namespace

const nlohmann::ordered_json& ApplicationContext::updater_settings_json() const {
    // Relies on the "updater" entry that build_application_context inserts; the reference points
    // into config and is valid only as long as this context.
    return config.plugin_settings.find(std::string_view("updater"))->second;
}

ApplicationContext build_application_context() {
    ApplicationContext context;
    ApplicationConfig& config = context.config;

    config.product_name = "Morvat";
    config.version = "0.5.9";
    config.identifier = "com.morvat.desktop";

    WindowConfig window;
    window.label = "main";
    window.create = true;
    window.url = "index.html";
    window.width = 1280;
    window.height = 800;
    // The minimum size equals the initial size.
    window.min_width = 1280;
    window.min_height = 800;
    window.title = config.product_name;
    config.windows.push_back(std::move(window));
    config.dev_url =
        or_stop(parse_url("http://localhost:3000/"), "Failed to parse the development address");
    config.frontend_dist = "../out";

    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};

    nlohmann::ordered_json updater = nlohmann::ordered_json::object();
    updater["active"] = true;
    updater["dialog"] = true;
    // A build without an update address lists none, and the update service then checks nothing.
    updater["endpoints"] = nlohmann::ordered_json::array();
    // An empty build setting leaves endpoints as an empty array instead of an array holding an
    // empty string.
    if (!build_settings::updater_endpoint.empty()) {
        updater["endpoints"].push_back(std::string(build_settings::updater_endpoint));
    }
    updater["pubkey"] = std::string(build_settings::updater_pubkey);
    config.plugin_settings.emplace("updater", std::move(updater));

    context.assets = std::make_shared<EmbeddedAssets>(embedded_asset_table());

    PackageMetadata& package = context.package;
    package.product_name = config.product_name;
    package.version =
        or_stop(parse_semantic_version(config.version), "Failed to parse the application version");
    package.authors = "you";
    package.description = "Finds G-quadruplex-forming regions in nucleotide sequences";
    package.package_name = "morvat-desktop";
    package.package_version = "0.1.0";

    context.permissions = build_permission_tables();
    context.default_window_icon = embedded_default_icon();
    return context;
}

}  // namespace morvat
