/*
 * Tests SearchSettings::check, which either returns the settings unchanged or refuses them with
 * one error message. Accepted cases include values up to the signed 64-bit maximum, inverted score
 * bands, negative angles and min_position above max_position. Refused cases show that shift 0 is
 * named before an oversized range, and the range before the positions.
 */
#include "engine/search_settings.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace morvat {
namespace {

// The signed 64-bit maximum held as unsigned, so largest + 1 is the smallest value each field
// refuses as too large.
constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();

TEST(SearchSettingsCheck, PassesSettingsUnchangedUpToTheLargestStorableValues) {
    const SearchSettings cases[] = {
        {.window_range = 10,
         .minimal_score = 0,
         .maximal_score = 2,
         .window_shift = 2,
         .angle = 30},
        {.window_range = largest,
         .minimal_score = 5,
         .maximal_score = -5,  // empty bands are a search without hits, not a fault
         .window_shift = largest,
         .angle = -720,
         .min_position = largest,
         .max_position = 0},
    };
    for (const auto& settings : cases) {
        SCOPED_TRACE("window_range " + std::to_string(settings.window_range));
        auto checked = SearchSettings::check(settings);
        ASSERT_TRUE(checked.ok()) << checked.error();
        EXPECT_EQ(*checked, settings);
        // Both cases come back with radius 3.0, though neither sets it.
        EXPECT_EQ(checked->radius, 3.0);
    }
}

// The first fault in the documented order is the one named.
TEST(SearchSettingsCheck, RefusesWhatNoSearchRunsWithOrNoRowKeeps) {
    // The bound named here equals largest.
    const std::string too_large = " is too large (at most 9223372036854775807).";
    // Some cases carry two faults, and only the one checked first may appear in the error.
    const struct {
        const char* name;
        SearchSettings settings;
        std::string error;
    } cases[] = {
        {"shift 0 before a range too large",
         {.window_range = largest + 1, .window_shift = 0},
         "The search was not started: window_shift must be at least 1."},
        {"range before positions",
         {.window_range = largest + 1, .min_position = largest + 1},
         "The search was not started: window_range 9223372036854775808" + too_large},
        {"shift",
         {.window_shift = std::numeric_limits<std::uint64_t>::max()},
         "The search was not started: window_shift 18446744073709551615" + too_large},
        {"min_position",
         {.min_position = largest + 1, .max_position = largest + 1},
         "The search was not started: min_position 9223372036854775808" + too_large},
        {"max_position",
         {.max_position = largest + 1},
         "The search was not started: max_position 9223372036854775808" + too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = SearchSettings::check(c.settings);
        ASSERT_FALSE(checked.ok());
        // The whole text is compared, so the "The search was not started: " prefix is part of each
        // expected message.
        EXPECT_EQ(checked.error(), c.error);
    }
}

}  // namespace
}  // namespace morvat
