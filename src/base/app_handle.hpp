#pragma once

// What commands and the store need from the running application: its data folder, a way to
// tell the pages about progress, and whether it is closing. The window shell provides the real one;
// FolderApplicationHandle serves tools and tests with a given folder and an in-process record of
// emitted events.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvat {

inline constexpr std::string_view application_identifier = "com.morvat.desktop";

class ApplicationHandle {
public:
    virtual ~ApplicationHandle() = default;

    // The per-user application data folder (it may not exist yet). Fails with the platform's
    // description when the folder cannot be determined. Any thread.
    virtual Result<std::filesystem::path> app_data_dir() const = 0;

    // Sends an event with a JSON payload to every listener of every page. Any thread; delivery
    // to the pages happens asynchronously.
    virtual void emit(std::string_view event, const nlohmann::json& payload) const = 0;

    // True once the application has begun to close (its last window is gone): long work ends at
    // its next safe point, keeping what it has committed. It never turns false again. Any thread;
    // cheap enough to ask often. A handle that never closes answers false.
    virtual bool closing() const { return false; }
};

// XDG data home (XDG_DATA_HOME when absolute, else $HOME/.local/share) joined with the
// application identifier. Fails when neither gives an absolute folder.
Result<std::filesystem::path> resolve_xdg_app_data_dir();

struct EmittedEvent {
    std::string name;
    nlohmann::json payload;
};

// A real handle over a fixed folder: the folder is used as given (the store creates it), every
// emitted event is kept in order, and it is closing once request_close has been called.
// Thread-safe.
class FolderApplicationHandle final : public ApplicationHandle {
public:
    explicit FolderApplicationHandle(std::filesystem::path data_dir);

    Result<std::filesystem::path> app_data_dir() const override;
    void emit(std::string_view event, const nlohmann::json& payload) const override;
    bool closing() const override;

    std::vector<EmittedEvent> events() const;
    // Makes closing() answer true from now on. Any thread.
    void request_close() const;

private:
    std::filesystem::path m_data_dir;
    mutable std::atomic<bool> m_closing{false};
    mutable std::mutex m_mutex;
    mutable std::vector<EmittedEvent> m_events;
};

}  // namespace morvat
