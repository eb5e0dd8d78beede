#pragma once

// The handler of the application's own page commands: morvat_search, fetch_latest_results,
// fetch_evaluations, fetch_evaluation_and_results_history and fetch_count_of_evaluations.

#include <optional>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/command_protocol.hpp"

namespace morvat {

// Handles one page call. `name` is matched exactly (case-sensitive); an unknown name returns
// nullopt and the caller answers it ("Command <name> not found"). `args_json` is the raw JSON text
// of the page's argument object; the arguments are extracted in the command's order and the first
// bad one is answered with the invalid-arguments text naming its key and the command, before the
// command runs. The command's value is answered as JSON, its error text as a JSON string.
//
// Runs the command synchronously on the calling thread (the shell's command thread, not the GUI
// thread) and returns only when it is done; calls are meant to be handled one at a time. Never
// throws. `app` stands for the page argument `appHandle`, which is never read from `args_json`.
std::optional<CommandAnswer> dispatch_command(std::string_view name, std::string_view args_json,
                                              const ApplicationHandle& app);

}  // namespace morvat
