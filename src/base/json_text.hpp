#pragma once

// Reading JSON text written by another party (a page, an update server) so that its nesting can
// never exhaust the stack. The JSON library parses without recursion, but copying, comparing or
// writing a value recurses once per level: a 100,000-deep array in a 200 KB text would end the
// process long after parsing succeeded. Text is therefore measured before any value is built.
//
// Thread-safe; no state.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvat {

// The deepest nesting of arrays and objects accepted from outside. Far beyond what the pages,
// the crash-reporting page script or an update manifest write (under 20 levels), far below what
// a thread's stack can copy.
inline constexpr std::size_t json_nesting_limit = 128;

// The reason given for text nested deeper than `limit`: "JSON nested deeper than 128 levels".
std::string json_nesting_refusal(std::size_t limit = json_nesting_limit);

// True when `text` opens more than `limit` arrays or objects at once. One pass without
// recursion; brackets inside strings do not count. `text` need not be valid JSON: for any text
// the JSON library accepts, or any prefix of it that it reads before a syntax fault, the count is
// exactly the library's nesting. The library takes a NUL byte for the end of its input; the count
// reads the whole text, so deep text after a NUL is refused although the library would not read it.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = json_nesting_limit) noexcept;

// Parses `text` (UTF-8) as one JSON value. Text nested deeper than `limit` fails with
// json_nesting_refusal(limit) and builds no value. Text that is not JSON gives a discarded value
// (`is_discarded()`), as the library's parse without exceptions does, so callers keep their own
// wording for malformed input.
Result<nlohmann::json> read_json_text(std::string_view text,
                                      std::size_t limit = json_nesting_limit);
// The same, keeping the order of object keys.
Result<nlohmann::ordered_json> read_ordered_json_text(std::string_view text,
                                                      std::size_t limit = json_nesting_limit);

}  // namespace morvat
