#pragma once

// The portable heart of the shell: routing of page calls (permission check, the built-in event,
// app and window services, plugins, the application command thread), event listeners and managed
// state. A platform backend owns the windows and web views and calls in here.
//
// ShellCore's members are defined by concern:
//   core.cpp            attaching the backend, posting to the main thread and to page callbacks,
//                       closing, managed state
//   router.cpp          routing a page call to the command thread, a service or a plugin
//   event_service.cpp   the event service, listeners and event delivery
//   app_service.cpp     the app service (names and versions)
//   window_service.cpp  the window service (questions answered by the backend)
//   bridge_script.cpp   the script that gives every page its way to the shell

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/builder.hpp"
#include "shell/command_thread.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"
#include "shell/streamed_calls.hpp"

namespace morvat {

// What the core needs from the platform. Members marked "main thread" are only called there.
class ShellBackend {
public:
    virtual ~ShellBackend() = default;
    // Runs `task` on the main thread, in posting order. Any thread.
    virtual void post_to_main(std::function<void()> task) = 0;
    // Evaluates `script` in the top frame of window `label`'s page. Main thread.
    virtual void evaluate_script(std::string_view label, const std::string& script) = 0;
    // Closes every window; the event loop then ends. Main thread.
    virtual void close_all_windows() = 0;
    // Answers a window-service query about window `label`; nothing when the backend does not
    // implement `command`. Main thread.
    virtual std::optional<nlohmann::json> window_query(std::string_view label,
                                                       std::string_view command,
                                                       const nlohmann::json& args) = 0;
};

class ShellCore : public std::enable_shared_from_this<ShellCore> {
public:
    ShellCore(ShellSettings settings, std::vector<Plugin> plugins, CommandHandler handler,
              std::unordered_map<std::type_index, std::shared_ptr<void>> states,
              StreamedCommands streamed = {});
    ~ShellCore();

    const ShellSettings& settings() const { return m_settings; }
    const std::vector<Plugin>& plugins() const { return m_plugins; }

    // Attaches the platform backend while the event loop runs and starts the command thread;
    // detach marks the application as closing, stops the command thread (waiting for a running
    // command, which sees closing() and ends at its next safe point), turns later posts into
    // no-ops and lets go of the plugins (a service's worker is stopped there, waiting for its
    // running call). Call detach on the thread that owns the core, before letting go of it.
    void attach(ShellBackend* backend);
    void detach();
    // True from the start of detach on. Any thread.
    bool closing() const;

    // The page bridge followed by every plugin's page script.
    std::string page_init_script() const;

    // Routes one page call. Main thread.
    void handle_call(const InvokeRequest& request, InvokeResponder responder);

    // Whether the body of `request` is to be streamed to its command (see streamed_calls.hpp)
    // instead of read whole into `args_json`. Main thread.
    bool streams_body(const InvokeRequest& request) const;
    // A part of such a body arrived (`query`: its address's query); `body` reads it, once the
    // parts before it have been read (empty: the request has no body). Main thread.
    void handle_streamed_part(const InvokeRequest& request, std::string_view query,
                              InvokeResponder responder, ReadSome body);

    // A new document was committed in window `label`: its listeners and callbacks are gone.
    void document_changed(std::string_view label);

    // Any thread.
    void emit(std::optional<std::string> label, std::string event, nlohmann::json payload);
    void post_to_callback(std::string label, uint32_t callback_id, std::string json);
    void post_to_main(std::function<void()> task);
    void request_close(bool restart);
    bool restart_requested() const;

    void* find_state(std::type_index type) const;

private:
    struct Listener {
        std::string window_label;
        std::string event;
        uint32_t callback_id;
    };

    void handle_event_service(const InvokeRequest& request, std::string_view command,
                              const InvokeResponder& responder);
    void handle_app_service(std::string_view command, const InvokeResponder& responder);
    void handle_window_service(const InvokeRequest& request, std::string_view command,
                               const InvokeResponder& responder);
    void deliver_event(const std::optional<std::string>& label, const std::string& event,
                       const nlohmann::json& payload);  // main thread
    std::shared_ptr<StreamedCalls> make_streamed_calls();

    ShellSettings m_settings;
    std::vector<Plugin> m_plugins;
    CommandHandler m_handler;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    StreamedCommands m_streamed_commands;
    std::shared_ptr<StreamedCalls> m_streamed;  // from attach to detach; main thread

    // The attached backend, shared with the streamed calls' reader threads: they post to the main
    // thread through it without holding the core, since the core joins them.
    struct Attachment {
        std::mutex mutex;  // also guards m_commands
        ShellBackend* backend = nullptr;
    };
    static void post_through(Attachment& attachment, std::function<void()> task);
    const std::shared_ptr<Attachment> m_attachment = std::make_shared<Attachment>();
    std::unique_ptr<CommandThread> m_commands;
    std::atomic<bool> m_restart{false};
    std::atomic<bool> m_closing{false};

    // Main thread only.
    std::map<uint32_t, Listener> m_listeners;
    uint32_t m_next_listener_id = 1;
};

}  // namespace morvat
