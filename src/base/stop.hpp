#pragma once

// The one way the program stops itself after a failure it cannot recover from (a database that
// cannot be set up at start-up, a thread that cannot be created). Writes
// "<message>: <description>" (or the message alone) as one line to standard error, runs the stop
// hook so crash reporting can send the message first, and ends the process with exit code 101.

#include <functional>
#include <string_view>

namespace morvat {

inline constexpr int stop_exit_code = 101;

[[noreturn]] void stop_process(std::string_view message, std::string_view description);
[[noreturn]] void stop_process(std::string_view message);

// Called with the whole line (without line feed) before the process ends. Set once at start-up,
// before any other thread runs; the hook must return (it may block briefly to flush a report).
using StopHook = std::function<void(std::string_view line)>;
void set_stop_hook(StopHook hook);

}  // namespace morvat
