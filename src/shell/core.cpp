#include "shell/core.hpp"

#include <exception>

#include "base/json_text.hpp"
#include "commands/argument_errors.hpp"
#include "shell/app_handle.hpp"

namespace morvat {
namespace {

using nlohmann::json;

constexpr std::string_view plugin_prefix = "plugin:";

// Defines the page side of the bridge. Kept free of page framework code: it must run before any
// page script and must not be replaced by one (the global is read-only).
constexpr std::string_view bridge_script = R"JS((function () {
  "use strict";
  if (window.__MORVAT_INTERNALS__) return;
  function freshId() {
    var id;
    do { id = window.crypto.getRandomValues(new Uint32Array(1))[0]; }
    while (id === 0 || Object.prototype.hasOwnProperty.call(window, "_" + id));
    return id;
  }
  function transformCallback(callback, once) {
    var id = freshId();
    var key = "_" + id;
    Object.defineProperty(window, key, {
      configurable: true,
      writable: false,
      value: function (result) {
        if (once) delete window[key];
        return callback ? callback(result) : undefined;
      }
    });
    return id;
  }
  function unregisterCallback(id) { delete window["_" + id]; }
  function invoke(cmd, args) {
    var body = JSON.stringify(args === undefined || args === null ? {} : args);
    // text/plain keeps the cross-scheme request simple (no preflight).
    return fetch("ipc://localhost/" + encodeURIComponent(cmd), {
      method: "POST",
      body: body,
      headers: { "Content-Type": "text/plain;charset=UTF-8" }
    }).then(function (response) {
      return response.text().then(function (text) {
        var value = text.length ? JSON.parse(text) : null;
        if (!response.ok) throw value;
        return value;
      });
    });
  }
  Object.defineProperty(window, "__MORVAT_INTERNALS__", {
    configurable: false,
    writable: false,
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: "@LABEL@" }) })
    })
  });
})();
)JS";

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Event names as the pages may use them: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(const std::string& name) {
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

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return invalid_arguments_text(command, key, reason);
}

// ---- command thread ----

CommandThread::CommandThread() : m_thread([this] { loop(); }) {}

CommandThread::~CommandThread() { stop(); }

void CommandThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void CommandThread::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void CommandThread::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

// ---- core ----

ShellCore::ShellCore(ShellSettings settings, std::vector<Plugin> plugins, AppCommandHandler handler,
                     std::unordered_map<std::type_index, std::shared_ptr<void>> states)
    : m_settings(std::move(settings)),
      m_plugins(std::move(plugins)),
      m_handler(std::move(handler)),
      m_states(std::move(states)) {}

ShellCore::~ShellCore() { detach(); }

void ShellCore::attach(ShellBackend* backend) {
    std::lock_guard lock(m_backend_mutex);
    m_backend = backend;
    if (!m_commands) m_commands = std::make_unique<CommandThread>();
}

void ShellCore::detach() {
    // Raised before the join: a long search would otherwise keep the process alive, windowless,
    // until its end.
    m_closing.store(true, std::memory_order_relaxed);
    std::unique_ptr<CommandThread> commands;
    {
        std::lock_guard lock(m_backend_mutex);
        m_backend = nullptr;
        commands = std::move(m_commands);
    }
    // Joined outside the lock: the running command may still emit (and find no backend).
    commands.reset();
}

bool ShellCore::closing() const { return m_closing.load(std::memory_order_relaxed); }

std::string ShellCore::page_init_script() const {
    std::string script(bridge_script);
    // One window per web view; the label is fixed when the view is created.
    auto at = script.find("@LABEL@");
    std::string label = m_settings.windows.empty() ? "main" : m_settings.windows.front().label;
    script.replace(at, 7, dump(json(label)).substr(1, dump(json(label)).size() - 2));
    for (const auto& plugin : m_plugins) {
        if (plugin.init_script.empty()) continue;
        script += '\n';
        script += plugin.init_script;
        script += '\n';
    }
    return script;
}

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
        std::lock_guard lock(m_backend_mutex);
        if (!m_commands) {
            responder.reject_text("Command " + command + " not found");
            return;
        }
        m_commands->post([self, request, responder] {
            AppHandle app(self);
            std::optional<AppCommandAnswer> answer;
            try {
                if (self->m_handler) answer = self->m_handler(request.command, request.args_json, app);
            } catch (const std::exception& e) {
                responder.reject_text(e.what());
                return;
            } catch (...) {
                responder.reject_text("Command " + request.command + " failed");
                return;
            }
            if (!answer) {
                responder.reject_text("Command " + request.command + " not found");
            } else if (answer->ok) {
                responder.resolve(std::move(answer->json));
            } else {
                responder.reject(std::move(answer->json));
            }
        });
        return;
    }

    if (m_settings.check_permission) {
        if (auto refusal = m_settings.check_permission(command, request.window_label, request.origin)) {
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
        responder.reject_text("Command " + command + " not found");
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
            std::optional<json> answer;
            auto read = read_json_text(request.args_json);
            if (!read) {
                responder.reject_text(invalid_args_text(command, "args", read.error()));
                return;
            }
            const json& args = *read;
            ShellBackend* backend = nullptr;
            {
                std::lock_guard lock(m_backend_mutex);
                backend = m_backend;
            }
            if (backend != nullptr) {
                std::string label = request.window_label;
                if (args.is_object() && args.contains("label") && args["label"].is_string()) {
                    label = args["label"].get<std::string>();
                }
                answer = backend->window_query(label, name, args);
            }
            if (answer) {
                responder.resolve(dump(*answer));
            } else {
                responder.reject_text("Command " + std::string(name) + " not found");
            }
            return;
        }
        for (const auto& plugin : m_plugins) {
            if (plugin.name != service) continue;
            if (plugin.invoke) {
                AppHandle app(shared_from_this());
                if (plugin.invoke(app, request, name, responder)) return;
            }
            break;
        }
    } catch (const std::exception& e) {
        responder.reject_text(e.what());
        return;
    }
    responder.reject_text("Command " + std::string(name) + " not found");
}

void ShellCore::handle_event_service(const InvokeRequest& request, std::string_view command,
                                     const InvokeResponder& responder) {
    const std::string full = "plugin:event|" + std::string(command);
    auto read = read_json_text(request.args_json);
    if (!read) {
        responder.reject_text(invalid_args_text(full, "args", read.error()));
        return;
    }
    json& args = *read;
    if (!args.is_object()) {
        responder.reject_text(invalid_args_text(full, "event", "the arguments are not a JSON object"));
        return;
    }
    auto event_arg = [&]() -> std::optional<std::string> {
        auto it = args.find("event");
        if (it == args.end() || !it->is_string()) {
            responder.reject_text(invalid_args_text(full, "event", "expected a string"));
            return std::nullopt;
        }
        std::string name = it->get<std::string>();
        if (!valid_event_name(name)) {
            responder.reject_text(invalid_args_text(
                full, "event",
                "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
            return std::nullopt;
        }
        return name;
    };
    auto id_arg = [&](const char* key) -> std::optional<uint32_t> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) {
            responder.reject_text(invalid_args_text(full, key, "expected an unsigned 32-bit integer"));
            return std::nullopt;
        }
        return static_cast<uint32_t>(it->get<uint64_t>());
    };

    if (command == "listen") {
        auto event = event_arg();
        if (!event) return;
        auto handler = id_arg("handler");
        if (!handler) return;
        uint32_t id = m_next_listener_id++;
        m_listeners.emplace(id, Listener{request.window_label, *event, *handler});
        responder.resolve(std::to_string(id));
    } else if (command == "unlisten") {
        auto event = event_arg();
        if (!event) return;
        auto id = id_arg("eventId");
        if (!id) return;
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
                responder.reject_text(invalid_args_text(full, "target", missing_key_reason(full, "target")));
                return;
            }
            label = target_label(*it);
        }
        json payload = args.contains("payload") ? args["payload"] : json();
        deliver_event(label, *event, payload);
        responder.resolve("null");
    } else {
        responder.reject_text("Command " + std::string(command) + " not found");
    }
}

void ShellCore::handle_app_service(std::string_view command, const InvokeResponder& responder) {
    if (command == "name") {
        responder.resolve(dump(json(m_settings.product_name)));
    } else if (command == "version") {
        responder.resolve(dump(json(m_settings.version)));
    } else if (command == "shell_version") {
        responder.resolve(dump(json(std::string(AppHandle::shell_version()))));
    } else {
        responder.reject_text("Command " + std::string(command) + " not found");
    }
}

void ShellCore::document_changed(std::string_view label) {
    std::erase_if(m_listeners, [&](const auto& entry) { return entry.second.window_label == label; });
}

void ShellCore::deliver_event(const std::optional<std::string>& label, const std::string& event,
                              const json& payload) {
    ShellBackend* backend = nullptr;
    {
        std::lock_guard lock(m_backend_mutex);
        backend = m_backend;
    }
    if (backend == nullptr) return;
    for (const auto& [id, listener] : m_listeners) {
        if (listener.event != event) continue;
        if (label && listener.window_label != *label) continue;
        json message = {{"event", event}, {"id", id}, {"payload", payload}};
        std::string script = "(function(){var f=window[\"_" + std::to_string(listener.callback_id) +
                             "\"];if(typeof f===\"function\")f(" + dump(message) + ");})();";
        backend->evaluate_script(listener.window_label, script);
    }
}

void ShellCore::emit(std::optional<std::string> label, std::string event, nlohmann::json payload) {
    std::weak_ptr<ShellCore> weak = weak_from_this();
    post_to_main([weak, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
        if (auto self = weak.lock()) self->deliver_event(label, event, payload);
    });
}

void ShellCore::post_to_callback(std::string label, uint32_t callback_id, std::string json_text) {
    std::weak_ptr<ShellCore> weak = weak_from_this();
    post_to_main([weak, label = std::move(label), callback_id, json_text = std::move(json_text)] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->m_backend_mutex);
        if (self->m_backend == nullptr) return;
        std::string script = "(function(){var f=window[\"_" + std::to_string(callback_id) +
                             "\"];if(typeof f===\"function\")f(" + json_text + ");})();";
        self->m_backend->evaluate_script(label, script);
    });
}

void ShellCore::post_to_main(std::function<void()> task) {
    std::lock_guard lock(m_backend_mutex);
    if (m_backend != nullptr) m_backend->post_to_main(std::move(task));
}

void ShellCore::request_close(bool restart) {
    if (restart) m_restart = true;
    std::weak_ptr<ShellCore> weak = weak_from_this();
    post_to_main([weak] {
        auto self = weak.lock();
        if (!self) return;
        ShellBackend* backend = nullptr;
        {
            std::lock_guard lock(self->m_backend_mutex);
            backend = self->m_backend;
        }
        if (backend != nullptr) backend->close_all_windows();
    });
}

bool ShellCore::restart_requested() const { return m_restart.load(); }

void* ShellCore::find_state(std::type_index type) const {
    auto it = m_states.find(type);
    return it == m_states.end() ? nullptr : it->second.get();
}

}  // namespace morvat
