// The opener service on GTK: URLs and folders open with the desktop's default application.

#include <gio/gio.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/command_protocol.hpp"
#include "base/json_text.hpp"
#include "shell/core.hpp"
#include "shell/gtk/handles.hpp"
#include "shell/services.hpp"
#include "shell/shell_handle.hpp"

namespace morvat {
namespace {

using nlohmann::json;

// Opens the URI with its default application. Success resolves null. On failure the call is
// rejected with GIO's error message, or with "cannot open <uri>" when GIO left no error; the
// handle frees the error either way.
void launch(const std::string& uri, const InvokeResponder& responder) {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
        responder.resolve("null");
        return;
    }
    g_error_ptr error(raw);
    responder.reject_text(error ? error->message : "cannot open " + uri);
}

}  // namespace

// Handles only open_url and reveal_item_in_dir and returns false for anything else. Every answered
// path resolves or rejects exactly once.
Plugin opener_plugin() {
    Plugin plugin;
    plugin.name = "opener";
    plugin.invoke = [](ShellHandle& app, const InvokeRequest& request, std::string_view command,
                       InvokeResponder responder) {
        if (command != "open_url" && command != "reveal_item_in_dir") return false;
        const std::string full = "plugin:opener|" + std::string(command);
        auto read = read_json_text(request.args_json);
        if (!read) {
            responder.reject_text(invalid_arguments_text(full, "args", read.error()));
            return true;
        }
        const json& args = *read;
        if (command == "open_url") {
            if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
                responder.reject_text(invalid_arguments_text(full, "url", "expected a string"));
                return true;
            }
            std::string url = args["url"].get<std::string>();
            // Without a scope predicate, every URL is refused; this is the same rule that
            // open_externally applies to links.
            const auto& allowed = app.core().settings().opener_url_allowed;
            if (!allowed || !allowed(url)) {
                responder.reject_text("Not allowed to open url " + url);
                return true;
            }
            launch(url, responder);
            return true;
        }
        // reveal_item_in_dir: `path` (or the first of `paths`); opens the folder holding it.
        std::string path;
        // `path` wins over `paths`. Only the first element of `paths` is used, and an empty list
        // is rejected.
        if (args.is_object() && args.contains("path") && args["path"].is_string()) {
            path = args["path"].get<std::string>();
        } else if (args.is_object() && args.contains("paths") && args["paths"].is_array() &&
                   !args["paths"].empty() && args["paths"][0].is_string()) {
            path = args["paths"][0].get<std::string>();
        } else {
            responder.reject_text(invalid_arguments_text(full, "path", "expected a string"));
            return true;
        }
        g_object_ptr<GFile> file(g_file_new_for_path(path.c_str()));
        // Checking that the item exists first lets a missing one be rejected with a clear message
        // instead of a launch error.
        if (!g_file_query_exists(file.get(), nullptr)) {
            responder.reject_text("Failed to reveal " + path + ": no such file or folder");
            return true;
        }
        g_object_ptr<GFile> parent(g_file_get_parent(file.get()));
        g_char_ptr uri(g_file_get_uri(parent ? parent.get() : file.get()));
        launch(uri.get(), responder);
        return true;
    };
    return plugin;
}

}  // namespace morvat
