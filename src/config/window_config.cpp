/*
 * Turns a WindowConfig into the shell's JSON object. Each field is assigned once, in declaration
 * order, and ordered_json keeps insertion order. The order of the assignments is therefore the
 * order of the keys in the output, so moving a line changes the produced text.
 */
#include "config/window_config.hpp"

namespace morvat {

nlohmann::ordered_json to_json(const WindowConfig& w) {
    // Maps an empty optional to JSON null and a set one to its value, so each optional key is
    // present in the output even when unset.
    auto optional = [](const auto& value) -> nlohmann::ordered_json {
        if (!value) return nullptr;
        return *value;
    };
    nlohmann::ordered_json theme = nullptr;
    if (w.theme) theme = *w.theme == WindowTheme::light ? "Light" : "Dark";
    // Any value other than visible or transparent prints as "Overlay".
    const char* style = w.title_bar_style == TitleBarStyle::visible       ? "Visible"
                        : w.title_bar_style == TitleBarStyle::transparent ? "Transparent"
                                                                          : "Overlay";
    nlohmann::ordered_json background = nullptr;
    if (w.background_color) {
        const Rgba8& c = *w.background_color;
        // A set colour becomes a four-element array of numbers; for example, red 255, green 0,
        // blue 0 and alpha 128 gives [255,0,0,128].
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
    // The effects are held as nlohmann::json, which keeps object keys sorted, so their keys come
    // out in sorted order after the conversion to ordered_json.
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

}  // namespace morvat
