// The test builds' switches, read from the program's arguments.

#include "app/test_switches.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/build_settings.hpp"

namespace morvat {
namespace {

using Arguments = std::vector<std::string>;
using Text = std::optional<std::string>;
constexpr std::nullopt_t none = std::nullopt;

struct Expected {
    bool automation;
    std::string main_loop_stalls;
    Text crash_reporting_dsn;
    Text updater_endpoint;
    Text updater_ca_file;
    Text updater_pubkey;
};
const Expected nothing{false, "", none, none, none, none};

void expect_switches(const TestSwitches& read, const Expected& expected) {
    EXPECT_EQ(read.automation, expected.automation);
    EXPECT_EQ(read.main_loop_stalls, expected.main_loop_stalls);
    EXPECT_EQ(read.crash_reporting_dsn, expected.crash_reporting_dsn);
    EXPECT_EQ(read.updater_endpoint, expected.updater_endpoint);
    EXPECT_EQ(read.updater_ca_file, expected.updater_ca_file);
    EXPECT_EQ(read.updater_pubkey, expected.updater_pubkey);
}

TEST(TestSwitches, ReadsEachSwitchAndPassesOverTheRest) {
    const struct {
        const char* name;
        Arguments arguments;
        Expected expected;
    } cases[] = {
        // Valid: each switch with its value, among other arguments.
        {"none", {"morvat"}, nothing},
        {"all of them",
         {"morvat", "--automation", "--main-loop-stalls=/tmp/stalls",
          "--crash-reporting-dsn=http://k@127.0.0.1:4100/1",
          "--updater-endpoint=https://127.0.0.1:4200/latest.json", "--updater-ca-file=/tmp/ca.pem",
          "--updater-pubkey=UldQ"},
         {true, "/tmp/stalls", "http://k@127.0.0.1:4100/1", "https://127.0.0.1:4200/latest.json",
          "/tmp/ca.pem", "UldQ"}},
        {"the reporter process's own switch is not one of them",
         {"morvat", "--crash-reporter-server=/tmp/temp-socket-0", "--crash-reporting-dsn=x"},
         {false, "", "x", none, none, none}},
        {"a value keeps its own '=' signs",
         {"--updater-endpoint=https://h/u?a=b"},
         {false, "", none, "https://h/u?a=b", none, none}},
        // Edge: an empty value is given (an empty address turns reporting off), not absent.
        {"empty values",
         {"--crash-reporting-dsn=", "--updater-pubkey="},
         {false, "", "", none, none, ""}},
        // Edge: given twice, the crash-reporting address counts its first time, the rest their
        // last.
        {"twice",
         {"--crash-reporting-dsn=first", "--updater-endpoint=https://a",
          "--crash-reporting-dsn=second", "--updater-endpoint=https://b", "--main-loop-stalls=one",
          "--main-loop-stalls=two"},
         {false, "two", "first", "https://b", none, none}},
        // Invalid: near misses are no switches.
        {"near misses",
         {"--automation=1", "--automations", "-automation", "--crash-reporting-dsn",
          "--updater-endpoint", "--main-loop-stalls", "--updater-pubkey x"},
         nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_switches(parse_test_switches(c.arguments), c.expected);
    }
}

// The reporter process reports where the application does: it is given the address switch back,
// exactly as read (an empty address included), and nothing when no address was given.
TEST(TestSwitches, HandsTheCrashReportingAddressToTheReporter) {
    EXPECT_EQ(parse_test_switches(Arguments{"--automation"}).reporter_arguments(), Arguments{});
    EXPECT_EQ(parse_test_switches(Arguments{"--crash-reporting-dsn=http://k@127.0.0.1:1/2"})
                  .reporter_arguments(),
              Arguments{"--crash-reporting-dsn=http://k@127.0.0.1:1/2"});
    EXPECT_EQ(parse_test_switches(Arguments{"--crash-reporting-dsn="}).reporter_arguments(),
              Arguments{"--crash-reporting-dsn="});
}

// Only a build made for the tests has the switches; any other reads none of them.
TEST(TestSwitches, OnlyTestBuildsReadThem) {
    const Arguments arguments{"morvat", "--automation", "--crash-reporting-dsn=x",
                              "--updater-endpoint=https://e", "--main-loop-stalls=f"};
    if constexpr (build_settings::automation) {
        expect_switches(read_test_switches(arguments), {true, "f", "x", "https://e", none, none});
    } else {
        expect_switches(read_test_switches(arguments), nothing);
    }
}

}  // namespace
}  // namespace morvat
