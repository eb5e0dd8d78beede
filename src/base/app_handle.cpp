/*
 * Finds the per-user data folder from the XDG variables. It also implements a folder-backed
 * handle: the mutex guards the event list, and an atomic flag answers closing().
 */
#include "base/app_handle.hpp"

#include <cstdlib>

namespace morvat {

Result<std::filesystem::path> resolve_xdg_app_data_dir() {
    std::filesystem::path base;
    // Only absolute values count, so an empty or relative XDG_DATA_HOME falls through to HOME. For
    // example, HOME=/home/u gives /home/u/.local/share/com.morvat.desktop.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return make_error("unknown path: neither XDG_DATA_HOME nor HOME is an absolute path");
    }
    return base / application_identifier;
}

FolderApplicationHandle::FolderApplicationHandle(std::filesystem::path data_dir)
    : m_data_dir(std::move(data_dir)) {}

Result<std::filesystem::path> FolderApplicationHandle::app_data_dir() const { return m_data_dir; }

void FolderApplicationHandle::emit(std::string_view event, const nlohmann::json& payload) const {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(event), payload});
}

// Relaxed order is enough because the flag carries no other data with it.
bool FolderApplicationHandle::closing() const { return m_closing.load(std::memory_order_relaxed); }

void FolderApplicationHandle::request_close() const {
    m_closing.store(true, std::memory_order_relaxed);
}

// Returns a copy taken under the lock, so the caller reads it while emit goes on.
std::vector<EmittedEvent> FolderApplicationHandle::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

}  // namespace morvat
