#include "commands/quoted_text.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace morvat {
namespace {

namespace fs = std::filesystem;

TEST(QuotedText, EscapesWhatWouldNotShow) {
    struct Case {
        const char* name;
        std::string text;
        std::string path_form;
    };
    // The length 9 keeps the embedded NUL; building the string from the literal alone would end it
    // there.
    const Case cases[] = {
        {"windows path", "C:\\Users\\ann\\seq.fa", R"("C:\\Users\\ann\\seq.fa")"},
        {"apostrophe and double quote", "o'hara \"x\"", R"("o\'hara \"x\"")"},
        {"short escapes", std::string("a\tb\rc\nd\0e", 9), R"("a\tb\rc\nd\0e")"},
        {"other controls", "\x01\x1f\x7f\xC2\x85", R"("\u{1}\u{1f}\u{7f}\u{85}")"},
        {"combining acute accent", "e\xCC\x81.fa", R"("e\u{301}.fa")"},
        {"format characters: zero width space, soft hyphen",
         "a\xE2\x80\x8B"
         "b\xC2\xAD",
         R"("a\u{200b}b\u{ad}")"},
        {"separators: no-break space, line separator",
         "a\xC2\xA0"
         "b\xE2\x80\xA8",
         R"("a\u{a0}b\u{2028}")"},
        {"private use and unassigned", "\xEE\x80\x80\xCD\xB8", R"("\u{e000}\u{378}")"},
        {"printable text stays", "s\xC3\xA9q \xE6\x97\xA5\xF0\x9F\x98\x80",
         "\"s\xC3\xA9q \xE6\x97\xA5\xF0\x9F\x98\x80\""},
        {"bytes that are not UTF-8", "a\xFF\x80", R"("a\xff\x80")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote_path(fs::path(c.text)), c.path_form);
    }
    // Reader messages use the same form but leave apostrophes alone.
    EXPECT_EQ(quote_text("o'hara\n"), R"("o'hara\n")");
}

}  // namespace
}  // namespace morvat
