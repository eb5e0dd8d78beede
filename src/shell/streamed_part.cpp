/*
 * Turns the query of a part's address into a StreamedPart by splitting it at '&' and then at the
 * first '=', checking the token and the decimal values and skipping keys it does not know. An
 * empty query, or one that names no token, gives a default StreamedPart: the whole body in one
 * request.
 */
#include "shell/streamed_part.hpp"

#include <algorithm>
#include <charconv>

namespace morvat {
namespace {

bool valid_token(std::string_view token) {
    // An empty value fails here, so both "upload" and "upload=" are refused.
    if (token.empty() || token.size() > 64) return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_' || c == '-';
    });
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    // from_chars takes no sign or spaces and reports values above 2^64-1 as out of range; the end
    // check refuses trailing text, e.g. "12x".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<StreamedPart> parse_streamed_part(std::string_view query) {
    StreamedPart part;
    if (query.empty()) return part;
    bool has_index = false;
    // The default is true, so it is reset: only a "last" key marks the final part, whatever its
    // value, even "last=0".
    part.last = false;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        // With no '&' left the item is the rest of the query and the loop ends; "a&&b" yields an
        // empty item, which is skipped like any unknown key.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (key == "upload") {
            // A repeated key is checked again and its later value wins.
            if (!valid_token(value)) return std::nullopt;
            part.upload = std::string(value);
        } else if (key == "part") {
            const auto index = decimal(value);
            if (!index) return std::nullopt;
            part.index = *index;
            has_index = true;
        } else if (key == "length") {
            const auto length = decimal(value);
            if (!length) return std::nullopt;
            part.length = *length;
        } else if (key == "last") {
            part.last = true;
        }
        // Other keys are not ours to judge (a cache-buster, say): skipped.
    }
    if (part.upload.empty()) {
        // No upload named: the whole body, whatever else the query says.
        if (has_index) return std::nullopt;
        // A fresh StreamedPart is returned, dropping any length or last read above:
        // "length=10&last" is a whole body with no length.
        return StreamedPart{};
    }
    // A token without a part number is refused.
    if (!has_index) return std::nullopt;
    return part;
}

}  // namespace morvat
