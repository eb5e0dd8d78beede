/*
 * Checks that parse_streamed_part turns a query string into an upload key, part index, last flag
 * and optional length. A query with no upload fields gives an empty part, and any malformed query
 * gives nothing.
 */
#include <gtest/gtest.h>

#include "shell/streamed_part.hpp"

namespace morvat {
namespace {

TEST(StreamedPart, AddressesAreReadStrictly) {
    struct Case {
        const char* query;
        std::optional<StreamedPart> part;
    };
    // Keys may come in any order, unknown keys such as cache are skipped, and a bare last sets the
    // flag. A length of 2^64-1 still parses while one more fails. An empty value, a missing part,
    // a sign, trailing text or a percent escape is refused.
    const Case cases[] = {
        {"", StreamedPart{}},
        {"upload=k9_-Z&part=0", StreamedPart{"k9_-Z", 0, false, std::nullopt}},
        {"upload=k&part=12&length=300&last", StreamedPart{"k", 12, true, 300}},
        {"last&part=1&upload=k&cache=1", StreamedPart{"k", 1, true, std::nullopt}},
        // Only a hint: the reader reserves no more than what has arrived and a bounded step.
        {"upload=k&part=0&length=18446744073709551615",
         StreamedPart{"k", 0, false, 18446744073709551615u}},
        {"cache=1", StreamedPart{}},
        {"upload=&part=0", std::nullopt},
        {"upload=k", std::nullopt},
        {"upload=k&part=-1", std::nullopt},
        {"upload=k&part=1x", std::nullopt},
        {"upload=k&part=0&length=", std::nullopt},
        {"upload=k&part=0&length=18446744073709551616", std::nullopt},
        {"part=2", std::nullopt},
        {"upload=k%20&part=0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto part = parse_streamed_part(c.query);
        ASSERT_EQ(part.has_value(), c.part.has_value());
        if (!part) continue;
        EXPECT_EQ(part->upload, c.part->upload);
        EXPECT_EQ(part->index, c.part->index);
        EXPECT_EQ(part->last, c.part->last);
        EXPECT_EQ(part->length, c.part->length);
    }
}

}  // namespace
}  // namespace morvat
