#pragma once

// Extraction of a command's integer arguments from the raw JSON text of its argument object,
// whole or as it arrives.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/command_protocol.hpp"
#include "base/result.hpp"

namespace morvat {

// The signed 64-bit integers under `keys`, in that order. Each must be a JSON integer from
// -9223372036854775808 to 9223372036854775807 (no fraction, no exponent). The first key that is
// missing or holds anything else fails the whole extraction with the invalid-arguments text
// naming that key and `command`; keys after it are not looked at. A key written twice counts with
// its last value.
Result<std::vector<std::int64_t>> extract_int64_arguments(
    std::string_view command, std::string_view args_json,
    std::initializer_list<std::string_view> keys);
// The same, reading the argument text from `args_json` as it arrives (on the calling thread).
Result<std::vector<std::int64_t>> extract_int64_arguments(
    std::string_view command, TextSource& args_json, std::initializer_list<std::string_view> keys);

}  // namespace morvat
