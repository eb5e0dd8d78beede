/*
 * Checks semantic-version parsing and ordering against fixed tables of strings. The first test
 * runs each valid string through parse_semantic_version and requires to_string to give back the
 * same text. It then requires every malformed string to be rejected. The second test walks an
 * ascending list pair by pair and checks both comparison directions, and it also checks that build
 * metadata leaves equality unchanged.
 */
#include "config/semantic_version.hpp"

#include <gtest/gtest.h>

namespace morvat {
namespace {

TEST(SemanticVersion, ParsesValidVersionsAndRejectsTheRest) {
    // valid: the core, pre-releases and build metadata, each written back as given
    const char* valid[] = {"0.5.9",
                           "1.0.0",
                           "10.20.30",
                           "1.0.0-alpha",
                           "1.0.0-alpha.1",
                           "1.0.0-0.3.7",
                           "1.0.0-x-y-z.--",
                           "1.0.0+20130313144700",
                           "1.0.0-beta+exp.sha.5114f85",
                           "10.20.30-rc.1+build.5",
                           "18446744073709551615.0.0"};
    for (const char* text : valid) {
        SCOPED_TRACE(text);
        auto v = parse_semantic_version(text);
        // ASSERT ends the whole test at the first failing string. SCOPED_TRACE names that string,
        // and error() gives the parser's reason.
        ASSERT_TRUE(v.ok()) << v.error();
        // A round trip: a parsed version prints exactly its input, so pre-release and build
        // identifiers keep their dots and hyphens. The largest value that fits in 64 bits, the
        // last entry, survives, while one more than it is among the invalid strings.
        EXPECT_EQ(v->to_string(), text);
    }
    // invalid: wrong shape, leading zeros, empty identifiers, overflow, a leading "v"
    const char* invalid[] = {
        "",       "1",      "1.2",      "1.2.3.4",    "01.2.3", "1.02.3",
        "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a_b",
        "v1.2.3", "1.2.x",  " 1.2.3",   "1.2.3 ",     "-1.2.3", "18446744073709551616.0.0"};
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_semantic_version(text).ok());
    }
}

TEST(SemanticVersion, OrdersByPrecedence) {
    // Each version is lower than the next one.
    const char* ascending[] = {"0.5.8",      "0.5.9-alpha",  "0.5.9-alpha.1", "0.5.9-alpha.beta",
                               "0.5.9-beta", "0.5.9-beta.2", "0.5.9-beta.11", "0.5.9-rc.1",
                               "0.5.9",      "0.5.10",       "0.6.0",         "1.0.0",
                               "2.0.0",      "10.0.0"};
    // Neighbouring pairs show the rules. beta.2 before beta.11 means numeric identifiers compare
    // as numbers. alpha before alpha.1 means a shorter identifier list ranks lower when the rest
    // match. alpha.1 before alpha.beta means numbers rank below letters. rc.1 before 0.5.9 means a
    // pre-release ranks below its release.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        auto lower = parse_semantic_version(ascending[i]);
        auto higher = parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(lower.ok() && higher.ok());
        EXPECT_LT(*lower, *higher);
        // Both operators are checked, so a mismatch between operator< and operator> shows up.
        EXPECT_GT(*higher, *lower);
    }
    // Build metadata does not make a version newer.
    EXPECT_EQ(*parse_semantic_version("0.5.9+build.7"), *parse_semantic_version("0.5.9"));
}

}  // namespace
}  // namespace morvat
