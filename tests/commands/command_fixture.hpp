#pragma once

// A started application for command tests: a fresh data folder with the database set up by the
// real start-up step, the real folder handle recording the events, and page calls made through
// dispatch_command with standard output and error captured.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "store/database.hpp"
#include "store/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace morvat::test {

struct PageCall {
    std::optional<CommandAnswer> answer;
    std::string out;  // standard output during the call
    std::string err;  // standard error during the call
};

class StartedApp {
public:
    StartedApp() : m_app(m_temp / "data") { initialize_database(m_app); }

    PageCall call(std::string_view name, std::string_view args) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        PageCall result;
        result.answer = dispatch_command(name, args, m_app);
        result.err = testing::internal::GetCapturedStderr();
        result.out = testing::internal::GetCapturedStdout();
        return result;
    }

    std::vector<std::string> event_statuses() const {
        std::vector<std::string> statuses;
        for (const auto& e : m_app.events()) {
            EXPECT_EQ(e.name, "search-status");
            statuses.push_back(e.payload.get<std::string>());
        }
        return statuses;
    }

    std::filesystem::path data_dir() const { return m_temp / "data"; }
    RawDb raw() const { return RawDb(data_dir() / "morvat.db"); }

    TempDir m_temp;
    FolderApplicationHandle m_app;
};

// Open descriptors of this process that refer to the file `path` (a connection left open shows
// here).
inline int open_descriptors_of(const std::filesystem::path& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == path) ++count;
    }
    return count;
}

// JSON string literal of `text`, as a rejection carries it.
inline std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace morvat::test
