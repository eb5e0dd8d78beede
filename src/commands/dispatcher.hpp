#pragma once

// The handler of the application's own page commands: morvat_search, fetch_latest_results,
// fetch_evaluations, fetch_evaluation_and_results_history and fetch_count_of_evaluations.
//
// A call is handled in two steps: prepare_command reads the arguments (the whole text, or the
// text as it arrives), then the prepared command runs. dispatch_command does both at once for a
// whole text; the window shell streams the request of morvat_search to prepare_command on a
// reader thread and runs what it prepared on the command thread. Both take the same path.

#include <optional>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/command_protocol.hpp"

namespace morvat {

// Prepares one page call. `name` is matched exactly (case-sensitive); an unknown name returns
// nullopt and the caller answers it ("Command <name> not found"). `args_json` is the raw JSON text
// of the page's argument object; the arguments are extracted in the command's order and the first
// bad one is the decided answer, the invalid-arguments text naming its key and the command, so the
// command never runs. Otherwise `run` does the command: its value is answered as JSON, its error
// text as a JSON string. `app` stands for the page argument `appHandle`, which is never read from
// the text.
//
// The text is read on the calling thread; from a TextSource it waits for the text as it arrives
// and gives the same answers as for the whole text. `run` is meant for the commands' thread (not
// the GUI thread) and runs synchronously. Neither step throws.
std::optional<PreparedCommand> prepare_command(std::string_view name, std::string_view args_json);
std::optional<PreparedCommand> prepare_command(std::string_view name, TextSource& args_json);

// Prepares and runs one page call with its whole argument text, on the calling thread; returns
// only when the command is done. Nothing for an unknown name. Never throws.
std::optional<CommandAnswer> dispatch_command(std::string_view name, std::string_view args_json,
                                              const ApplicationHandle& app);

// Whether `name` reads its arguments from a stream (`morvat_search`, whose request carries a
// whole FASTA file): such a call need never be held as one text.
bool reads_streamed_arguments(std::string_view name) noexcept;

}  // namespace morvat
