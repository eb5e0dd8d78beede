/*
 * One heap-allocated recorder is shared by a repeating GLib timeout. start_stall_recorder opens
 * the file and stamps the starting time, then each tick compares the monotonic clock with the tick
 * before it.
 */
#include "shell/gtk/stall_recorder.hpp"

#include <glib.h>

#include <cstdio>

namespace morvat {
namespace {

constexpr guint tick_ms = 10;
constexpr gint64 reported_gap_us = 20000;

struct StallRecorder {
    std::FILE* out = nullptr;
    gint64 last_tick = 0;
};

gboolean on_tick(gpointer data) {
    auto* recorder = static_cast<StallRecorder*>(data);
    const gint64 now = g_get_monotonic_time();
    // The gap is measured from tick to tick because last_tick is updated on every tick. Ticks at 0
    // ms and 35 ms give a gap of 35000 µs, written as "35.0"; a 15 ms gap writes nothing.
    const gint64 gap = now - recorder->last_tick;
    recorder->last_tick = now;
    if (gap >= reported_gap_us) {
        std::fprintf(recorder->out, "%lld %.1f\n", static_cast<long long>(g_get_real_time() / 1000),
                     static_cast<double>(gap) / 1000.0);
        // Each line is flushed as it is written, so the file is complete even while the app is
        // still running.
        std::fflush(recorder->out);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void start_stall_recorder(const std::string& file) {
    std::FILE* out = std::fopen(file.c_str(), "a");
    if (out == nullptr) {
        std::fprintf(stderr, "morvat: cannot write main-loop stalls to %s\n", file.c_str());
        return;
    }
    auto* recorder =
        new StallRecorder{out, g_get_monotonic_time()};  // lives as long as the process
    g_timeout_add(tick_ms, on_tick, recorder);
}

}  // namespace morvat
