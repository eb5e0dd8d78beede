/*
 * Checks UTF-8 byte by byte against the well-formed ranges, and builds on that a validity test, a
 * lossy conversion and a prefix cut by code points. sequence_at is the one decoder the first two
 * share: a positive result means a whole character and a negative one an ill-formed run to skip.
 */
#include "store/utf8.hpp"

namespace morvat::utf8 {
namespace {

// Length of the well-formed sequence starting at `at`, or, for an ill-formed one, the negated
// length of its maximal ill-formed part (at least 1 byte).
long sequence_at(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // Leads C0 and C1 could only start overlong two-byte forms, so the two-byte range starts at
    // C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // For E0 a second byte below A0 would be overlong; ED capped at 9F keeps out the
        // surrogates U+D800 to U+DFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs 90 or above to avoid overlong forms; F4 capped at 8F stops at U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Bytes 80 to C1 and F5 to FF cannot start a character, so they form an ill-formed part of
        // one byte.
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A cut-off sequence counts as the lead plus the continuation bytes already accepted; for
        // example, a trailing E2 82 gives -2 and so one U+FFFD.
        if (at + i >= s.size()) return -static_cast<long>(i);
        unsigned char b = byte(at + i);
        bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) return -static_cast<long>(i);
    }
    return static_cast<long>(length);
}

}  // namespace

bool is_valid(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        long n = sequence_at(text, at);
        if (n < 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::string to_text_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        long n = sequence_at(bytes, at);
        if (n > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(n)));
            at += static_cast<std::size_t>(n);
        } else {
            out += "\xEF\xBF\xBD";
            at += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        // Each pass counts one lead byte and skips its continuation bytes. For "héllo" with count
        // 2 this yields "hé", which is 3 bytes; count 0 yields "".
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

}  // namespace morvat::utf8
