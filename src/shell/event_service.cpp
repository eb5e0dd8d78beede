// The event service: pages listen to and emit named events; the shell and the application emit
// them from any thread. Listeners belong to a window's current document and go with it.

#include "base/command_protocol.hpp"
#include "base/json_text.hpp"
#include "shell/core.hpp"

namespace morvat {
namespace {

using nlohmann::json;

// Event names as the pages may use them: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(const std::string& name) {
    // An empty name is refused. Each byte is read as unsigned, so any non-ASCII byte (128 and
    // above) fails the test instead of matching a range by sign.
    if (name.empty()) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The label a service call's `target` names: nothing for every window (kind "Any" or absent).
std::optional<std::string> target_label(const json& target) {
    // A plain string is the label itself. An object with kind "Any" means every window, even when
    // it also carries a label. Any other shape, such as a number or an object without a string
    // label, also yields nothing and so reaches every window.
    if (target.is_string()) return target.get<std::string>();
    if (target.is_object()) {
        auto kind = target.find("kind");
        if (kind != target.end() && kind->is_string() && *kind == "Any") return std::nullopt;
        auto label = target.find("label");
        if (label != target.end() && label->is_string()) return label->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

// Parses the arguments, then dispatches on listen, unlisten, emit and emit_to. Every failed check
// rejects through `responder` and returns, so each call gets exactly one answer. It reads and
// writes `m_listeners`, which lives on the main thread only.
void ShellCore::handle_event_service(const InvokeRequest& request, std::string_view command,
                                     const InvokeResponder& responder) {
    // The full command name is used only in rejection texts.
    const std::string full = "plugin:event|" + std::string(command);
    auto read = read_json_text(request.args_json);
    if (!read) {
        responder.reject_text(invalid_arguments_text(full, "args", read.error()));
        return;
    }
    json& args = *read;
    if (!args.is_object()) {
        responder.reject_text(
            invalid_arguments_text(full, "event", "the arguments are not a JSON object"));
        return;
    }
    // Rejects on its own behalf before returning nothing, so a caller only has to return when it
    // gets no name.
    auto event_arg = [&]() -> std::optional<std::string> {
        auto it = args.find("event");
        if (it == args.end() || !it->is_string()) {
            responder.reject_text(invalid_arguments_text(full, "event", "expected a string"));
            return std::nullopt;
        }
        std::string name = it->get<std::string>();
        if (!valid_event_name(name)) {
            responder.reject_text(invalid_arguments_text(
                full, "event",
                "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
            return std::nullopt;
        }
        return name;
    };
    auto id_arg = [&](const char* key) -> std::optional<uint32_t> {
        auto it = args.find(key);
        // Accepts 0 through 4294967295. A negative number is not unsigned and is refused, as are
        // fractions and strings; 4294967296 fails the bound.
        if (it == args.end() || !it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) {
            responder.reject_text(
                invalid_arguments_text(full, key, "expected an unsigned 32-bit integer"));
            return std::nullopt;
        }
        return static_cast<uint32_t>(it->get<uint64_t>());
    };

    if (command == "listen") {
        auto event = event_arg();
        if (!event) return;
        auto handler = id_arg("handler");
        if (!handler) return;
        // Listener ids start at 1 and increase. The id goes back to the page as JSON number text
        // and is what a later unlisten names as `eventId`.
        uint32_t id = m_next_listener_id++;
        m_listeners.emplace(id, Listener{request.window_label, *event, *handler});
        responder.resolve(std::to_string(id));
    } else if (command == "unlisten") {
        auto event = event_arg();
        if (!event) return;
        auto id = id_arg("eventId");
        if (!id) return;
        // Removes the listener only when both its event and its window match the caller's, so one
        // window cannot drop another's listener. An unknown id still resolves with null.
        auto it = m_listeners.find(*id);
        if (it != m_listeners.end() && it->second.event == *event &&
            it->second.window_label == request.window_label) {
            m_listeners.erase(it);
        }
        responder.resolve("null");
    } else if (command == "emit" || command == "emit_to") {
        auto event = event_arg();
        if (!event) return;
        std::optional<std::string> label;
        if (command == "emit_to") {
            auto it = args.find("target");
            if (it == args.end()) {
                responder.reject_text(
                    invalid_arguments_text(full, "target", missing_key_reason(full, "target")));
                return;
            }
            // A missing target is refused, but a target of unrecognised shape falls through to
            // every window.
            label = target_label(*it);
        }
        // A call without a payload delivers JSON null.
        json payload = args.contains("payload") ? args["payload"] : json();
        // Delivered right here on the main thread, so every matching script is handed to the
        // backend before this call's own answer is resolved.
        deliver_event(label, *event, payload);
        responder.resolve("null");
    } else {
        responder.reject_text(command_not_found_text(command));
    }
}

// A new document drops every listener registered by the old one in that window, together with that
// window's streamed uploads.
void ShellCore::document_changed(std::string_view label) {
    if (m_streamed) m_streamed->give_up_window(label);
    std::erase_if(m_listeners,
                  [&](const auto& entry) { return entry.second.window_label == label; });
}

void ShellCore::deliver_event(const std::optional<std::string>& label, const std::string& event,
                              const json& payload) {
    // The backend pointer is copied under the lock. After detach it is null and the event reaches
    // no one.
    ShellBackend* backend = nullptr;
    {
        std::lock_guard lock(m_attachment->mutex);
        backend = m_attachment->backend;
    }
    if (backend == nullptr) return;
    // Each matching listener gets its own script. For example, callback 7 calls window["_7"] with
    // {event, id, payload}, and the typeof check skips a callback the page no longer defines.
    for (const auto& [id, listener] : m_listeners) {
        if (listener.event != event) continue;
        if (label && listener.window_label != *label) continue;
        json message = {{"event", event}, {"id", id}, {"payload", payload}};
        std::string script = "(function(){var f=window[\"_" + std::to_string(listener.callback_id) +
                             "\"];if(typeof f===\"function\")f(" + to_json_text(message) +
                             ");})();";
        backend->evaluate_script(listener.window_label, script);
    }
}

// Safe to call from any thread because delivery is posted to the main thread. The weak pointer
// drops the event if the core is gone by then, and after detach the post itself does nothing.
void ShellCore::emit(std::optional<std::string> label, std::string event, nlohmann::json payload) {
    std::weak_ptr<ShellCore> weak = weak_from_this();
    post_to_main(
        [weak, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
            if (auto self = weak.lock()) self->deliver_event(label, event, payload);
        });
}

}  // namespace morvat
