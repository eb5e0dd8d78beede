#pragma once

// What commands and the store need from the running application: its data folder and a way to
// tell the pages about progress. The window shell provides the real one; FolderApplicationHandle
// serves tools and tests with a given folder and an in-process record of emitted events.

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
};

// XDG data home (XDG_DATA_HOME when absolute, else $HOME/.local/share) joined with the
// application identifier. Fails when neither gives an absolute folder.
Result<std::filesystem::path> resolve_xdg_app_data_dir();

struct EmittedEvent {
    std::string name;
    nlohmann::json payload;
};

// A real handle over a fixed folder: the folder is used as given (the store creates it), and
// every emitted event is kept in order. Thread-safe.
class FolderApplicationHandle final : public ApplicationHandle {
public:
    explicit FolderApplicationHandle(std::filesystem::path data_dir);

    Result<std::filesystem::path> app_data_dir() const override;
    void emit(std::string_view event, const nlohmann::json& payload) const override;

    std::vector<EmittedEvent> events() const;

private:
    std::filesystem::path m_data_dir;
    mutable std::mutex m_mutex;
    mutable std::vector<EmittedEvent> m_events;
};

}  // namespace morvat
