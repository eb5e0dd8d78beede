/*
 * Checks the JSON reader three ways: malformed texts must throw JsonSyntaxError with a message
 * naming the fault and its line and column, nesting is capped at 128 levels, and well-formed
 * strings and numbers decode to the expected bytes and number fields. The helper syntax_error_of
 * turns a thrown error into its text and success into an empty string, so each table row compares
 * one string.
 */
#include <string>

#include <gtest/gtest.h>

#include "commands/json_reader.hpp"

namespace morvat {
namespace {

// Skips a whole value; what is left must be only whitespace.
std::string syntax_error_of(const std::string& text) {
    // Both steps are needed: skip_value reads only the first value of "1 1", and it is finish that
    // refuses the rest as trailing characters at column 3.
    try {
        JsonReader reader(text);
        reader.skip_value();
        reader.finish();
    } catch (const JsonSyntaxError& e) {
        return e.what();
    }
    // An empty result means the whole text was accepted; no expected message in the tables is
    // empty, so a refusal can never match success.
    return "";
}

TEST(JsonReader, RefusesMalformedTextWithPosition) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Lines and columns count from 1. In "[1,]" the closing bracket is the fourth byte, so column
    // 4; "  " runs out after two spaces, so column 3; in "[\n1,\n x]" the x is the second byte of
    // the third line. The out-of-range "1e400" points at the number's first byte instead.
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
        // Tags any failure with the input text so the failing row can be found in the table.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(syntax_error_of(c.text), c.error);
    }
}

TEST(JsonReader, LimitsNestingDepth) {
    // Exactly 128 levels pass; the 129th opening bracket is refused at its own column, 129.
    EXPECT_EQ(syntax_error_of(std::string(128, '[') + std::string(128, ']')), "");
    EXPECT_EQ(syntax_error_of(std::string(129, '[') + std::string(129, ']')),
              "JSON nested deeper than 128 levels at line 1 column 129");
    // Deep nesting far past the limit ends with the same error, not a stack overflow.
    EXPECT_EQ(syntax_error_of(std::string(100000, '[')),
              "JSON nested deeper than 128 levels at line 1 column 129");
}

TEST(JsonReader, ReadsStringsAndNumbers) {
    // The array is walked with begin_array and next_element, one read_token per element;
    // next_element returns false at the closing bracket and finish then confirms nothing follows.
    JsonReader reader(
        R"(["a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", -0, 18446744073709551616, 1e-400, 2.5E+2])");
    JsonContainer array = reader.begin_array();
    ASSERT_TRUE(reader.next_element(array));
    EXPECT_EQ(reader.read_token().text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    ASSERT_TRUE(reader.next_element(array));
    JsonToken zero = reader.read_token();
    EXPECT_TRUE(zero.number.is_integer && zero.number.magnitude_fits && zero.number.magnitude == 0);
    ASSERT_TRUE(reader.next_element(array));
    // 2^64 is one past the largest uint64, so the magnitude does not fit, yet the literal text and
    // the double value are still kept.
    JsonToken big = reader.read_token();
    EXPECT_TRUE(big.number.is_integer);
    EXPECT_FALSE(big.number.magnitude_fits);
    EXPECT_EQ(big.number.literal, "18446744073709551616");
    EXPECT_EQ(big.number.value, 18446744073709551616.0);
    ASSERT_TRUE(reader.next_element(array));
    EXPECT_EQ(reader.read_token().number.value, 0.0);  // underflow reads as zero
    ASSERT_TRUE(reader.next_element(array));
    // An exponent makes the number non-integer even though its value, 250, is whole.
    JsonToken exp = reader.read_token();
    EXPECT_FALSE(exp.number.is_integer);
    EXPECT_EQ(exp.number.value, 250.0);
    EXPECT_FALSE(reader.next_element(array));
    reader.finish();
}

}  // namespace
}  // namespace morvat
