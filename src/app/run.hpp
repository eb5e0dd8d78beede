#pragma once

#include <string>
#include <vector>

namespace morvat {

// The application's whole life: crash reporting, the window shell with its services, the store's
// setup hook and the command dispatcher, the configuration built on its own thread, the event loop
// until the window closes. `arguments` are the program's, as main got them (program name first).
// Returns the process exit code (0); failures stop the process instead.
int run(std::vector<std::string> arguments);

}  // namespace morvat
