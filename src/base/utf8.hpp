#pragma once

// The one UTF-8 decoder of the program: strict UTF-8 (RFC 3629), so no overlong forms, no
// surrogates and nothing above U+10FFFF. Pure functions: any thread, nothing kept.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvat::utf8 {

// True for a byte that continues a character (10xxxxxx).
constexpr bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Length of the well-formed character starting at text[0] (1 to 4), or 0 when text[0] starts
// none (a stray continuation byte, a truncated or overlong sequence, a surrogate, a value past
// U+10FFFF) or `text` is empty.
std::size_t sequence_length(std::string_view text) noexcept;

// The code point of the well-formed character of `length` bytes at text[0], as sequence_length
// reported it.
char32_t decode(std::string_view text, std::size_t length) noexcept;

// The length of the longest well-formed prefix of `text`: text.size() for valid UTF-8, otherwise
// the offset of the first byte that is not part of a well-formed character.
std::size_t valid_prefix_length(std::string_view text) noexcept;

bool is_valid(std::string_view text) noexcept;

// `bytes` as UTF-8 text: every maximal ill-formed part (the longest start of a character that
// could still have become well-formed, or one byte) becomes one U+FFFD.
std::string to_text_lossy(std::string_view bytes);

// The leading part of valid UTF-8 `text` holding at most `count` code points.
std::string_view first_code_points(std::string_view text, std::size_t count) noexcept;

}  // namespace morvat::utf8
