/*
 * Tests both directions of the JSON text layer. format_json_double and JsonWriter must produce
 * exact compact text, and JsonReader must refuse malformed input with positioned messages, cap
 * nesting and decode strings and numbers. Number formatting is checked against a table and, for
 * finite values, by reading the text back with strtod, so every output must round-trip exactly.
 * Reader tests go through syntax_error_of, which maps success to an empty string.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "commands/json_reader.hpp"
#include "commands/json_writer.hpp"

namespace morvat {
namespace {

// Answer numbers: shortest round-trip text, ".0" on whole values, exponents outside 1e-5..1e16.
TEST(FormatJsonDouble, WritesTheShortestFormThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    // 9007199254740993 cannot be held by a double and rounds to 2^53, so the value tested is
    // already 9007199254740992 and that is what gets written. 1e15 stays positional with ".0"
    // while 1e16 switches to exponent form; 0.00001 stays positional while 1e-6 does not.
    const Case cases[] = {
        {10.0, "10.0"},
        {3.0, "3.0"},
        {0.0, "0.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {2.0 / 3.0, "0.6666666666666666"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e16, "1e16"},
        {1.25e20, "1.25e20"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = format_json_double(c.value);
        EXPECT_EQ(text, c.text);
        // NaN and the infinities have no JSON number form, so they are written as null and left
        // out of the round-trip check, which NaN could never pass.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value);
        }
    }
}

TEST(JsonWriter, WritesCompactTextWithEscapes) {
    // The calls follow the text's own order, each key before its value and each begin matched by
    // its end; the expected text shows the writer inserting the commas between members itself.
    JsonWriter w;
    w.begin_object();
    w.key("a");
    w.int_value(-3);
    w.key("b");
    w.begin_array();
    w.null_value();
    w.bool_value(true);
    w.double_value(10.0);
    // The full uint64 range is written as exact digits, not as a rounded double.
    w.uint_value(18446744073709551615u);
    w.end_array();
    w.key("s");
    w.string_value("q\"\\\n\x01\xC3\xA9\xFF");
    w.key("e");
    w.begin_object();
    w.end_object();
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\"a\":-3,\"b\":[null,true,10.0,18446744073709551615],"
              "\"s\":\"q\\\"\\\\\\n\\u0001\xC3\xA9\xEF\xBF\xBD\",\"e\":{}}");
}

// Skips a whole value; what is left must be only whitespace.
std::string syntax_error_of(const std::string& text) {
    // finish after skip_value is what makes trailing text after the first value an error.
    try {
        JsonReader reader(text);
        reader.skip_value();
        reader.finish();
    } catch (const JsonSyntaxError& e) {
        return e.what();
    }
    return "";
}

TEST(JsonReader, RefusesMalformedTextWithPosition) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Columns point where reading stopped, not always at the value's start: "\"abc" ends at column
    // 5, one past its last byte, while "1e400" is reported at column 1.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"  ", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
        {"[1", "EOF while parsing a list at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 3"},
        {"-", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 1"},
        {"tru", "expected value at line 1 column 1"},
        {"nul", "expected value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {"1 1", "trailing characters at line 1 column 3"},
        {"[\n1,\n x]", "expected value at line 3 column 2"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\xC3\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(syntax_error_of(c.text), c.error);
    }
}

TEST(JsonReader, LimitsNestingDepth) {
    // Depth 129 fails at column 129, the bracket that crosses the limit; the 100000-bracket text
    // gets the same message, so reading stops at the limit rather than going deeper.
    EXPECT_EQ(syntax_error_of(std::string(128, '[') + std::string(128, ']')), "");
    EXPECT_EQ(syntax_error_of(std::string(129, '[') + std::string(129, ']')),
              "JSON nested deeper than 128 levels at line 1 column 129");
    // Deep nesting far past the limit ends with the same error, not a stack overflow.
    EXPECT_EQ(syntax_error_of(std::string(100000, '[')),
              "JSON nested deeper than 128 levels at line 1 column 129");
}

TEST(JsonReader, ReadsStringsAndNumbers) {
    JsonReader reader(
        R"(["a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", -0, 18446744073709551616, 1e-400, 2.5E+2])");
    JsonContainer array = reader.begin_array();
    ASSERT_TRUE(reader.next_element(array));
    EXPECT_EQ(reader.read_token().text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    ASSERT_TRUE(reader.next_element(array));
    JsonToken zero = reader.read_token();
    // Minus zero counts as an integer whose magnitude is 0.
    EXPECT_TRUE(zero.number.is_integer && zero.number.magnitude_fits && zero.number.magnitude == 0);
    ASSERT_TRUE(reader.next_element(array));
    JsonToken big = reader.read_token();
    EXPECT_TRUE(big.number.is_integer);
    EXPECT_FALSE(big.number.magnitude_fits);
    EXPECT_EQ(big.number.literal, "18446744073709551616");
    EXPECT_EQ(big.number.value, 18446744073709551616.0);
    ASSERT_TRUE(reader.next_element(array));
    // A value below the smallest double reads as zero rather than raising "number out of range".
    EXPECT_EQ(reader.read_token().number.value, 0.0);  // underflow reads as zero
    ASSERT_TRUE(reader.next_element(array));
    JsonToken exp = reader.read_token();
    EXPECT_FALSE(exp.number.is_integer);
    EXPECT_EQ(exp.number.value, 250.0);
    EXPECT_FALSE(reader.next_element(array));
    reader.finish();
}

}  // namespace
}  // namespace morvat
