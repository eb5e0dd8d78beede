#include "base/json_text.hpp"

#include <gtest/gtest.h>

namespace morvat {
namespace {

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonText, CountsNestingTheWayTheParserDoes) {
    struct Case {
        const char* name;
        std::string text;
        bool too_deep;  // with the limit of 128
    };
    const Case cases[] = {
        // at and past the limit
        {"128 arrays", nested_arrays(128), false},
        {"129 arrays", nested_arrays(129), true},
        {"objects and arrays mixed",
         [] {
             std::string text;
             for (int i = 0; i < 65; ++i) text += "{\"k\":[";
             for (int i = 0; i < 65; ++i) text += "]}";
             return text;
         }(),
         true},
        {"100,000 levels, never closed", std::string(100000, '['), true},
        // closers count down: many siblings are not depth
        {"200 siblings of depth 100",
         "[" +
             [] {
                 std::string text;
                 for (int i = 0; i < 200; ++i) text += (i ? "," : "") + nested_arrays(100);
                 return text;
             }() +
             "]",
         false},
        // brackets inside strings are text
        {"brackets in a string", "[\"" + std::string(500, '[') + "\"]", false},
        {"escaped quote keeps the string open", "[\"\\\"" + std::string(500, '{') + "\"]", false},
        {"escaped backslash ends before the quote", "[\"\\\\\"," + nested_arrays(128) + "]", true},
        {"unicode escape", "[\"\\u005b\"," + nested_arrays(127) + "]", false},
        // not JSON: a stray closer cannot buy depth back for later openers
        {"stray closers first", std::string(50, ']') + nested_arrays(129), true},
        {"unterminated string hides the rest", "[\"" + nested_arrays(300), false},
        // the parser ends its input at a NUL byte; the count reads on and refuses what follows
        {"deep text after a NUL", nested_arrays(28) + std::string(1, '\0') + std::string(129, '['),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_nesting_exceeds(c.text), c.too_deep);
        auto value = read_json_text(c.text);
        EXPECT_EQ(!value.ok(), c.too_deep);
        if (!value.ok()) {
            EXPECT_EQ(value.error(), "JSON nested deeper than 128 levels");
        }
    }
}

TEST(JsonText, ReadsValuesWithinTheLimitAndLeavesSyntaxFaultsToTheCaller) {
    // The deepest accepted value can be copied, compared and written like any other.
    auto deep = read_json_text(nested_arrays(128));
    ASSERT_TRUE(deep.ok()) << deep.error();
    const nlohmann::json copy = *deep;
    EXPECT_EQ(copy, *deep);
    EXPECT_EQ(copy.dump(), nested_arrays(128));

    auto object = read_json_text(R"({"event":"search-status","payload":[1,{"a":null}]})");
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object->at("payload").at(1).at("a"), nullptr);

    // Malformed text within the limit: a discarded value, no error text of ours.
    for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "nul"}) {
        SCOPED_TRACE(text);
        auto value = read_json_text(text);
        ASSERT_TRUE(value.ok());
        EXPECT_TRUE(value->is_discarded());
    }

    // The ordered form keeps the keys as written; both honour a chosen limit.
    auto ordered = read_ordered_json_text(R"({"z":1,"a":{"b":2}})", 2);
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(ordered->dump(), R"({"z":1,"a":{"b":2}})");
    auto refused = read_ordered_json_text(R"({"z":1,"a":{"b":[2]}})", 2);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "JSON nested deeper than 2 levels");
    EXPECT_FALSE(read_json_text("[[[]]]", 2).ok());
}

}  // namespace
}  // namespace morvat
