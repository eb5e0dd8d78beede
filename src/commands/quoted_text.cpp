#include "commands/quoted_text.hpp"

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace morvat {
namespace {

bool shows_unescaped(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return false;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        case U_SPACE_SEPARATOR:
            return cp == U' ';
        default:
            return true;
    }
}

// Digits are gathered least significant first and then written in reverse; the do-while makes 0
// give "0", and 16 places cover 64 bits.
void append_hex(std::string& out, unsigned long value) {
    static constexpr char digits[] = "0123456789abcdef";
    char buffer[16];
    int n = 0;
    do {
        buffer[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) out += buffer[--n];
}

std::string quote(std::string_view text, bool escape_apostrophe) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = utf8::sequence_length(text.substr(i));
        // A byte that starts no well-formed sequence is written alone as \x with two hex digits,
        // e.g. 0xff as "\xff", and the walk resumes at the next byte.
        if (n == 0) {
            out += "\\x";
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte < 0x10) out += '0';
            append_hex(out, byte);
            ++i;
            continue;
        }
        const char32_t cp = utf8::decode(text.substr(i), n);
        switch (cp) {
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\'':
                out += escape_apostrophe ? "\\'" : "'";
                break;
            default:
                if (shows_unescaped(cp)) {
                    out.append(text.substr(i, n));
                } else {
                    out += "\\u{";
                    append_hex(out, cp);
                    out += '}';
                }
        }
        i += n;
    }
    out += '"';
    return out;
}

}  // namespace

std::string quote_text(std::string_view text) { return quote(text, false); }

// path.native() is passed on as it is, so a POSIX path's bytes are quoted with no conversion.
std::string quote_path(const std::filesystem::path& path) { return quote(path.native(), true); }

}  // namespace morvat
