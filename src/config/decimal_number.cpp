/*
 * Reads a whole text of decimal digits as a 64-bit value; every text it rejects gives the same
 * error, naming `what`.
 */
#include "config/decimal_number.hpp"

#include <charconv>
#include <string>

namespace morvat {

Result<std::uint64_t> parse_decimal_number(std::string_view text, std::string_view what) {
    std::uint64_t value = 0;
    if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return make_error("invalid " + std::string(what) + " number \"" + std::string(text) + "\"");
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Values past 2^64 - 1, a sign, and trailing characters such as "12a" all fail here.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return make_error("invalid " + std::string(what) + " number \"" + std::string(text) + "\"");
    }
    return value;
}

}  // namespace morvat
