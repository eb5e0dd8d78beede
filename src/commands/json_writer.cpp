/*
 * Turns values into compact JSON text: format_json_double reshapes the shortest round-trip digits
 * from std::to_chars into plain or exponent notation, append_json_string escapes text, and
 * JsonWriter appends tokens to one string. The writer keeps a stack of comma flags, one per open
 * container, and a flag set by key so that the key's value gets no comma of its own. Every call
 * that starts a value or key goes through before_value, while the end calls only pop the stack, so
 * each end must follow its matching begin.
 */
#include "commands/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/utf8.hpp"

namespace morvat {

std::string format_json_double(double value) {
    if (!std::isfinite(value)) return "null";
    // Both zeros are answered here with their sign kept, so 0.0 gives "0.0" and -0.0 gives "-0.0".
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form, "d.ddde±x", split into digits and exponent.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    // atoi accepts the sign after the 'e', so "1.2345e+03" gives 3 and "1.5e-07" gives -7.
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    // The value is 0.digits * 10^point: point is where the decimal point falls in the digits.
    const int point = exponent + 1;

    // Whole values: 10 gives "1e+01", digits "1", point 2, so one zero is padded and ".0" added:
    // "10.0".
    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (-5 < point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Only bytes of 0x80 and above start multibyte sequences; a well-formed sequence is copied
        // whole, and a length of 0 replaces just this one byte, so resynchronising starts at the
        // next byte.
        if (c >= 0x80) {
            const std::size_t n = utf8::sequence_length(text.substr(i));
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

// Right after a key the key has already placed the comma, so the flag is only cleared; inside a
// container the first value turns the top flag on and later ones get a comma first; at top level
// nothing is written.
void JsonWriter::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (!m_needs_comma.empty()) {
        if (m_needs_comma.back()) m_out += ',';
        m_needs_comma.back() = true;
    }
}

// before_value places the new container as a value of its parent; the pushed false keeps a comma
// off its first member.
void JsonWriter::begin_object() {
    before_value();
    m_out += '{';
    m_needs_comma.push_back(false);
}

// pop_back on an empty stack is undefined, so this needs an open object from begin_object.
void JsonWriter::end_object() {
    m_out += '}';
    m_needs_comma.pop_back();
}

void JsonWriter::begin_array() {
    before_value();
    m_out += '[';
    m_needs_comma.push_back(false);
}

void JsonWriter::end_array() {
    m_out += ']';
    m_needs_comma.pop_back();
}

// The comma, if any, goes before the key; m_after_key then keeps before_value from adding another
// before the key's value.
void JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(m_out, name);
    m_out += ':';
    m_after_key = true;
}

void JsonWriter::null_value() {
    before_value();
    m_out += "null";
}

void JsonWriter::bool_value(bool value) {
    before_value();
    m_out += value ? "true" : "false";
}

void JsonWriter::int_value(std::int64_t value) {
    before_value();
    m_out += std::to_string(value);
}

void JsonWriter::uint_value(std::uint64_t value) {
    before_value();
    m_out += std::to_string(value);
}

void JsonWriter::double_value(double value) {
    before_value();
    m_out += format_json_double(value);
}

void JsonWriter::string_value(std::string_view value) {
    before_value();
    append_json_string(m_out, value);
}

}  // namespace morvat
