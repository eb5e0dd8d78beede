/*
 * Pins the output of format_json_double and JsonWriter byte for byte. Numbers must use the
 * shortest text that strtod reads back to the same double, whole values keep ".0", and non-finite
 * values become null. The writer test builds one nested document through paired begin and end
 * calls and compares the whole compact text at once.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "commands/json_writer.hpp"

namespace morvat {
namespace {

// Answer numbers: shortest round-trip text, ".0" on whole values, exponents outside 1e-5..1e16.
TEST(FormatJsonDouble, WritesTheShortestFormThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    // 2.0/3.0 needs 16 significant digits to read back exactly, while 0.1 and 0.3 need only one;
    // 5e-324 and the largest finite double show the extremes also round-trip.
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
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value);
        }
    }
}

TEST(JsonWriter, WritesCompactTextWithEscapes) {
    JsonWriter w;
    w.begin_object();
    w.key("a");
    w.int_value(-3);
    w.key("b");
    w.begin_array();
    w.null_value();
    w.bool_value(true);
    w.double_value(10.0);
    w.uint_value(18446744073709551615u);
    w.end_array();
    w.key("s");
    // The lone 0xFF is not valid UTF-8, so the expected text has a three-byte replacement in its
    // place while the valid two-byte sequence is copied unchanged.
    w.string_value("q\"\\\n\x01\xC3\xA9\xFF");
    w.key("e");
    w.begin_object();
    w.end_object();
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\"a\":-3,\"b\":[null,true,10.0,18446744073709551615],"
              "\"s\":\"q\\\"\\\\\\n\\u0001\xC3\xA9\xEF\xBF\xBD\",\"e\":{}}");
}

}  // namespace
}  // namespace morvat
