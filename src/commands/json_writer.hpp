#pragma once

// Compact JSON text for command answers: no whitespace between tokens, keys in the order they are
// written, integers as plain decimals, floats in their shortest round-trip form.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvat {

// The shortest decimal text that reads back to `value`. A whole value keeps a zero fraction
// (10 -> "10.0"); magnitudes of 1e16 and above or below 1e-5 use an exponent ("1e16",
// "1.5e-7"). NaN and the infinities have no JSON form: "null".
std::string format_json_double(double value);

// Appends `text` as a JSON string with standard escaping. Bytes that are not well-formed UTF-8
// are written as U+FFFD, so the answer is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Builds one JSON text. Commas are placed by the writer; the caller keeps the nesting balanced.
class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null_value();
    void bool_value(bool value);
    void int_value(std::int64_t value);
    void uint_value(std::uint64_t value);
    void double_value(double value);
    void string_value(std::string_view value);

    const std::string& text() const& noexcept { return m_out; }
    std::string text() && noexcept { return std::move(m_out); }

private:
    void before_value();

    std::string m_out;
    std::vector<bool> m_needs_comma;  // one entry per open container
    bool m_after_key = false;
};

}  // namespace morvat
