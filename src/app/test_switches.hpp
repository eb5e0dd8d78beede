#pragma once

// The switches of test builds, with which the end-to-end tests and the window benchmarks point
// the application at their own services and drive and watch its window. Only builds configured
// with MORVAT_AUTOMATION=ON have them; release builds read none.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvat {

struct TestSwitches {
    // "--automation": WebDriver may drive the window.
    bool automation = false;
    // "--main-loop-stalls=<file>": where late main-loop ticks are written (taken only with
    // "--automation"). Empty: not given.
    std::string main_loop_stalls;
    // "--crash-reporting-dsn=<address>", the first one given: the crash-reporting address in
    // place of the build's (empty: reporting off).
    std::optional<std::string> crash_reporting_dsn;
    // "--updater-endpoint=<url>", "--updater-ca-file=<pem>", "--updater-pubkey=<base64>", the
    // last of each given: the update server, its certificate authority and the signing key in
    // place of the build's.
    std::optional<std::string> updater_endpoint;
    std::optional<std::string> updater_ca_file;
    std::optional<std::string> updater_pubkey;

    // The switches a crash-dump reporter started by this process is given, so that it reports
    // where the application does.
    std::vector<std::string> reporter_arguments() const;
};

// Reads the switches from the program's arguments, as main got them (unknown arguments are
// passed over). Any thread. In a build without MORVAT_AUTOMATION every field stays empty.
TestSwitches read_test_switches(std::span<const std::string> arguments);

// The reading itself, in any build: for tests of the switches' syntax.
TestSwitches parse_test_switches(std::span<const std::string> arguments);

}  // namespace morvat
