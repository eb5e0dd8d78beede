#pragma once

// The permission set of the pages: which service commands ("plugin:<service>|<command>") a page
// may call. The set is fixed when the program is built; `build_permission_tables` resolves it into
// the tables below once at start-up, and the window shell consults them with `check_permission`
// on every "plugin:" command before any handler runs. The application's own commands (names
// without the prefix) skip the check.
//
// The tables are immutable after building and may be read from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvat {

// The origin under which the shell serves the embedded pages. A page with this origin is local;
// any other origin is remote.
inline constexpr std::string_view local_page_origin = "morvat://localhost";

// Who sends a command: the calling window's and webview's labels and the page's origin as the
// shell sees it (scheme://host[:port], no trailing slash).
struct CommandCaller {
    std::string_view window_label;
    std::string_view webview_label;
    std::string_view origin;
};

enum class GrantOrigin { local, remote };

struct CommandGrant {
    GrantOrigin origin = GrantOrigin::local;
    std::vector<std::string> remote_url_patterns;  // only for GrantOrigin::remote
    std::vector<std::string> window_patterns;      // glob patterns over window labels
    std::vector<std::string> webview_patterns;     // glob patterns over webview labels
    std::optional<std::string> scope;              // name of a command-specific scope, if any
};

// Allow and deny lists of one scope; each entry is a JSON object such as {"url": "https://*"}.
struct PermissionScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct PermissionTables {
    // Keyed by the full command name, "plugin:" + service + "|" + command. A command reached
    // through two permissions holds two grants.
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    std::map<std::string, PermissionScope, std::less<>> command_scopes;
    // Keyed by service name ("opener").
    std::map<std::string, PermissionScope, std::less<>> service_scopes;
};

// The tables resolved from this application's permission set (window "main", local pages only).
PermissionTables build_permission_tables();

// What an allowed service command's handler receives.
struct PermittedCommand {
    std::vector<const CommandGrant*> grants;         // empty for a command without the prefix
    const PermissionScope* service_scope = nullptr;  // the service-wide scope, if any
};

// Checks one page command. A name without "plugin:" passes with no grants. A "plugin:" name
// passes when a grant under it matches the caller's origin and its window (or webview) label and
// no denied entry matches first; otherwise the error is "Command <name> not allowed by ACL" with
// the full name as sent. Points into `tables`.
Result<PermittedCommand> check_permission(const PermissionTables& tables, std::string_view command,
                                          const CommandCaller& caller);

// The opener's URL check: passes when `url` matches an allow pattern of the opener's scope
// ("*" matches any run of characters) and no deny pattern; otherwise the error is
// "Not allowed to open url <url>".
Result<void> check_open_url(const PermissionTables& tables, std::string_view url);

// Glob match over labels and URLs: "*" matches any run of characters, "?" exactly one.
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace morvat
