#pragma once

// The platform half of ShellBuilder::run, provided by the backend chosen at build time.

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/core.hpp"

namespace morvat {

// Creates the windows, attaches itself to `core`, runs the setup hooks (in `core`'s plugin and
// hook order, via `run_setup`), runs the event loop until the last window closes, then detaches.
Result<void> run_platform_event_loop(const std::shared_ptr<ShellCore>& core,
                                     const std::function<void()>& run_setup);

// Starts the running executable again with `command_line`'s arguments (the first, the program
// name, gives way to the executable's path). After the loop has ended.
void restart_process(const std::vector<std::string>& command_line);

}  // namespace morvat
