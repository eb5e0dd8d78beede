#pragma once

// Test builds only: a 10 ms timer on the main loop that writes every late tick to a file, so that
// benchmarks can tell how long the window stood still (the main loop neither drew nor answered).
// Each line is "<wall-clock ms since the epoch at the late tick> <ms since the tick before>" for
// gaps of 20 ms or more.

#include <string>

namespace morvat {

// Starts the recorder on the default main context, appending to `file`; a file that cannot be
// opened is named on standard error and nothing is recorded. Main thread, once, before the event
// loop runs. The recorder lives as long as the process.
void start_stall_recorder(const std::string& file);

}  // namespace morvat
