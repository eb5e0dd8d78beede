/*
 * Death tests for stop_process, each run in a child process so the exit can be observed. Each test
 * checks that the child exits with stop_exit_code and that its whole standard error matches the
 * pattern. The last test also checks that a registered hook runs after the line is written and
 * before the process ends.
 */
#include "base/stop.hpp"

#include <cstdio>

#include <gtest/gtest.h>

namespace morvat {
namespace {

TEST(StopProcessDeathTest, WritesMessageAndDescriptionAndExits101) {
    // The anchored pattern allows the message, a colon and a space, the description and one
    // newline, and nothing else on standard error.
    EXPECT_EXIT(stop_process("Failed to initialize the database", "disk I/O error"),
                testing::ExitedWithCode(stop_exit_code),
                "^Failed to initialize the database: disk I/O error\n$");
}

TEST(StopProcessDeathTest, MessageAloneWhenThereIsNoDescription) {
    EXPECT_EXIT(stop_process("unable to create thread with 8MiB stack"),
                testing::ExitedWithCode(stop_exit_code),
                "^unable to create thread with 8MiB stack\n$");
}

TEST(StopProcessDeathTest, HookSeesTheLineBeforeTheProcessEnds) {
    EXPECT_EXIT(
        {
            set_stop_hook([](std::string_view line) {
                // %.*s prints exactly line.size() bytes because a string_view need not end in a
                // null; the angle brackets show that the hook receives the line without its
                // newline.
                std::fprintf(stderr, "hook<%.*s>\n", static_cast<int>(line.size()), line.data());
            });
            stop_process("Failed to commit", "database is locked");
        },
        testing::ExitedWithCode(stop_exit_code),
        "Failed to commit: database is locked\nhook<Failed to commit: database is locked>\n");
}

}  // namespace
}  // namespace morvat
