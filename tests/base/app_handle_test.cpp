/*
 * Checks how the app data folder is resolved from XDG_DATA_HOME and HOME, and that a folder-backed
 * handle keeps emitted events in order. Each table case sets both variables through ScopedEnv,
 * whose destructors put the earlier values back at the end of the iteration, so no case leaves its
 * environment to the next.
 */
#include "base/app_handle.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace morvat {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied before setenv, as the pointer getenv returns may not stay valid
        // once the environment changes.
        if (const char* old = std::getenv(name)) m_old = old;
        // A null value unsets the variable for the scope, which is how a case gives an absent
        // variable.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(ResolveXdgAppDataDir, FollowsTheXdgRules) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;  // nullptr: resolving fails
    };
    // A relative or empty XDG_DATA_HOME is passed over for HOME/.local/share; a missing or
    // relative HOME leaves no folder, so resolving fails.
    const Case cases[] = {
        {"/data/xdg", "/home/u", "/data/xdg/com.morvat.desktop"},
        {nullptr, "/home/u", "/home/u/.local/share/com.morvat.desktop"},
        {"relative/xdg", "/home/u", "/home/u/.local/share/com.morvat.desktop"},  // ignored
        {"", "/home/u", "/home/u/.local/share/com.morvat.desktop"},
        {nullptr, nullptr, nullptr},
        {nullptr, "home-without-root", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("XDG_DATA_HOME=") + (c.xdg ? c.xdg : "(unset)") +
                     " HOME=" + (c.home ? c.home : "(unset)"));
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        auto dir = resolve_xdg_app_data_dir();
        if (c.expected) {
            ASSERT_TRUE(dir.ok()) << dir.error();
            EXPECT_EQ(*dir, std::filesystem::path(c.expected));
        } else {
            EXPECT_FALSE(dir.ok());
        }
    }
}

TEST(FolderApplicationHandle, KeepsEmittedEventsInOrder) {
    FolderApplicationHandle handle("/tmp/somewhere");
    handle.emit("search-status", "running");
    handle.emit("search-status", "finished");
    auto events = handle.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "search-status");
    EXPECT_EQ(events[0].payload, "running");
    EXPECT_EQ(events[1].payload, "finished");
    EXPECT_EQ(*handle.app_data_dir(), std::filesystem::path("/tmp/somewhere"));
}

}  // namespace
}  // namespace morvat
