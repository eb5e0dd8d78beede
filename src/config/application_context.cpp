#include "config/application_context.hpp"

#include <charconv>

#include "base/stop.hpp"
#include "config/build_settings.hpp"
#include "config/embedded.hpp"

namespace morvat {

namespace {

Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
    std::uint64_t value = 0;
    if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return make_error("invalid " + std::string(what) + " number \"" + std::string(text) + "\"");
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return make_error("invalid " + std::string(what) + " number \"" + std::string(text) + "\"");
    }
    return value;
}

bool is_identifier_text(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find('.', start), text.size());
        if (end == start) return false;
        for (char c : text.substr(start, end - start)) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

template <class T>
T or_stop(Result<T> result, std::string_view what) {
    if (!result) stop_process(what, result.error());
    return std::move(result).value();
}

}  // namespace

std::string SemanticVersion::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) text += "-" + pre_release;
    if (!build.empty()) text += "+" + build;
    return text;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        version.build = core.substr(plus + 1);
        core = core.substr(0, plus);
        if (!is_identifier_text(version.build))
            return make_error("invalid build part in \"" + std::string(text) + "\"");
    }
    if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = core.substr(dash + 1);
        core = core.substr(0, dash);
        if (!is_identifier_text(version.pre_release)) {
            return make_error("invalid pre-release part in \"" + std::string(text) + "\"");
        }
    }
    std::size_t first = core.find('.');
    std::size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos)
        return make_error("\"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
    auto major = parse_number(core.substr(0, first), "major");
    if (!major) return std::move(major).take_error();
    auto minor = parse_number(core.substr(first + 1, second - first - 1), "minor");
    if (!minor) return std::move(minor).take_error();
    auto patch = parse_number(core.substr(second + 1), "patch");
    if (!patch) return std::move(patch).take_error();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string ParsedUrl::to_string() const {
    return scheme + "://" + host + (port >= 0 ? ":" + std::to_string(port) : "") + path;
}

Result<ParsedUrl> parse_url(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return make_error("invalid URL \"" + std::string(text) + "\": " + std::string(why));
    };
    ParsedUrl url;
    std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return invalid("no scheme");
    for (char c : text.substr(0, colon)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.')) {
            return invalid("bad scheme");
        }
    }
    url.scheme = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 3);
    if (rest.find_first_of("?#@") != std::string_view::npos) return invalid("unsupported part");
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (std::size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        std::string_view port = authority.substr(port_colon + 1);
        auto value = parse_number(port, "port");
        if (!value || *value > 65535) return invalid("bad port");
        url.port = static_cast<int>(*value);
        authority = authority.substr(0, port_colon);
    }
    if (authority.empty()) return invalid("no host");
    url.host = authority;
    return url;
}

nlohmann::ordered_json to_json(const WindowConfig& w) {
    auto optional = [](const auto& value) -> nlohmann::ordered_json {
        if (!value) return nullptr;
        return *value;
    };
    nlohmann::ordered_json theme = nullptr;
    if (w.theme) theme = *w.theme == WindowTheme::light ? "Light" : "Dark";
    const char* style = w.title_bar_style == TitleBarStyle::visible       ? "Visible"
                        : w.title_bar_style == TitleBarStyle::transparent ? "Transparent"
                                                                          : "Overlay";
    nlohmann::ordered_json background = nullptr;
    if (w.background_color) {
        const Rgba8& c = *w.background_color;
        background = {c.red, c.green, c.blue, c.alpha};
    }
    nlohmann::ordered_json j;
    j["label"] = w.label;
    j["create"] = w.create;
    j["url"] = w.url;
    j["userAgent"] = optional(w.user_agent);
    j["dragDropEnabled"] = w.drag_drop_enabled;
    j["center"] = w.center;
    j["x"] = optional(w.x);
    j["y"] = optional(w.y);
    j["width"] = w.width;
    j["height"] = w.height;
    j["minWidth"] = optional(w.min_width);
    j["minHeight"] = optional(w.min_height);
    j["maxWidth"] = optional(w.max_width);
    j["maxHeight"] = optional(w.max_height);
    j["resizable"] = w.resizable;
    j["maximizable"] = w.maximizable;
    j["minimizable"] = w.minimizable;
    j["closable"] = w.closable;
    j["title"] = w.title;
    j["fullscreen"] = w.fullscreen;
    j["focus"] = w.focus;
    j["transparent"] = w.transparent;
    j["maximized"] = w.maximized;
    j["visible"] = w.visible;
    j["decorations"] = w.decorations;
    j["alwaysOnBottom"] = w.always_on_bottom;
    j["alwaysOnTop"] = w.always_on_top;
    j["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
    j["contentProtected"] = w.content_protected;
    j["skipTaskbar"] = w.skip_taskbar;
    j["windowClassname"] = optional(w.window_classname);
    j["theme"] = theme;
    j["titleBarStyle"] = style;
    j["hiddenTitle"] = w.hidden_title;
    j["acceptFirstMouse"] = w.accept_first_mouse;
    j["tabbingIdentifier"] = optional(w.tabbing_identifier);
    j["additionalBrowserArgs"] = optional(w.additional_browser_args);
    j["shadow"] = w.shadow;
    j["windowEffects"] = w.window_effects ? nlohmann::ordered_json(*w.window_effects) : nullptr;
    j["incognito"] = w.incognito;
    j["parent"] = optional(w.parent);
    j["proxyUrl"] = optional(w.proxy_url);
    j["zoomHotkeysEnabled"] = w.zoom_hotkeys_enabled;
    j["browserExtensionsEnabled"] = w.browser_extensions_enabled;
    j["useHttpsScheme"] = w.use_https_scheme;
    j["devtools"] = optional(w.devtools);
    j["backgroundColor"] = background;
    return j;
}

Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& settings) {
    if (!settings.is_object()) return make_error("updater settings are not an object");
    UpdaterSettings out;
    auto endpoints = settings.find("endpoints");
    if (endpoints == settings.end() || !endpoints->is_array()) {
        return make_error("updater settings lack the \"endpoints\" array");
    }
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) return make_error("an updater endpoint is not a text");
        out.endpoints.push_back(endpoint.get<std::string>());
    }
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string()) {
        return make_error("updater settings lack the \"pubkey\" text");
    }
    out.pubkey = pubkey->get<std::string>();
    if (auto insecure = settings.find("dangerousInsecureTransportProtocol");
        insecure != settings.end()) {
        if (!insecure->is_boolean())
            return make_error("\"dangerousInsecureTransportProtocol\" is not a boolean");
        out.dangerous_insecure_transport_protocol = insecure->get<bool>();
    }
    return out;
}

const nlohmann::ordered_json& ApplicationContext::updater_settings_json() const {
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
