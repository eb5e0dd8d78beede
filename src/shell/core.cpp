#include "shell/core.hpp"

#include <exception>

#include "shell/shell_handle.hpp"

namespace morvat {

void ShellCore::post_through(Attachment& attachment, std::function<void()> task) {
    std::lock_guard lock(attachment.mutex);
    if (attachment.backend != nullptr) attachment.backend->post_to_main(std::move(task));
}

ShellCore::ShellCore(ShellSettings settings, std::vector<Plugin> plugins, CommandHandler handler,
                     std::unordered_map<std::type_index, std::shared_ptr<void>> states,
                     StreamedCommands streamed)
    : m_settings(std::move(settings)),
      m_plugins(std::move(plugins)),
      m_handler(std::move(handler)),
      m_states(std::move(states)),
      m_streamed_commands(std::move(streamed)) {}

ShellCore::~ShellCore() { detach(); }

void ShellCore::attach(ShellBackend* backend) {
    if (!m_streamed) m_streamed = make_streamed_calls();
    std::lock_guard lock(m_attachment->mutex);
    m_attachment->backend = backend;
    if (!m_commands) m_commands = std::make_unique<CommandThread>();
}

void ShellCore::detach() {
    // Raised before the join: a long search would otherwise keep the process alive, windowless,
    // until its end.
    m_closing.store(true, std::memory_order_relaxed);
    // The reader threads post to the main thread through the backend lock: joined before it.
    if (auto streamed = std::move(m_streamed)) streamed->give_up_all();
    std::unique_ptr<CommandThread> commands;
    {
        std::lock_guard lock(m_attachment->mutex);
        m_attachment->backend = nullptr;
        commands = std::move(m_commands);
    }
    // Joined outside the lock: the running command may still emit (and find no backend).
    commands.reset();
    // A service's call in progress holds the core (an unanswered responder does), so a worker of
    // the plugins could otherwise be where the core's last owner lets go of it, and the worker
    // would have to wait for itself. Stopped here, on the owner's thread, while the core lives.
    std::vector<Plugin> plugins = std::move(m_plugins);
    m_plugins.clear();
}

bool ShellCore::streams_body(const InvokeRequest& request) const {
    return m_streamed && !request.command.starts_with("plugin:") &&
           m_streamed->accepts(request.command);
}

void ShellCore::handle_streamed_part(const InvokeRequest& request, std::string_view query,
                                     InvokeResponder responder, ReadSome body) {
    if (!m_streamed) {
        responder.reject_text(command_not_found_text(request.command));
        return;
    }
    m_streamed->part_arrived(request, query, std::move(responder), std::move(body));
}

std::shared_ptr<StreamedCalls> ShellCore::make_streamed_calls() {
    std::weak_ptr<ShellCore> weak = weak_from_this();
    StreamedCalls::Hooks hooks;
    // Called on the reader threads: through the attachment, never the core, whose last owner
    // would otherwise be able to let go of it on a reader that its detach then joins.
    hooks.post_to_main = [attachment = m_attachment](std::function<void()> task) {
        post_through(*attachment, std::move(task));
    };
    hooks.run_command = [weak](std::function<CommandAnswer(const ApplicationHandle&)> run,
                               InvokeResponder responder) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->m_attachment->mutex);
        if (!self->m_commands) return;  // the shell stops: the responder rejects as dropped
        self->m_commands->post([self, run = std::move(run), responder] {
            ShellHandle app(self);
            try {
                responder.answer(run(app));
            } catch (const std::exception& e) {
                responder.reject_text(e.what());
            }
        });
    };
    return std::make_shared<StreamedCalls>(m_streamed_commands, std::move(hooks));
}

bool ShellCore::closing() const { return m_closing.load(std::memory_order_relaxed); }

void ShellCore::post_to_callback(std::string label, uint32_t callback_id, std::string json_text) {
    std::weak_ptr<ShellCore> weak = weak_from_this();
    post_to_main([weak, label = std::move(label), callback_id, json_text = std::move(json_text)] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->m_attachment->mutex);
        if (self->m_attachment->backend == nullptr) return;
        std::string script = "(function(){var f=window[\"_" + std::to_string(callback_id) +
                             "\"];if(typeof f===\"function\")f(" + json_text + ");})();";
        self->m_attachment->backend->evaluate_script(label, script);
    });
}

void ShellCore::post_to_main(std::function<void()> task) {
    post_through(*m_attachment, std::move(task));
}

void ShellCore::request_close(bool restart) {
    if (restart) m_restart = true;
    std::weak_ptr<ShellCore> weak = weak_from_this();
    post_to_main([weak] {
        auto self = weak.lock();
        if (!self) return;
        ShellBackend* backend = nullptr;
        {
            std::lock_guard lock(self->m_attachment->mutex);
            backend = self->m_attachment->backend;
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
