#pragma once

// The platform half of ShellBuilder::run, provided by the backend chosen at build time.

#include <memory>

#include "base/result.hpp"
#include "shell/core.hpp"

namespace morvat {

// Creates the windows, attaches itself to `core`, runs the setup hooks (in `core`'s plugin and
// hook order, via `run_setup`), runs the event loop until the last window closes, then detaches.
Result<void> run_platform_event_loop(const std::shared_ptr<ShellCore>& core,
                                     const std::function<void()>& run_setup);

// Starts the running executable again with its arguments (after the loop has ended).
void restart_process();

}  // namespace morvat
