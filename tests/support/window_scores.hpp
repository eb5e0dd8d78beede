#pragma once

// Every window of a run scored on its own from its own bytes, the plain way, with the score's
// formula in the same order of operations: what a run must reproduce exactly, however it reaches
// its scores (sums carried from window to window, looked-up quotients, windows passed in bulk).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/search_settings.hpp"

namespace morvat::reference {

struct WindowScores {
    // (position, score) of the windows in the G band and in the C band, in window order.
    std::vector<std::pair<std::uint64_t, double>> g;
    std::vector<std::pair<std::uint64_t, double>> c;
};

// `sequence` is already normalised.
inline WindowScores score_each_window(const std::string& sequence, const SearchSettings& s) {
    auto units = [](unsigned char b, int& x, int& y) {
        switch (b) {
            case 'G':
            case 'g':
                x = 1;
                y = 0;
                return true;
            case 'C':
            case 'c':
                x = -1;
                y = 0;
                return true;
            case 'A':
            case 'a':
                x = 0;
                y = 1;
                return true;
            case 'T':
            case 't':
            case 'U':
            case 'u':
                x = 0;
                y = -1;
                return true;
            default:
                return false;
        }
    };
    const std::uint64_t length = sequence.size();
    const double h = s.radius * 0.5;
    const double sine = std::sin(s.angle * 0.017453292519943295);
    WindowScores out;
    const std::uint64_t stop = std::min<std::uint64_t>(s.max_position.value_or(length), length);
    for (std::uint64_t p = s.min_position.value_or(0); p < stop; p += s.window_shift) {
        const std::uint64_t end = std::min<std::uint64_t>(p + s.window_range, length);
        std::int64_t x = 0, y = 0;
        for (std::uint64_t i = p; i + 1 < end; ++i) {
            int ax, ay, bx, by;
            if (!units(static_cast<unsigned char>(sequence[i]), ax, ay) ||
                !units(static_cast<unsigned char>(sequence[i + 1]), bx, by))
                continue;
            x += ax + bx;
            y += ay + by;
        }
        const double n = static_cast<double>(end - p);
        const double score =
            (static_cast<double>(x) * h) / n - ((static_cast<double>(y) * h) / n) * sine;
        if (s.minimal_score <= score && score <= s.maximal_score) out.g.emplace_back(p, score);
        if (-s.maximal_score <= score && score <= -s.minimal_score) out.c.emplace_back(p, score);
    }
    return out;
}

}  // namespace morvat::reference
