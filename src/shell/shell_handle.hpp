#pragma once

// The running shell as setup hooks, plugins and services see it. The application's own commands
// see only its ApplicationHandle side (base/app_handle.hpp).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"

namespace morvat {

struct UpdaterSettings;
class ShellCore;

// A handle to the running shell. Copies share the one shell; every member may be called from any
// thread. Handed to setup hooks and plugins, and as an ApplicationHandle to the application's
// command handler; it stays valid until the shell's run returns.
class ShellHandle final : public ApplicationHandle {
public:
    explicit ShellHandle(std::shared_ptr<ShellCore> core);

    // XDG data home joined with the application identifier (it may not exist yet).
    Result<std::filesystem::path> app_data_dir() const override;

    // Delivers `{event, id, payload}` to every listener of `event` in every page.
    void emit(std::string_view event, const nlohmann::json& payload) const override;
    // The same, only to listeners of the window labelled `window_label`.
    void emit_to(std::string_view window_label, std::string_view event,
                 const nlohmann::json& payload) const;

    // True once the event loop has ended (the last window closed): the shell is shutting down.
    bool closing() const override;

    // Calls the page callback `callback_id` (registered by the page's transformCallback) of window
    // `window_label` with `json` (a JSON text) as its one argument. A callback the page has
    // dropped is skipped silently.
    void post_to_callback(std::string_view window_label, uint32_t callback_id,
                          std::string json) const;

    // Application name and version from the configuration, and the shell's own version.
    const std::string& product_name() const;
    const std::string& version() const;
    static std::string_view shell_version();

    // The updater service's settings as the shell was given them, or why there are none.
    const Result<UpdaterSettings>& updater_settings() const;

    // Asks the shell to close every window and, after the event loop has ended, to start the
    // executable again. Any thread.
    void request_restart() const;
    // Closes every window; the event loop then ends. Any thread.
    void request_exit() const;

    // State put into the shell by type (ShellBuilder::manage). Null when no value of T was
    // managed. The value lives as long as the shell; access to it is the value's own concern.
    template <class T>
    T* managed_state() const {
        return static_cast<T*>(find_state(std::type_index(typeid(T))));
    }

    ShellCore& core() const { return *m_core; }

private:
    void* find_state(std::type_index type) const;

    std::shared_ptr<ShellCore> m_core;
};

// The native end of a page channel: the page passes "__CHANNEL__:<id>" as an argument value and
// receives `{message, index}` for each send, index counting from 0. Copies share the counter.
class ChannelSender {
public:
    ChannelSender(ShellHandle app, std::string window_label, uint32_t callback_id);

    // Parses "__CHANNEL__:<id>"; nothing when `value` is not a channel reference.
    static std::optional<uint32_t> parse_reference(std::string_view value);

    void send(const nlohmann::json& message) const;

private:
    ShellHandle m_app;
    std::string m_window_label;
    uint32_t m_callback_id;
    std::shared_ptr<std::atomic<uint64_t>> m_next_index;
};

}  // namespace morvat
