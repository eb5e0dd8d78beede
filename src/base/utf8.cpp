/*
 * Checks UTF-8 against the well-formed byte ranges, which exclude overlongs, surrogates and values
 * past U+10FFFF. next_piece classifies what starts at one position, and the validating and lossy
 * functions walk the text with it; first_code_points only counts lead bytes.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace morvat::utf8 {
namespace {

// What starts at text[0]: a well-formed character of `length` bytes, or (not `valid`) an
// ill-formed part of `length` bytes, the longest one that could still have started a character.
struct Piece {
    std::size_t length;
    bool valid;
};

// `text` must not be empty: byte(0) is read unchecked; every caller passes at least one byte.
Piece next_piece(std::string_view text) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 A0 80 is U+0800, the smallest three-byte value; E0 9F BF would be U+07FF, overlong,
        // so the second byte's floor rises to A0.
        if (lead == 0xE0) low = 0xA0;   // overlong below
        if (lead == 0xED) high = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A sequence cut off by the end reports the bytes it has: "\xE2\x82" at the end gives {2,
        // false}.
        if (i >= text.size()) return {i, false};
        const unsigned char b = byte(i);
        const bool fits = i == 1 ? (b >= low && b <= high) : is_continuation(b);
        if (!fits) return {i, false};
    }
    return {length, true};
}

}  // namespace

std::size_t sequence_length(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const Piece piece = next_piece(text);
    return piece.valid ? piece.length : 0;
}

// Trusts `length` to be sequence_length's answer for the same text. It keeps the lead's payload
// bits and six bits per continuation byte: E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C = 0x20AC.
char32_t decode(std::string_view text, std::size_t length) noexcept {
    auto byte = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
    };
    switch (length) {
        case 1:
            return byte(0);
        case 2:
            return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        case 4:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
        default:
            return 0xFFFD;
    }
}

std::size_t valid_prefix_length(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII are the common case (sequences, FASTA files): eight bytes at a time.
        while (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // A high bit anywhere in the word marks a non-ASCII byte; which byte does not matter,
            // since the byte loop below finds it.
            if (word & 0x8080808080808080) break;
            i += 8;
        }
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
        if (i == text.size()) break;
        const Piece piece = next_piece(text.substr(i));
        if (!piece.valid) return i;
        i += piece.length;
    }
    return text.size();
}

bool is_valid(std::string_view text) noexcept { return valid_prefix_length(text) == text.size(); }

std::string to_text_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Piece piece = next_piece(bytes.substr(at));
        if (piece.valid) {
            out.append(bytes.substr(at, piece.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        // An ill-formed part is at least one byte and is skipped whole, so the loop always
        // advances: "\xE2\x82A" gives one U+FFFD, then "A".
        at += piece.length;
    }
    return out;
}

// A code point is one byte plus the continuation bytes after it, unchecked, so the cut never
// splits a character; a count of 0 gives an empty view.
std::string_view first_code_points(std::string_view text, std::size_t count) noexcept {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && is_continuation(static_cast<unsigned char>(text[at]))) ++at;
    }
    return text.substr(0, at);
}

}  // namespace morvat::utf8
