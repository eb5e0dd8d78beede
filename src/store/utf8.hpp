#pragma once

// UTF-8 checks for the texts that cross the database boundary. Internal to the store.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvat::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid(std::string_view text);

// `bytes` as UTF-8 text: every maximal ill-formed part becomes one U+FFFD.
std::string to_text_lossy(std::string_view bytes);

// The leading part of valid UTF-8 `text` holding at most `count` code points.
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace morvat::utf8
