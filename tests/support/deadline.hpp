#pragma once

// Deadlines of the C++ tests. A test waits for the state it asserts; a deadline only ends a wait
// that would otherwise never end, and on a busy machine a step may take many times longer than
// on an idle one. MORVAT_E2E_DEADLINE_SCALE multiplies every deadline (a machine slower than any
// seen so far), read as the test scripts (deadline.sh), the window tests (e2e/support/wait.js)
// and CMake for CTest's limits (deadline.cmake) read it: a positive decimal number of at most
// 1000, such as 2 or 1.5. Anything else ends the test program with a message saying so, rather
// than leaving a wait unbounded or cut short. At most 1000, so that a scaled deadline still fits
// an int of milliseconds (poll()'s time-out): the longest deadline of these tests is 60 s.
//
// Not deadlines, and so not scaled: quiet periods (a check that something does NOT happen within
// a while, which a slow machine can only make miss a fault) and limits that are the behaviour
// under test.
//
// Every reader counts in whole numbers, so that all give the same deadline to the millisecond:
// the scale is taken in millionths, rounded up past the sixth decimal. Any thread may call these.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace morvat::test {

struct DeadlineScale {
    std::int64_t whole = 1;
    std::int64_t millionths = 0;
};

// Ends the program with the readers' common message when `text` is no such number.
inline DeadlineScale read_deadline_scale(std::string_view text) {
    if (text.empty()) return {};
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto point = text.find('.');
    const std::string_view whole_digits = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    bool well_formed = whole_digits.size() + fraction.size() > 0;
    for (char c : whole_digits) well_formed = well_formed && is_digit(c);
    for (char c : fraction) well_formed = well_formed && is_digit(c);

    DeadlineScale scale{0, 0};
    if (well_formed) {
        const auto significant =
            whole_digits.substr(std::min(whole_digits.find_first_not_of('0'), whole_digits.size()));
        // More than four digits are too many whatever they are (and enough of them would
        // overflow).
        if (significant.size() <= 4) {
            for (char c : significant) scale.whole = scale.whole * 10 + (c - '0');
            for (std::size_t i = 0; i < 6; ++i) {
                scale.millionths =
                    scale.millionths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
            }
            if (fraction.size() > 6 &&
                fraction.substr(6).find_first_not_of('0') != std::string_view::npos) {
                scale.millionths += 1;
            }
        }
    }
    const std::int64_t in_millionths = scale.whole * 1'000'000 + scale.millionths;
    if (in_millionths == 0 || in_millionths > 1'000'000'000) {
        std::fprintf(stderr,
                     "MORVAT_E2E_DEADLINE_SCALE must be a positive number of at most 1000, such "
                     "as 2 or 1.5, not \"%.*s\"\n",
                     static_cast<int>(text.size()), text.data());
        // Not exit(): a test may be anywhere, its threads included, when it first asks.
        std::_Exit(2);
    }
    return scale;
}

// The scale of this run, read once.
inline const DeadlineScale& deadline_scale() {
    static const DeadlineScale scale = [] {
        const char* text = std::getenv("MORVAT_E2E_DEADLINE_SCALE");
        return read_deadline_scale(text != nullptr ? text : "");
    }();
    return scale;
}

// `limit` scaled, in whole milliseconds rounded up.
inline std::chrono::milliseconds deadline(std::chrono::milliseconds limit) {
    const DeadlineScale& scale = deadline_scale();
    const std::int64_t ms = limit.count();
    return std::chrono::milliseconds(ms * scale.whole +
                                     (ms * scale.millionths + 999'999) / 1'000'000);
}

}  // namespace morvat::test
