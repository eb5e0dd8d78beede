/*
 * Forwards each ShellHandle member to the shared ShellCore, turning string views into owned
 * strings where the core takes them. Also implements ChannelSender: each message is wrapped in an
 * envelope with a rising index and posted to one page callback of one window.
 */
#include "shell/shell_handle.hpp"

#include <charconv>

#include "shell/core.hpp"

namespace morvat {

ShellHandle::ShellHandle(std::shared_ptr<ShellCore> core) : m_core(std::move(core)) {}

// The resolved XDG directory's last component is swapped for the identifier: a result of a/b/c
// becomes a/b/<identifier>. With an empty identifier the directory is returned unchanged, and a
// resolve error is passed through.
Result<std::filesystem::path> ShellHandle::app_data_dir() const {
    auto dir = resolve_xdg_app_data_dir();
    if (!dir) return dir;
    const std::string& identifier = m_core->settings().identifier;
    if (identifier.empty()) return dir;
    return dir->parent_path() / identifier;
}

void ShellHandle::emit(std::string_view event, const nlohmann::json& payload) const {
    // No window label means the event goes to listeners in every window, unlike emit_to.
    m_core->emit(std::nullopt, std::string(event), payload);
}

void ShellHandle::emit_to(std::string_view window_label, std::string_view event,
                          const nlohmann::json& payload) const {
    m_core->emit(std::string(window_label), std::string(event), payload);
}

void ShellHandle::post_to_callback(std::string_view window_label, uint32_t callback_id,
                                   std::string json) const {
    m_core->post_to_callback(std::string(window_label), callback_id, std::move(json));
}

bool ShellHandle::closing() const { return m_core->closing(); }

const std::string& ShellHandle::product_name() const { return m_core->settings().product_name; }

const std::string& ShellHandle::version() const { return m_core->settings().version; }

std::string_view ShellHandle::shell_version() { return "1.0.0"; }

const Result<UpdaterSettings>& ShellHandle::updater_settings() const {
    return m_core->settings().updater;
}

// The flag passed to request_close is the only thing that tells a restart (true) from an exit
// (false).
void ShellHandle::request_restart() const { m_core->request_close(true); }

void ShellHandle::request_exit() const { m_core->request_close(false); }

void* ShellHandle::find_state(std::type_index type) const { return m_core->find_state(type); }

ChannelSender::ChannelSender(ShellHandle app, std::string window_label, uint32_t callback_id)
    : m_app(std::move(app)),
      m_window_label(std::move(window_label)),
      m_callback_id(callback_id),
      m_next_index(std::make_shared<std::atomic<uint64_t>>(0)) {}

// Traces: "__CHANNEL__:17" gives 17, while "__CHANNEL__:" and "__CHANNEL__:17x" give nothing. A
// number past the uint32_t range also gives nothing, because from_chars then reports an error.
std::optional<uint32_t> ChannelSender::parse_reference(std::string_view value) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!value.starts_with(prefix)) return std::nullopt;
    value.remove_prefix(prefix.size());
    uint32_t id = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
    if (error != std::errc() || end != value.data() + value.size() || value.empty())
        return std::nullopt;
    return id;
}

void ChannelSender::send(const nlohmann::json& message) const {
    // fetch_add returns the value before the increment, so the first send carries index 0. The
    // counter is shared, so copies of a sender number one sequence. Invalid UTF-8 in the message
    // is replaced rather than thrown on.
    nlohmann::json envelope = {{"message", message}, {"index", m_next_index->fetch_add(1)}};
    m_app.post_to_callback(m_window_label, m_callback_id,
                           envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace morvat
