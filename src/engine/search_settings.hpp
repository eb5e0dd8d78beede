#pragma once

// The settings of one search run: what the page asks for, what the engine scans with and what the
// run's `evaluations` row keeps. Checked once, by SearchSettings::check, before anything else
// happens to them.

#include <cstdint>
#include <optional>

#include "base/result.hpp"

namespace morvat {

// Window lengths and positions count bytes of the normalised sequence.
struct SearchSettings {
    std::uint64_t window_range = 0;  // window length
    double minimal_score = 0.0;      // the G band is [minimal_score, maximal_score],
    double maximal_score = 0.0;      // the C band [-maximal_score, -minimal_score]
    std::uint64_t window_shift = 1;  // distance between consecutive window starts
    double angle = 0.0;              // degrees
    double radius = 3.0;             // length of the nucleotide vectors; the page never sets it
    std::optional<std::uint64_t> min_position = std::nullopt;  // first window start; absent: 0
    std::optional<std::uint64_t> max_position = std::nullopt;  // starts stay below; absent: length

    // The settings unchanged when a search can run with them and a run's row can keep them;
    // otherwise the refusal for the page, naming the first fault in this order:
    //   "The search was not started: window_shift must be at least 1."
    //   "The search was not started: <field> <value> is too large (at most 9223372036854775807)."
    // for window_range, window_shift, min_position, max_position (the row keeps them as signed
    // 64-bit integers). The scan and the run's row take only settings that passed.
    static Result<SearchSettings> check(SearchSettings settings);

    bool operator==(const SearchSettings&) const = default;
};

}  // namespace morvat
