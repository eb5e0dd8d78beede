// The app service: the application's name and version, and the shell's version.

#include "shell/core.hpp"
#include "shell/shell_handle.hpp"

namespace morvat {

using nlohmann::json;

void ShellCore::handle_app_service(std::string_view command, const InvokeResponder& responder) {
    if (command == "name") {
        responder.resolve(to_json_text(json(m_settings.product_name)));
    } else if (command == "version") {
        responder.resolve(to_json_text(json(m_settings.version)));
    } else if (command == "shell_version") {
        responder.resolve(to_json_text(json(std::string(ShellHandle::shell_version()))));
    } else {
        responder.reject_text(command_not_found_text(command));
    }
}

}  // namespace morvat
