#pragma once

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string_view>

namespace morvat {

// Length of the well-formed sequence starting at text[0] (1 to 4), or 0 when text[0] does not
// start one (a stray continuation byte, a truncated or overlong sequence, a surrogate).
std::size_t utf8_sequence_length(std::string_view text) noexcept;

// Decodes the well-formed sequence of `length` bytes at text[0] (as reported above).
char32_t utf8_decode(std::string_view text, std::size_t length) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace morvat
