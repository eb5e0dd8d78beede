#include "commands/json_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/json_text.hpp"
#include "base/utf8.hpp"

namespace morvat {
namespace {

// The same limit as every other reader of page text, so a page meets one rule.
constexpr int max_depth = static_cast<int>(json_nesting_limit);

// Elements reserved past those that have arrived, for an array that is still arriving: a file as
// large as the application is measured with (250 Mbp) is then read without being moved (moving
// it into fresh pages costs about a second at that size), and pages of the step that the array
// does not fill are never touched, so a step too large costs address space, not memory.
constexpr std::size_t flat_elements_step = std::size_t{256} << 20;

bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// Characters that may occur in a number; the grammar is checked once the number lies whole in
// the window.
bool is_number_char(char c) noexcept {
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

JsonReader::JsonReader(std::string_view text) noexcept
    : m_begin(text.data()), m_pos(text.data()), m_end(text.data() + text.size()) {}

JsonReader::JsonReader(TextSource& source)
    : m_begin(nullptr), m_pos(nullptr), m_end(nullptr), m_source(&source) {
    m_begin = m_pos = m_end = m_window.data();
}

void JsonReader::fail(std::string_view what) const {
    std::size_t line = m_lines_before + 1;
    std::size_t line_start = m_line_start;
    for (const char* p = m_begin; p < m_pos; ++p) {
        if (*p == '\n') {
            ++line;
            line_start = m_begin_offset + static_cast<std::size_t>(p - m_begin) + 1;
        }
    }
    const std::size_t offset = m_begin_offset + static_cast<std::size_t>(m_pos - m_begin);
    std::string message(what);
    message +=
        " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
    throw JsonSyntaxError(message);
}

bool JsonReader::more() {
    if (!may_continue()) return false;
    // Only the unread text is kept; the line count carries the position of what is dropped.
    const auto dropped = static_cast<std::size_t>(m_pos - m_begin);
    for (const char* p = m_begin; p < m_pos;) {
        const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(m_pos - p));
        if (feed == nullptr) break;
        p = static_cast<const char*>(feed) + 1;
        ++m_lines_before;
        m_line_start = m_begin_offset + static_cast<std::size_t>(p - m_begin);
    }
    m_begin_offset += dropped;
    m_window.erase(0, dropped);
    const std::size_t kept = m_window.size();
    bool grew = false;
    while (!grew) {
        if (!m_source->read(m_window)) {
            m_source_done = true;
            break;
        }
        grew = m_window.size() > kept;
    }
    m_begin = m_pos = m_window.data();
    m_end = m_begin + m_window.size();
    return grew;
}

bool JsonReader::ensure(std::size_t count) {
    while (static_cast<std::size_t>(m_end - m_pos) < count) {
        if (!more()) return false;
    }
    return true;
}

void JsonReader::skip_whitespace() {
    for (;;) {
        while (m_pos < m_end &&
               (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t')) {
            ++m_pos;
        }
        if (m_pos < m_end || !more()) return;
    }
}

char JsonReader::peek_value() {
    skip_whitespace();
    if (m_pos == m_end) fail("EOF while parsing a value");
    return *m_pos;
}

void JsonReader::enter() {
    if (++m_depth > max_depth) fail(json_nesting_refusal());
    ++m_pos;
}

JsonContainer JsonReader::begin_object() {
    if (peek_value() != '{') fail("expected `{`");
    enter();
    return {};
}

bool JsonReader::next_key(JsonContainer& object, std::string& key) {
    skip_whitespace();
    if (m_pos == m_end) fail("EOF while parsing an object");
    if (*m_pos == '}') {
        ++m_pos;
        leave();
        return false;
    }
    if (!object.first) {
        if (*m_pos != ',') fail("expected `,` or `}`");
        ++m_pos;
        skip_whitespace();
        if (m_pos == m_end) fail("EOF while parsing an object");
        if (*m_pos == '}') fail("trailing comma");
    }
    object.first = false;
    if (*m_pos != '"') fail("key must be a string");
    read_string(key);
    skip_whitespace();
    if (m_pos == m_end) fail("EOF while parsing an object");
    if (*m_pos != ':') fail("expected `:`");
    ++m_pos;
    return true;
}

JsonContainer JsonReader::begin_array() {
    if (peek_value() != '[') fail("expected `[`");
    enter();
    return {};
}

bool JsonReader::next_element(JsonContainer& array) {
    skip_whitespace();
    if (m_pos == m_end) fail("EOF while parsing a list");
    if (*m_pos == ']') {
        ++m_pos;
        leave();
        return false;
    }
    if (!array.first) {
        if (*m_pos != ',') fail("expected `,` or `]`");
        ++m_pos;
        skip_whitespace();
        if (m_pos == m_end) fail("EOF while parsing a list");
        if (*m_pos == ']') fail("trailing comma");
    }
    array.first = false;
    return true;
}

std::size_t JsonReader::count_flat_elements() const noexcept {
    const auto available = static_cast<std::size_t>(m_end - m_pos);
    const char* close = static_cast<const char*>(std::memchr(m_pos, ']', available));
    if (close == nullptr && may_continue()) {
        // The rest of the array is still on its way. Without a hint from the sender there is
        // room for what has arrived only, and the caller's container grows as usual: reserving
        // ahead for a sender that says nothing would cost every small request the step's address
        // space (and a sanitizer build its shadow), for an array that is mostly short. With a
        // hint there is room for what has arrived and a bounded step, which the hint may only
        // lower, so a wrong one costs nothing.
        const auto commas = static_cast<std::size_t>(std::count(m_pos, m_end, ','));
        const auto rest = m_source->remaining_at_most();
        if (!rest) return commas + 1;
        // The rest read at the density of what has arrived (one element per two characters at
        // the most): should it be denser, the container grows.
        const std::size_t per_element =
            std::max<std::size_t>(2, available / std::max<std::size_t>(commas, 1));
        return std::min(commas + 1 + flat_elements_step, commas + 1 + *rest / per_element + 1);
    }
    if (close == nullptr) close = m_end;
    return static_cast<std::size_t>(std::count(m_pos, close, ',')) + 1;
}

bool JsonReader::read_small_byte(std::uint8_t& value) {
    skip_whitespace();
    // Three digits and the character after them decide; fewer are there only at the text's end.
    ensure(4);
    const char* p = m_pos;
    unsigned v = 0;
    int digits = 0;
    while (p < m_end && digits < 4 && is_digit(*p)) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || digits == 4 || v > 255) return false;
    if (digits > 1 && *m_pos == '0') return false;  // leading zero: let the full reader refuse it
    if (p < m_end && (*p == '.' || *p == 'e' || *p == 'E')) return false;
    value = static_cast<std::uint8_t>(v);
    m_pos = p;
    return true;
}

void JsonReader::read_small_bytes(JsonContainer& array, std::vector<std::uint8_t>& out) {
    auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    const char* p = m_pos;
    for (;;) {
        // Everything up to a complete element is tentative: m_pos moves only past whole ones.
        const char* q = p;
        while (q < m_end && is_space(*q)) ++q;
        if (!array.first) {
            if (q == m_end || *q != ',') break;
            ++q;
            while (q < m_end && is_space(*q)) ++q;
        }
        if (q == m_end || !is_digit(*q)) break;
        unsigned v = static_cast<unsigned>(*q - '0');
        const char* digits = q++;
        if (v != 0) {
            while (q < m_end && is_digit(*q) && q - digits < 3)
                v = v * 10 + static_cast<unsigned>(*q++ - '0');
        }
        if (v > 255 || (q < m_end && (is_digit(*q) || *q == '.' || *q == 'e' || *q == 'E'))) break;
        // A number at the end of the window may go on in the next piece: next_element reads it.
        if (q == m_end && may_continue()) break;
        out.push_back(static_cast<std::uint8_t>(v));
        array.first = false;
        p = q;
    }
    m_pos = p;
}

void JsonReader::read_string(std::string& out) {
    out.clear();
    ++m_pos;  // opening quote
    for (;;) {
        const char* run = m_pos;
        while (m_pos < m_end) {
            const auto c = static_cast<unsigned char>(*m_pos);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++m_pos;
        }
        out.append(run, m_pos);
        if (m_pos == m_end) {
            if (more()) continue;
            fail("EOF while parsing a string");
        }
        const auto c = static_cast<unsigned char>(*m_pos);
        if (c == '"') {
            ++m_pos;
            return;
        }
        if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            ensure(4);
            const std::size_t n = utf8::sequence_length(
                std::string_view(m_pos, static_cast<std::size_t>(m_end - m_pos)));
            if (n == 0) fail("invalid UTF-8 in string");
            out.append(m_pos, n);
            m_pos += n;
            continue;
        }
        // Backslash escape.
        ++m_pos;
        if (m_pos == m_end && !more()) fail("EOF while parsing a string");
        const char e = *m_pos++;
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto hex4 = [&]() -> char32_t {
                    if (!ensure(4)) fail("unexpected end of hex escape");
                    char32_t v = 0;
                    for (int i = 0; i < 4; ++i) {
                        const char h = *m_pos++;
                        v <<= 4;
                        if (h >= '0' && h <= '9')
                            v |= static_cast<char32_t>(h - '0');
                        else if (h >= 'a' && h <= 'f')
                            v |= static_cast<char32_t>(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F')
                            v |= static_cast<char32_t>(h - 'A' + 10);
                        else
                            fail("invalid escape");
                    }
                    return v;
                };
                char32_t cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (!ensure(2) || m_pos[0] != '\\' || m_pos[1] != 'u') {
                        fail("unexpected end of hex escape");
                    }
                    m_pos += 2;
                    const char32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                --m_pos;
                fail("invalid escape");
        }
    }
}

JsonNumber JsonReader::read_number() {
    // The number must lie whole in the window, followed by the character after it (or the end).
    for (;;) {
        const char* q = m_pos;
        while (q < m_end && is_number_char(*q)) ++q;
        if (q < m_end || !ensure(2 * static_cast<std::size_t>(q - m_pos) + 1)) break;
    }
    JsonNumber number;
    const char* start = m_pos;
    if (*m_pos == '-') {
        number.negative = true;
        ++m_pos;
    }
    if (m_pos == m_end || !is_digit(*m_pos)) fail("invalid number");
    number.is_integer = true;
    number.magnitude_fits = true;
    if (*m_pos == '0') {
        ++m_pos;
        if (m_pos < m_end && is_digit(*m_pos)) fail("invalid number");
    } else {
        while (m_pos < m_end && is_digit(*m_pos)) {
            const auto d = static_cast<std::uint64_t>(*m_pos - '0');
            if (number.magnitude > (UINT64_MAX - d) / 10)
                number.magnitude_fits = false;
            else
                number.magnitude = number.magnitude * 10 + d;
            ++m_pos;
        }
    }
    if (m_pos < m_end && *m_pos == '.') {
        number.is_integer = false;
        ++m_pos;
        if (m_pos == m_end || !is_digit(*m_pos)) fail("invalid number");
        while (m_pos < m_end && is_digit(*m_pos)) ++m_pos;
    }
    if (m_pos < m_end && (*m_pos == 'e' || *m_pos == 'E')) {
        number.is_integer = false;
        ++m_pos;
        if (m_pos < m_end && (*m_pos == '+' || *m_pos == '-')) ++m_pos;
        if (m_pos == m_end || !is_digit(*m_pos)) fail("invalid number");
        while (m_pos < m_end && is_digit(*m_pos)) ++m_pos;
    }
    if (!number.is_integer) number.magnitude_fits = false;
    number.literal = std::string_view(start, static_cast<std::size_t>(m_pos - start));

    if (number.is_integer && number.magnitude_fits) {
        number.value = static_cast<double>(number.magnitude);
        if (number.negative) number.value = -number.value;
        return number;
    }
    const auto [ptr, ec] = std::from_chars(start, m_pos, number.value);
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero (or the nearest subnormal); overflow has no double at all.
        std::string copy(number.literal);
        errno = 0;
        number.value = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(number.value)) {
            m_pos = start;
            fail("number out of range");
        }
    } else if (ec != std::errc() || ptr != m_pos) {
        m_pos = start;
        fail("invalid number");
    }
    return number;
}

void JsonReader::expect_literal(std::string_view word) {
    if (!ensure(word.size()) || std::string_view(m_pos, word.size()) != word) {
        fail("expected value");
    }
    m_pos += word.size();
}

JsonToken JsonReader::read_token() {
    JsonToken token;
    switch (peek_value()) {
        case '{':
            token.kind = JsonKind::object;
            skip_value();
            break;
        case '[':
            token.kind = JsonKind::array;
            skip_value();
            break;
        case '"':
            token.kind = JsonKind::string;
            read_string(token.text);
            break;
        case 't':
            expect_literal("true");
            token.kind = JsonKind::boolean;
            token.boolean = true;
            break;
        case 'f':
            expect_literal("false");
            token.kind = JsonKind::boolean;
            break;
        case 'n':
            expect_literal("null");
            token.kind = JsonKind::null;
            break;
        default:
            if (*m_pos != '-' && !is_digit(*m_pos)) fail("expected value");
            token.kind = JsonKind::number;
            token.number = read_number();
            break;
    }
    return token;
}

void JsonReader::skip_value() {
    const char c = peek_value();
    if (c == '{') {
        JsonContainer object = begin_object();
        std::string key;
        while (next_key(object, key)) skip_value();
    } else if (c == '[') {
        JsonContainer array = begin_array();
        std::uint8_t byte;
        while (next_element(array)) {
            if (!read_small_byte(byte)) skip_value();
        }
    } else {
        (void)read_token();
    }
}

void JsonReader::finish() {
    skip_whitespace();
    if (m_pos != m_end) fail("trailing characters");
}

}  // namespace morvat
