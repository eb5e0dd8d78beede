/*
 * Builds the stop line, flushes standard output, writes the line to standard error, hands it to
 * the hook at most once and ends with _Exit, so no atexit handlers or static destructors run.
 */
#include "base/stop.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace morvat {
namespace {

StopHook& stop_hook() {
    // A function-local static exists on first use, whatever order other statics are initialized
    // in.
    static StopHook hook;
    return hook;
}

[[noreturn]] void stop_with_line(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (auto& hook = stop_hook()) {
        // A second stop from inside the hook must not recurse into it.
        StopHook current = std::move(hook);
        hook = nullptr;
        current(line);
    }
    std::_Exit(stop_exit_code);
}

}  // namespace

void stop_process(std::string_view message, std::string_view description) {
    std::string line(message);
    line += ": ";
    line += description;
    stop_with_line(line);
}

void stop_process(std::string_view message) { stop_with_line(std::string(message)); }

void set_stop_hook(StopHook hook) { stop_hook() = std::move(hook); }

}  // namespace morvat
