#pragma once

// What start-up takes from the configuration and the commands, in the shell's terms.

#include "base/result.hpp"
#include "shell/builder.hpp"

namespace morvat {

// Builds the application configuration and turns it into the shell's settings. Runs on the
// configuration thread.
Result<ShellSettings> build_shell_settings();

// The handler of the application's own commands.
AppCommandHandler application_command_handler();

}  // namespace morvat
