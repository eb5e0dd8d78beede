/*
 * Table-driven tests of the utf8 helpers: the validity check, the valid prefix length, lossy
 * repair, single-character length and decoding, and taking a prefix by code points. Each table row
 * goes through every related function, so the functions must agree with one another on every case
 * as well as match the expected values.
 */
#include "base/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace morvat {
namespace {

// The three-byte form of U+FFFD; every expected repair is built by concatenating it with the plain
// parts.
constexpr const char* fffd = "\xEF\xBF\xBD";

// Well-formed and ill-formed byte sequences, with the text each becomes when written as text:
// one U+FFFD per maximal ill-formed part.
TEST(Utf8, ChecksAndRepairsByteSequences) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
        std::string repaired;
    } cases[] = {
        // valid
        {"empty", "", true, ""},
        {"ascii and two-byte", "A\xC3\xA9", true, "A\xC3\xA9"},
        {"four-byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        // invalid
        {"stray continuation", "a\x80z", false, std::string("a") + fffd + "z"},
        {"overlong slash", "\xC0\xAF", false, std::string(fffd) + fffd},
        {"overlong three-byte", "\xE0\x80\xAF", false, std::string(fffd) + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", false, std::string(fffd) + fffd + fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, std::string(fffd) + fffd + fffd + fffd},
        {"truncated at the end", "x\xE2\x82", false, std::string("x") + fffd},
        {"truncated before ascii",
         "\xE2\x82"
         "A",
         false, std::string(fffd) + "A"},
        {"latin-1 byte", "r\xE9sum\xC3\xA9", false, std::string("r") + fffd + "sum\xC3\xA9"},
        {"0xFF", "\xFF", false, fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8::is_valid(c.bytes), c.valid);
        // The prefix length equals the full size exactly when is_valid says true, so the two
        // functions cannot disagree on any row.
        EXPECT_EQ(utf8::valid_prefix_length(c.bytes) == c.bytes.size(), c.valid);
        EXPECT_EQ(utf8::to_text_lossy(c.bytes), c.repaired);
        // Repair must be complete: whatever the input, the lossy output passes the validity check.
        EXPECT_TRUE(utf8::is_valid(utf8::to_text_lossy(c.bytes)));
    }
}

// One character at a time, as the JSON reader and writer and the quoted forms walk a text.
TEST(Utf8, ReadsOneCharacter) {
    const struct {
        std::string text;
        std::size_t length;  // 0: no well-formed character starts here
        char32_t code_point;
    } cases[] = {
        {"A tail", 1, U'A'},
        {"\xC3\xA9", 2, U'\u00E9'},
        {"\xE2\x82\xAC!", 3, U'\u20AC'},
        {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
        {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
        {"", 0, 0},
        {"\x80", 0, 0},
        {"\xC0\x80", 0, 0},
        {"\xED\xA0\x80", 0, 0},
        {"\xE2\x82", 0, 0},
        {"\xF8\x88\x80\x80\x80", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // ASSERT rather than EXPECT, so a wrong length stops the test instead of letting decode
        // run with it.
        ASSERT_EQ(utf8::sequence_length(c.text), c.length);
        if (c.length > 0) {
            // decode is only given a length that sequence_length accepted; a length of 0 means
            // there is no character to decode.
            EXPECT_EQ(utf8::decode(c.text, c.length), c.code_point);
        }
    }
}

// The offset the scan tool reports for a file that is not UTF-8.
TEST(Utf8, ValidPrefixEndsAtTheFirstBadByte) {
    // The bytes before the bad one are '>', 'x', a newline and four letters, 7 in all.
    EXPECT_EQ(utf8::valid_prefix_length(">x\nACGT\xFF\n"), 7u);
    // A complete two-byte character passes, and the trailing lone byte stops the prefix at 2.
    EXPECT_EQ(utf8::valid_prefix_length("\xC3\xA9\xC3"), 2u);
    // A sequence cut off at the end is excluded, so only the 100 letters count.
    EXPECT_EQ(utf8::valid_prefix_length(std::string(100, 'G') + "\xE2\x82"), 100u);
    // Two ASCII bytes plus one four-byte character, so all 6 bytes are valid.
    EXPECT_EQ(utf8::valid_prefix_length("GG\xF0\x9F\x98\x80"), 6u);
}

TEST(Utf8, FirstCodePointsCountsCharactersNotBytes) {
    EXPECT_EQ(utf8::first_code_points("GGGGAGGGGA", 8), "GGGGAGGG");
    EXPECT_EQ(utf8::first_code_points("GGA", 8), "GGA");
    EXPECT_EQ(utf8::first_code_points("", 8), "");
    // With a count of 2, the two-byte and four-byte characters are kept whole (6 bytes) and the
    // 'z' is dropped.
    EXPECT_EQ(utf8::first_code_points("\xC4\x9E\xF0\x9F\x98\x80z", 2), "\xC4\x9E\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8::first_code_points("abc", 0), "");
}

}  // namespace
}  // namespace morvat
