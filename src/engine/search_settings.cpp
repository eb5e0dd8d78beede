/*
 * Checks search settings before a run. A zero window shift is refused first. Then each integer
 * field is checked against the signed 64-bit maximum, and the message for the first field that
 * fails is returned.
 */
#include "engine/search_settings.hpp"

#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace morvat {
namespace {

// The run's row keeps unsigned values in signed 64-bit columns: 2^63 and above cannot be stored.
constexpr std::uint64_t largest_storable = std::numeric_limits<std::int64_t>::max();

// An absent optional passes, and so does a value up to 2^63-1; 2^63 fails, with the field name and
// the value in the message.
Result<void> check_storable(std::string_view field, std::optional<std::uint64_t> value) {
    if (!value || *value <= largest_storable) return {};
    return make_error("The search was not started: " + std::string(field) + " " +
                      std::to_string(*value) + " is too large (at most " +
                      std::to_string(largest_storable) + ").");
}

}  // namespace

Result<SearchSettings> SearchSettings::check(SearchSettings settings) {
    if (settings.window_shift == 0) {
        return make_error("The search was not started: window_shift must be at least 1.");
    }
    // The order of this array decides which field is named when several are too large:
    // window_range and max_position both over the limit report window_range.
    const std::pair<std::string_view, std::optional<std::uint64_t>> stored_as_integers[] = {
        {"window_range", settings.window_range},
        {"window_shift", settings.window_shift},
        {"min_position", settings.min_position},
        {"max_position", settings.max_position},
    };
    for (const auto& [field, value] : stored_as_integers) {
        if (auto storable = check_storable(field, value); !storable) {
            return std::move(storable).take_error();
        }
    }
    return settings;
}

}  // namespace morvat
