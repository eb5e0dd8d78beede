#include "base/json_text.hpp"

namespace morvat {
namespace {

template <class Json>
Result<Json> read_limited(std::string_view text, std::size_t limit) {
    if (json_nesting_exceeds(text, limit)) return make_error(json_nesting_refusal(limit));
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace

std::string json_nesting_refusal(std::size_t limit) {
    return "JSON nested deeper than " + std::to_string(limit) + " levels";
}

bool json_nesting_exceeds(std::string_view text, std::size_t limit) noexcept {
    std::size_t depth = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char c = *p++;
        if (c == '"') {
            // Skip the string. An escape hides the character after the backslash, which is all
            // that matters here: "\u" escapes carry only hex digits.
            while (p != end) {
                const char s = *p++;
                if (s == '"') break;
                if (s == '\\' && p != end) ++p;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer is a syntax fault the parser stops at; it cannot deepen anything.
            --depth;
        }
    }
    return false;
}

Result<nlohmann::json> read_json_text(std::string_view text, std::size_t limit) {
    return read_limited<nlohmann::json>(text, limit);
}

Result<nlohmann::ordered_json> read_ordered_json_text(std::string_view text, std::size_t limit) {
    return read_limited<nlohmann::ordered_json>(text, limit);
}

}  // namespace morvat
