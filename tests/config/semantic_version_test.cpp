#include <gtest/gtest.h>

#include "config/semantic_version.hpp"

namespace morvat {
namespace {

TEST(SemanticVersion, ParsesAndWritesBack) {
    struct VersionCase {
        const char* text;
        bool ok;
        const char* round_trip;
    };
    const VersionCase versions[] = {
        {"0.5.9", true, "0.5.9"}, {"10.20.30-rc.1+build.5", true, "10.20.30-rc.1+build.5"},
        {"1.2", false, ""},       {"1.2.3.4", false, ""},
        {"01.2.3", false, ""},    {"1.2.x", false, ""},
        {"1.2.3-", false, ""},    {"", false, ""},
    };
    for (const VersionCase& c : versions) {
        SCOPED_TRACE(c.text);
        auto version = parse_semantic_version(c.text);
        ASSERT_EQ(version.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(version->to_string(), c.round_trip);
        }
    }
}

}  // namespace
}  // namespace morvat
