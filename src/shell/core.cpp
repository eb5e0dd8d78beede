#include "shell/core.hpp"

namespace morvat {

ShellCore::ShellCore(ShellSettings settings, std::vector<Plugin> plugins, CommandHandler handler,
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
