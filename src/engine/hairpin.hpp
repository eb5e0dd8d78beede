#pragma once

// The hairpin test a search runs on some of its hits.

#include <string_view>

namespace morvat {

// True when `window_text` holds a stem of 6, 7 or 8 characters, directly followed by a loop of the
// same length, directly followed by a second stem that pairs with the first read backwards
// (A-T, C-G, G-C, T-A after upper-casing ASCII letters and reading U as T) in all but at most one
// position. The loop's characters are never looked at.
//
// `window_text` is UTF-8; lengths and positions count characters (code points), and a character
// outside ASCII pairs with nothing. A byte that is not part of a well-formed UTF-8 character counts
// as one character that pairs with nothing. Texts under 20 characters never hold a hairpin.
// Pure: any thread, no state, nothing allocated for ASCII text.
bool has_hairpin(std::string_view window_text);

}  // namespace morvat
