// Cost of serving the embedded pages: every request decodes its brotli stream afresh.
//   build/bench/asset_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "config/application_context.hpp"
#include "config/assets.hpp"

namespace {

// The provider is a function-local static, so it is built from the embedded table once, on the
// first call, and every benchmark shares it. Its construction therefore stays out of each timed
// loop.
const morvat::EmbeddedAssets& assets() {
    static const morvat::EmbeddedAssets provider(morvat::embedded_asset_table());
    return provider;
}

// The key of the largest stored stream (the biggest script of the export).
std::string largest_key() {
    // The list is taken on each call. Entries are ranked by stored (compressed) stream size, and
    // on a tie max_element keeps the first one.
    auto entries = assets().list_assets();
    auto largest = std::max_element(
        entries.begin(), entries.end(),
        [](const auto& a, const auto& b) { return a.stream.size() < b.stream.size(); });
    // An empty table leaves max_element at end(), so the key falls back to "/index.html" and the
    // benchmark still has a path to request.
    return largest == entries.end() ? "/index.html" : std::string(largest->key);
}

// Every iteration resolves the path afresh. `bytes` keeps only the last iteration's size, or 0
// when nothing was served, and the throughput multiplies it by the iteration count. That figure
// holds only if each iteration serves the same size.
void serve(benchmark::State& state, const std::string& path) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto served = morvat::resolve_asset_request(assets(), path);
        bytes = served ? served->bytes.size() : 0;
        benchmark::DoNotOptimize(served);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["decoded_bytes"] = static_cast<double>(bytes);
}

void BM_ServeSearchPage(benchmark::State& state) { serve(state, "/"); }
void BM_ServeLargestScript(benchmark::State& state) { serve(state, largest_key()); }
// This times whatever resolve_asset_request returns for a path with no stored key. decoded_bytes
// shows how many bytes that produced.
void BM_ServeUnknownPathFallback(benchmark::State& state) { serve(state, "/no/such/page"); }

void BM_MissingKeyLookup(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(assets().find_asset("/no-such-key.js"));
}

void BM_ServeEveryAsset(benchmark::State& state) {
    // The key list is built once, outside the timed loop. Only the lookups are measured.
    auto entries = assets().list_assets();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset on each pass, so decoded_bytes reports the total of one full pass rather than a
        // sum over all iterations.
        bytes = 0;
        for (const auto& entry : entries) {
            auto found = assets().find_asset(entry.key);
            if (found) bytes += found->size();
            benchmark::DoNotOptimize(found);
        }
    }
    // What "every asset" is, so that the figure says what it was measured on.
    state.counters["files"] = static_cast<double>(entries.size());
    state.counters["decoded_bytes"] = static_cast<double>(bytes);
}

void BM_BuildApplicationContext(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(morvat::build_application_context());
}

BENCHMARK(BM_ServeSearchPage);
BENCHMARK(BM_ServeLargestScript);
BENCHMARK(BM_ServeUnknownPathFallback);
BENCHMARK(BM_MissingKeyLookup);
// Milliseconds, since one iteration walks every entry in the table.
BENCHMARK(BM_ServeEveryAsset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildApplicationContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
