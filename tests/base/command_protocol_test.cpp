#include <gtest/gtest.h>

#include "base/command_protocol.hpp"

namespace morvat {
namespace {

TEST(CommandNotFoundText, NamesTheBareCommandOfAServiceAndAnyOtherNameWhole) {
    const std::pair<const char*, const char*> cases[] = {
        {"no_such_command", "Command no_such_command not found"},
        {"plugin:window|theme", "Command theme not found"},
        {"plugin:sentry|", "Command  not found"},
        // Without a "|" there is no service's command to name: the name as sent.
        {"plugin:sentry", "Command plugin:sentry not found"},
        {"plugin_sentry|envelope", "Command plugin_sentry|envelope not found"},
    };
    for (const auto& [command, text] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(command_not_found_text(command), text);
    }
}

}  // namespace
}  // namespace morvat
