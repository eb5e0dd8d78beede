// Routing of page calls. The application's own commands go to the command thread; service
// commands ("plugin:<service>|<command>") pass the permission check first, then reach the
// shell's event, app and window services or the plugin of that name. Every call is answered:
// a command nobody serves is rejected as not found, and a handler's exception as its message.

#include "shell/core.hpp"
#include "shell/shell_handle.hpp"

namespace morvat {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

}  // namespace

void ShellCore::handle_call(const InvokeRequest& request, InvokeResponder responder) {
    const std::string& command = request.command;
    if (!command.starts_with(plugin_prefix)) {
        // The application's own commands are meant for its own pages only; a frame of another
        // origin gets nothing from them.
        if (!request.local_origin) {
            responder.reject_text("Command " + command + " not allowed by ACL");
            return;
        }
        std::shared_ptr<ShellCore> self = shared_from_this();
        std::lock_guard lock(m_attachment->mutex);
        if (!m_commands) {
            responder.reject_text(command_not_found_text(command));
            return;
        }
        m_commands->post([self, request, responder] {
            ShellHandle app(self);
            std::optional<CommandAnswer> answer;
            try {
                if (self->m_handler)
                    answer = self->m_handler(request.command, request.args_json, app);
            } catch (const std::exception& e) {
                responder.reject_text(e.what());
                return;
            } catch (...) {
                responder.reject_text("Command " + request.command + " failed");
                return;
            }
            if (answer) {
                responder.answer(std::move(*answer));
            } else {
                responder.reject_text(command_not_found_text(request.command));
            }
        });
        return;
    }

    if (m_settings.check_permission) {
        if (auto refusal =
                m_settings.check_permission(command, request.window_label, request.origin)) {
            responder.reject_text(*refusal);
            return;
        }
    } else {
        responder.reject_text("Command " + command + " not allowed by ACL");
        return;
    }

    std::string_view rest = std::string_view(command).substr(plugin_prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        responder.reject_text(command_not_found_text(command));
        return;
    }
    std::string_view service = rest.substr(0, bar);
    std::string_view name = rest.substr(bar + 1);

    try {
        if (service == "event") {
            handle_event_service(request, name, responder);
            return;
        }
        if (service == "app") {
            handle_app_service(name, responder);
            return;
        }
        if (service == "window") {
            handle_window_service(request, name, responder);
            return;
        }
        for (const auto& plugin : m_plugins) {
            if (plugin.name != service) continue;
            if (plugin.invoke) {
                ShellHandle app(shared_from_this());
                if (plugin.invoke(app, request, name, responder)) return;
            }
            break;
        }
    } catch (const std::exception& e) {
        responder.reject_text(e.what());
        return;
    }
    responder.reject_text(command_not_found_text(command));
}

}  // namespace morvat
