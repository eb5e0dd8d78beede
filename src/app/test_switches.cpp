/*
 * Reads the test-build switches from the program's arguments in one pass. Value switches match by
 * prefix, and the automation switch needs an exact match. read_test_switches gates that pass on
 * the build's automation setting. The crash-reporting address is also turned back into an argument
 * for a reporter process.
 */
#include "app/test_switches.hpp"

#include <string_view>

#include "config/build_settings.hpp"

namespace morvat {
namespace {

constexpr std::string_view automation_switch = "--automation";
constexpr std::string_view stalls_switch = "--main-loop-stalls=";
constexpr std::string_view dsn_switch = "--crash-reporting-dsn=";
constexpr std::string_view endpoint_switch = "--updater-endpoint=";
constexpr std::string_view ca_file_switch = "--updater-ca-file=";
constexpr std::string_view pubkey_switch = "--updater-pubkey=";

// The value after `name` when `argument` is that switch.
std::optional<std::string> value_of(std::string_view name, std::string_view argument) {
    // A prefix match, so "--updater-endpoint=" alone gives an empty string, not nullopt.
    if (!argument.starts_with(name)) return std::nullopt;
    return std::string(argument.substr(name.size()));
}

}  // namespace

// For example, an address "x" gives {"--crash-reporting-dsn=x"}, which the reporter parses back
// the same way.
std::vector<std::string> TestSwitches::reporter_arguments() const {
    if (!crash_reporting_dsn) return {};
    return {std::string(dsn_switch) + *crash_reporting_dsn};
}

TestSwitches parse_test_switches(std::span<const std::string> arguments) {
    TestSwitches switches;
    for (const std::string& argument : arguments) {
        if (argument == automation_switch) switches.automation = true;
        if (auto file = value_of(stalls_switch, argument)) switches.main_loop_stalls = *file;
        // The first address is kept. The updater switches overwrite, so the last one given wins.
        if (auto dsn = value_of(dsn_switch, argument); dsn && !switches.crash_reporting_dsn)
            switches.crash_reporting_dsn = std::move(dsn);
        if (auto endpoint = value_of(endpoint_switch, argument))
            switches.updater_endpoint = std::move(endpoint);
        if (auto ca_file = value_of(ca_file_switch, argument))
            switches.updater_ca_file = std::move(ca_file);
        if (auto pubkey = value_of(pubkey_switch, argument))
            switches.updater_pubkey = std::move(pubkey);
    }
    return switches;
}

// `if constexpr` leaves the parser out of a non-automation build's path, so such a build returns
// empty switches.
TestSwitches read_test_switches(std::span<const std::string> arguments) {
    // A release build must be neither driven nor pointed elsewhere from its command line.
    if constexpr (build_settings::automation) {
        return parse_test_switches(arguments);
    } else {
        return {};
    }
}

}  // namespace morvat
