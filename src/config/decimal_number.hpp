#pragma once

// The one reading of unsigned decimal numbers shared by the version and address parsers.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace morvat {

// Reads a whole text of ASCII digits without a leading zero ("0" itself is fine). The error names
// `what` ("invalid <what> number \"<text>\"").
Result<std::uint64_t> parse_decimal_number(std::string_view text, std::string_view what);

}  // namespace morvat
