#include "engine/hairpin.hpp"

#include <string>

#include <gtest/gtest.h>

namespace morvat {
namespace {

struct HairpinCase {
    const char* name;
    std::string text;
    bool expected;
};

void expect_cases(const std::initializer_list<HairpinCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.text);
        EXPECT_EQ(has_hairpin(c.text), c.expected);
    }
}

// Stem, loop of the stem's length, pairing stem; the length limit and the one-mismatch allowance.
TEST(HasHairpin, FindsStemLoopStem) {
    expect_cases({
        {"20 characters, perfect stems", "ACGTACTTTTTTGTACGTAA", true},
        {"its first 19 characters", "ACGTACTTTTTTGTACGTA", false},
        {"one unpaired position", "ACGTACTTTTTTGTACGAAA", true},
        {"two unpaired positions", "ACGTACTTTTTTGTACCAAA", false},
        {"loop content is never looked at", "ACGTACNNNNNNGTACGTAA", true},
        {"N in a stem is one unpaired position", "ACGTANTTTTTTGTACGTAA", true},
        {"two N in a stem", "ACGTNNTTTTTTGTACGTAA", false},
        {"loop one shorter than the stem", "ACGTACTTTTTGTACGTAAA", false},
        {"G pairs with C", "GGGGGGAAAAAACCCCCCGG", true},
        {"G does not pair with U", "GGGGGGAAAAAAUUUUUUAA", false},
        {"G does not pair with T", "GGGGGGAAAAAATTTTTTAA", false},
        {"twenty A", std::string(20, 'A'), false},
        {"empty", "", false},
    });
}

// Only a 7- or only an 8-character stem fits; shorter stems tried first must not hide them.
TEST(HasHairpin, TriesStemsOfSevenAndEight) {
    expect_cases({
        {"stem of 7 only", "ACCAGTGNNNNNNNCACTGGT", true},
        {"stem of 8 with one mismatch only", "TGGCCTCGGATTGTGGCGCGGCCA", true},
        {"the stem of 8 one character short", "TGGCCTCGGATTGTGGCGCGGCC", false},
    });
}

// Lower case and U fold onto the upper-case DNA letters; nothing else folds.
TEST(HasHairpin, FoldsCaseAndReadsUAsT) {
    expect_cases({
        {"lower case with u", "acguacuuuuuuguacguaa", true},
        {"mixed case", "AcGtAcTTTTTTgTaCgTaA", true},
        {"a letter pairs never with itself", "AAAAAATTTTTTAAAAAATT", false},
    });
}

// Lengths and positions count characters, not bytes; a non-ASCII character pairs with nothing.
TEST(HasHairpin, CountsCharactersNotBytes) {
    expect_cases({
        {"19 characters in 20 bytes", "ACGTACTTTTTTGTACGT\xC3\xA9", false},
        {"two-byte character inside the loop", "ACGTACTT\xC3\xA9TTTGTACGTAA", true},
        {"two-byte character as the one unpaired position", "ACGTA\xC3\xA9TTTTTTGTACGTAA", true},
        {"four-byte character inside the loop", "ACGTACTT\xF0\x9F\x98\x80TTTGTACGTAA", true},
        {"broken bytes count one each and pair with nothing", "ACGTA\xC3TTTTTTGTACGTAA", true},
        {"two broken bytes in a stem", "ACGT\x80\x80TTTTTTGTACGTAA", false},
        // Bytes shaped like a character but not well-formed count one each: 20 characters.
        {"overlong form after 18 characters", "ACGTACTTTTTTGTACGT\xC0\x80", true},
        {"surrogate after 18 characters", "ACGTACTTTTTTGTACGT\xED\xA0\x80", true},
    });
}

}  // namespace
}  // namespace morvat
