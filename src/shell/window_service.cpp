// The window service: questions about a window (its title, size, state...), answered by the
// platform backend. The window is the calling one unless the arguments name a `label`.

#include "base/command_protocol.hpp"
#include "base/json_text.hpp"
#include "shell/core.hpp"

namespace morvat {

using nlohmann::json;

void ShellCore::handle_window_service(const InvokeRequest& request, std::string_view command,
                                      const InvokeResponder& responder) {
    std::optional<json> answer;
    auto read = read_json_text(request.args_json);
    if (!read) {
        responder.reject_text(invalid_arguments_text(request.command, "args", read.error()));
        return;
    }
    const json& args = *read;
    ShellBackend* backend = nullptr;
    {
        std::lock_guard lock(m_attachment->mutex);
        backend = m_attachment->backend;
    }
    if (backend != nullptr) {
        std::string label = request.window_label;
        if (args.is_object() && args.contains("label") && args["label"].is_string()) {
            label = args["label"].get<std::string>();
        }
        answer = backend->window_query(label, command, args);
    }
    if (answer) {
        responder.resolve(to_json_text(*answer));
    } else {
        responder.reject_text(command_not_found_text(command));
    }
}

}  // namespace morvat
