/*
 * Checks check_rfc3339 against two tables. The first holds date-times with an offset that must
 * pass: lowercase separators, nine fractional digits, a leap day, second 60, and the widest
 * offsets. The second holds texts that must fail: missing time or offset, wrong separators, fields
 * out of range, a non-leap February 29, a compact offset, and trailing characters. Each entry runs
 * under SCOPED_TRACE, so a failure names its text.
 */
#include "shell/services/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace morvat::updater {
namespace {

TEST(CheckRfc3339, AcceptsDateTimesWithAnOffset) {
    const char* valid[] = {"2026-11-30T08:15:00Z",           "2026-11-30t08:15:00z",
                           "2026-11-30T08:15:00.123456789Z", "2026-11-30T08:15:00+05:30",
                           "2026-11-30T08:15:00-00:00",      "2024-02-29T00:00:00Z",
                           "2016-12-31T23:59:60Z",           "0001-01-01T00:00:00+23:59"};
    for (const char* text : valid) {
        SCOPED_TRACE(text);
        auto result = check_rfc3339(text);
        // Printing the error shows which rule turned down a text that was meant to pass.
        EXPECT_TRUE(result.ok()) << result.error();
    }
}

TEST(CheckRfc3339, RefusesEverythingElse) {
    const char* invalid[] = {
        "",
        "2026-11-30",
        "2026-11-30T08:15:00",  // no time, no offset
        "2026-11-30 08:15:00Z",
        "2026-11-30T08:15Z",
        "2026-11-30T08:15:00.Z",  // separators, digits
        "2026-13-01T00:00:00Z",
        "2026-00-01T00:00:00Z",
        "2025-02-29T00:00:00Z",  // month, leap year
        "2026-04-31T00:00:00Z",
        "2026-11-30T24:00:00Z",
        "2026-11-30T08:60:00Z",  // day, hour, minute
        "2026-11-30T08:15:61Z",
        "2026-11-30T08:15:00+0530",
        "2026-11-30T08:15:00+24:00",  // second, offsets
        "2026-11-30T08:15:00Z ",
        "26-11-30T08:15:00Z",
        "2026-11-30T08:15:00ZZ",
        "Mon, 30 Nov 2026 08:15:00 GMT",
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(check_rfc3339(text).ok());
    }
}

}  // namespace
}  // namespace morvat::updater
