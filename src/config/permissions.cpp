/*
 * Turns the page permission set fixed in this file into lookup tables, then answers the shell's
 * command and URL checks from those tables. service_manifests lists each service's permissions and
 * named sets. build_permission_tables passes the main window's identifiers to a Resolver, which
 * expands sets recursively. For every command it reaches, the Resolver adds a copy of one grant
 * (local pages, window "main") and records any service-wide scope. check_permission reads the
 * denied map and then the allowed map, and check_open_url reads the opener's scope; both match
 * through glob_match. The manifests are built again on each build_permission_tables call and are
 * not kept.
 */
#include "config/permissions.hpp"

#include <algorithm>

#include "base/stop.hpp"

namespace morvat {

namespace {

// A permission of a service manifest: the commands it allows and denies and an optional scope.
struct PermissionDef {
    std::string name;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    // JSON scope entries; Resolver::add stores them only for a permission that allows and denies
    // no command.
    std::vector<nlohmann::json> scope_allow;
    std::string description;
};

// A named set of permissions. Members are names inside the same manifest or full identifiers
// ("core:app:default").
struct PermissionSetDef {
    std::string name;
    std::string description;
    std::vector<std::string> members;
};

// The permissions one service ships. `prefix` is the first part of its identifiers
// ("dialog", "core:window"); `service` the name its commands are called under.
struct Manifest {
    // Split from an identifier at its last ":", so "core:window" is a valid prefix.
    std::string prefix;
    std::string service;
    std::vector<PermissionDef> permissions;
    std::vector<PermissionSetDef> sets;
};

// Only the permission name is rewritten: "set_title" gives "allow-set-title", while the allow list
// keeps "set_title" as the command.
std::string allow_name(std::string_view command) {
    std::string name = "allow-" + std::string(command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// A platform service whose default set grants the listed commands one permission each, plus
// single-command permissions that stay outside the default set.
Manifest command_manifest(std::string prefix, std::string service,
                          std::vector<std::string> default_commands,
                          std::vector<std::string> other_commands = {}) {
    Manifest manifest{std::move(prefix), std::move(service), {}, {}};
    // Each manifest built here ends up with exactly one set, "default", which is why
    // opener.sets.front() further down refers to it.
    PermissionSetDef defaults{
        "default", "Default permissions of the " + manifest.service + " service", {}};
    for (const auto& command : default_commands) {
        manifest.permissions.push_back({allow_name(command), {command}, {}, {}, {}});
        defaults.members.push_back(allow_name(command));
    }
    // These commands get a permission but stay out of "default", so they are reachable only when
    // their identifier is granted directly.
    for (const auto& command : other_commands) {
        manifest.permissions.push_back({allow_name(command), {command}, {}, {}, {}});
    }
    manifest.sets.push_back(std::move(defaults));
    return manifest;
}

// The command lists read best as written, a few to a line.
// clang-format off
std::vector<Manifest> service_manifests() {
    std::vector<Manifest> manifests;
    // Core has no permissions of its own. Its default set names other manifests' defaults, so
    // "core:default" resolves through each listed "core:<service>:default".
    manifests.push_back({"core", "core", {},
                         {{"default", "Default core permissions",
                           {"core:path:default", "core:event:default", "core:window:default",
                            "core:webview:default", "core:app:default", "core:image:default",
                            "core:resources:default", "core:menu:default", "core:tray:default"}}}});
    manifests.push_back(command_manifest(
        "core:path", "path",
        {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
         "is_absolute"}));
    manifests.push_back(command_manifest("core:event", "event", {"listen", "unlisten", "emit", "emit_to"}));
    manifests.push_back(command_manifest(
        "core:window", "window",
        {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
         "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
         "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
         "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
         "monitor_from_point", "available_monitors", "cursor_position", "theme",
         "internal_toggle_maximize"},
        {"set_title", "set_size", "set_min_size", "set_position", "close", "destroy", "hide",
         "show", "maximize", "minimize", "set_fullscreen", "set_focus", "set_icon"}));
    manifests.push_back(command_manifest(
        "core:webview", "webview",
        {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
        {"create_webview", "create_webview_window", "webview_close", "reparent",
         "set_webview_size", "set_webview_position"}));
    manifests.push_back(command_manifest("core:app", "app", {"version", "name", "shell_version"},
                                         {"default_window_icon", "app_show", "app_hide"}));
    manifests.push_back(command_manifest("core:image", "image", {"new", "from_bytes", "from_path", "rgba", "size"}));
    manifests.push_back(command_manifest("core:resources", "resources", {"close"}));
    manifests.push_back(command_manifest(
        "core:menu", "menu",
        {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
         "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
         "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
         "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}));
    manifests.push_back(command_manifest(
        "core:tray", "tray",
        {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
         "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}));
    manifests.push_back(command_manifest("dialog", "dialog", {"ask", "confirm", "message", "open", "save"}));

    Manifest opener = command_manifest("opener", "opener", {"open_url", "reveal_item_in_dir"}, {"open_path"});
    // This permission has no commands, only a scope, so the Resolver puts its entries into
    // service_scopes["opener"], where check_open_url reads them.
    opener.permissions.push_back({"allow-default-urls",
                                  {},
                                  {},
                                  {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}},
                                  "Allows opening mailto, tel, http and https addresses"});
    // Placing it in the default set means "opener:default" brings in the URL scope along with the
    // open_url and reveal_item_in_dir commands.
    opener.sets.front().members.push_back("allow-default-urls");
    manifests.push_back(std::move(opener));

    manifests.push_back(command_manifest("process", "process", {"exit", "restart"}));
    manifests.push_back(command_manifest("updater", "updater", {"check", "download", "install", "download_and_install"}));

    // The crash-reporting bridge's own manifest.
    manifests.push_back(
        {"sentry",
         "sentry",
         {{"allow-breadcrumb", {"breadcrumb"}, {}, {}, "Enables the breadcrumb command."},
          {"allow-envelope", {"envelope"}, {}, {}, "Enables the envelope command."},
          {"allow-event", {"event"}, {}, {}, "Enables the event command without any pre-configured scope."},
          {"deny-breadcrumb", {}, {"breadcrumb"}, {}, "Denies the breadcrumb command."},
          {"deny-envelope", {}, {"envelope"}, {}, "Denies the envelope command."},
          {"deny-event", {}, {"event"}, {}, "Denies the event command without any pre-configured scope."}},
         {{"default", "Allows all required permissions (envelope, breadcrumb)",
           {"allow-envelope", "allow-breadcrumb"}}}});
    return manifests;
}
// clang-format on

// What the pages of window "main" are granted, for local pages only.
const std::vector<std::string>& main_window_permissions() {
    // Some entries repeat a command that a default set already grants, for example
    // "dialog:allow-ask" next to "dialog:default", so that command receives two identical grants.
    // Only restart is granted from the process service, so "plugin:process|exit" is refused.
    static const std::vector<std::string> permissions = {
        "core:default",        "dialog:default",
        "opener:default",      "process:allow-restart",
        "sentry:default",      "updater:default",
        "dialog:allow-ask",    "dialog:allow-message",
        "updater:allow-check", "updater:allow-download-and-install"};
    return permissions;
}

// Expands identifiers into m_tables. It adds a copy of m_grant for every leaf permission it
// reaches and never removes an entry.
class Resolver {
public:
    Resolver(const std::vector<Manifest>& manifests, PermissionTables& tables, CommandGrant grant)
        : m_manifests(manifests), m_tables(tables), m_grant(std::move(grant)) {}

    // The depth limit stops a set that contains itself, directly or through other sets, from
    // recursing without end; the process is stopped instead.
    void grant(const std::string& identifier, int depth = 0) {
        if (depth > 16)
            stop_process("Failed to resolve the permission set",
                         "sets nest too deeply: " + identifier);
        // Splitting at the last colon turns "core:path:default" into prefix "core:path" and name
        // "default".
        std::size_t colon = identifier.rfind(':');
        if (colon == std::string::npos)
            stop_process("Failed to resolve the permission set", "no service in " + identifier);
        std::string prefix = identifier.substr(0, colon);
        std::string name = identifier.substr(colon + 1);
        const Manifest* manifest = find_manifest(prefix);
        if (manifest == nullptr)
            stop_process("Failed to resolve the permission set",
                         "unknown service of " + identifier);

        // Sets are searched before permissions, so a name used for both resolves as the set.
        for (const auto& set : manifest->sets) {
            if (set.name != name) continue;
            for (const auto& member : set.members) {
                // A member without a colon is relative to this manifest: "allow-ask" inside
                // dialog's default becomes "dialog:allow-ask".
                grant(member.find(':') == std::string::npos ? prefix + ":" + member : member,
                      depth + 1);
            }
            return;
        }
        for (const auto& permission : manifest->permissions) {
            if (permission.name != name) continue;
            add(*manifest, permission);
            return;
        }
        stop_process("Failed to resolve the permission set", "unknown permission " + identifier);
    }

private:
    // Linear search; the first manifest with an equal prefix wins.
    const Manifest* find_manifest(std::string_view prefix) const {
        for (const auto& manifest : m_manifests) {
            if (manifest.prefix == prefix) return &manifest;
        }
        return nullptr;
    }

    // The key uses the service name, not the prefix. For example, core:window's "allow-set-title"
    // becomes "plugin:window|set_title".
    void add(const Manifest& manifest, const PermissionDef& permission) {
        for (const auto& command : permission.allow) {
            m_tables.allowed["plugin:" + manifest.service + "|" + command].push_back(m_grant);
        }
        for (const auto& command : permission.deny) {
            m_tables.denied["plugin:" + manifest.service + "|" + command].push_back(m_grant);
        }
        // A scope without commands widens what the whole service may reach.
        if (permission.allow.empty() && permission.deny.empty() &&
            !permission.scope_allow.empty()) {
            // This creates the service's scope entry on first use. Nothing here fills its deny
            // list.
            auto& scope = m_tables.service_scopes[manifest.service];
            scope.allow.insert(scope.allow.end(), permission.scope_allow.begin(),
                               permission.scope_allow.end());
        }
    }

    // A reference, so the manifests vector must outlive the Resolver, as it does in
    // build_permission_tables.
    const std::vector<Manifest>& m_manifests;
    PermissionTables& m_tables;
    CommandGrant m_grant;
};

// An empty pattern list matches nothing, so a grant with no webview patterns can match only
// through its window label.
bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, text); });
}

// A local grant matches only local callers, and a remote grant matches only non-local origins that
// fit one of its URL patterns. With the grant built here, a local page in window "main" matches,
// and window "settings" does not.
bool grant_matches(const CommandGrant& grant, const CommandCaller& caller, bool local) {
    bool origin_ok = grant.origin == GrantOrigin::local
                         ? local
                         : !local && any_glob(grant.remote_url_patterns, caller.origin);
    if (!origin_ok) return false;
    return any_glob(grant.window_patterns, caller.window_label) ||
           any_glob(grant.webview_patterns, caller.webview_label);
}

constexpr std::string_view plugin_prefix = "plugin:";

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
    // Iterative wildcard matching with one backtrack point: the last "*" seen.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        // A literal character or "?" consumes one text character. Example: "a*c" against "abc"
        // matches 'a', records the star at text position 1, fails 'c' against 'b', then retries
        // with the star covering "b" and matches 'c'.
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (star != std::string_view::npos) {
            // Backtrack by letting the last star take one more text character, then resume
            // matching just after it.
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

PermissionTables build_permission_tables() {
    PermissionTables tables;
    // One grant is shared by every identifier: local origin, window label "main", no webview
    // patterns and no scope name.
    CommandGrant grant;
    grant.origin = GrantOrigin::local;
    grant.window_patterns = {"main"};
    const std::vector<Manifest> manifests = service_manifests();
    Resolver resolver(manifests, tables, grant);
    for (const auto& identifier : main_window_permissions()) resolver.grant(identifier);
    return tables;
}

Result<PermittedCommand> check_permission(const PermissionTables& tables, std::string_view command,
                                          const CommandCaller& caller) {
    // Commands without the prefix pass with no grants and a null scope.
    if (!command.starts_with(plugin_prefix)) return PermittedCommand{};
    auto refused = [&] {
        return make_error("Command " + std::string(command) + " not allowed by ACL");
    };
    // Exact string comparison, so any other scheme, host or port counts as remote.
    const bool local = caller.origin == local_page_origin;

    // Deny is checked first, so a matching deny refuses the command even when an allow grant would
    // also match.
    if (auto denied = tables.denied.find(command); denied != tables.denied.end()) {
        for (const auto& grant : denied->second) {
            if (grant_matches(grant, caller, local)) return refused();
        }
    }
    PermittedCommand permitted;
    if (auto allowed = tables.allowed.find(command); allowed != tables.allowed.end()) {
        for (const auto& grant : allowed->second) {
            // These pointers point into `tables` and stay valid only while the tables live
            // unchanged.
            if (grant_matches(grant, caller, local)) permitted.grants.push_back(&grant);
        }
    }
    if (permitted.grants.empty()) return refused();

    // "plugin:opener|open_url" gives "opener"; a name without "|" keeps the whole rest as the
    // service.
    std::string_view service = command.substr(plugin_prefix.size());
    service = service.substr(0, service.find('|'));
    if (auto scope = tables.service_scopes.find(service); scope != tables.service_scopes.end()) {
        permitted.service_scope = &scope->second;
    }
    return permitted;
}

Result<void> check_open_url(const PermissionTables& tables, std::string_view url) {
    auto matches = [&](const std::vector<nlohmann::json>& entries) {
        return std::any_of(entries.begin(), entries.end(), [&](const nlohmann::json& entry) {
            // Entries without a string "url" field never match.
            auto pattern = entry.find("url");
            return pattern != entry.end() && pattern->is_string() &&
                   glob_match(pattern->get_ref<const std::string&>(), url);
        });
    };
    auto scope = tables.service_scopes.find(std::string_view("opener"));
    if (scope != tables.service_scopes.end() && !matches(scope->second.deny) &&
        matches(scope->second.allow)) {
        return {};
    }
    return make_error("Not allowed to open url " + std::string(url));
}

}  // namespace morvat
