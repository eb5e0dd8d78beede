#pragma once

// The handler of the application's own page commands: morvat_search, fetch_latest_results,
// fetch_evaluations, fetch_evaluation_and_results_history and fetch_count_of_evaluations.

#include <functional>
#include <optional>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/command_protocol.hpp"
#include "commands/json_reader.hpp"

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

// A command whose arguments were read while the request streamed in: either its answer is
// already decided (the arguments were refused), or `run` does the command's work.
struct PreparedCommand {
    std::optional<CommandAnswer> answer;
    std::function<CommandAnswer(const ApplicationHandle& app)> run;
};

// Whether `name` reads its arguments from a stream (`morvat_search`, whose request carries a
// whole FASTA file): such a call need never be held as one text.
bool reads_streamed_arguments(std::string_view name) noexcept;

// Reads the arguments of `name` from `args_json` as it arrives, on the calling thread (which waits
// for the source), with exactly the rules and answers of dispatch_command. Nothing for a command
// that does not read streamed arguments. `run` is meant for the command thread; it may be called
// once. Never throws.
std::optional<PreparedCommand> prepare_command(std::string_view name, JsonSource& args_json);

}  // namespace morvat
