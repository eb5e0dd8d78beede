// Scoring throughput of the search engine: windows scored per second on one core, with hits
// collected by an in-memory sink so that only the engine is measured.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/scan.hpp"
#include "generated_sequence.hpp"
#include "peak_memory.hpp"

namespace {

// Window 25, shift 1, scores 1.5 to 3, angle 30 on 10 Mbp: few hits, nearly all time is scoring.
void BM_ScoreWindows(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string sequence = morvat::bench::generated_sequence(length);
    const morvat::SearchSettings settings{.window_range = 25,
                                          .minimal_score = 1.5,
                                          .maximal_score = 3.0,
                                          .window_shift = 1,
                                          .angle = 30};
    std::uint64_t windows = 0;
    std::uint64_t hits = 0;
    for (auto _ : state) {
        morvat::ScanCounts counts;
        auto result = morvat::run_search(
            settings, sequence,
            [&](const morvat::HitList& g, const morvat::HitList& c) {
                benchmark::DoNotOptimize(g.data());
                benchmark::DoNotOptimize(c.data());
                return morvat::Result<void>();
            },
            &counts);
        if (!result) state.SkipWithError(result.error().c_str());
        windows += counts.windows;
        hits += counts.g_hits + counts.c_hits;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(windows));
    state.counters["windows/s"] =
        benchmark::Counter(static_cast<double>(windows), benchmark::Counter::kIsRate);
    state.counters["hits/run"] =
        benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
    // The process's peak so far: the generated text, its normalised copy and the engine's lists.
    state.counters["peak_MB"] = morvat::bench::peak_resident_megabytes();
}
BENCHMARK(BM_ScoreWindows)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
