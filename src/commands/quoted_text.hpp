#pragma once

// The quoted forms used in diagnostics lines and error texts.
//
// Between double quotes: tab, carriage return, line feed and NUL as \t \r \n \0; a backslash
// before every backslash and double quote (and, for paths, apostrophe); characters that would not
// show (Unicode categories Cc, Cf, Co, Cn, Zl, Zp and Zs other than the space) and combining
// characters (Grapheme_Extend) as \u{hex}, lowercase without leading zeros; everything else as
// UTF-8. Character data comes from ICU.

#include <filesystem>
#include <string>
#include <string_view>

namespace morvat {

// A UTF-8 text quoted as above, apostrophes unchanged. Used for string values in the JSON
// reader's messages. Bytes that are not well-formed UTF-8 are written as \x followed by two
// lowercase hex digits.
std::string quote_text(std::string_view text);

// A path in the quoted path form: as quote_text, and apostrophes get a backslash too. On Linux a
// path is a byte string; bytes that are not well-formed UTF-8 are written as \xNN.
std::string quote_path(const std::filesystem::path& path);

}  // namespace morvat
