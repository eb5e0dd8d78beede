#pragma once

// What start-up takes from the configuration, in the shell's terms.

#include "base/result.hpp"
#include "shell/builder.hpp"

namespace morvat {

// Builds the application configuration and turns it into the shell's settings. Runs on the
// configuration thread.
Result<ShellSettings> build_shell_settings();

// The application's commands whose request is read as it streams in (the search, whose request
// carries a whole FASTA file).
StreamedCommands application_streamed_commands();

}  // namespace morvat
