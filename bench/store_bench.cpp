// Storing throughput of a hit-heavy search: the page's default settings (window 10, shift 2,
// scores 0 to 2, angle 30) on 2 Mbp, every hit written through the store in 480-record batches,
// each batch one transaction on its own connection, into a fresh morvat.db per iteration.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "base/app_handle.hpp"
#include "engine/scan.hpp"
#include "generated_sequence.hpp"
#include "store/database.hpp"
#include "store/writes.hpp"

namespace {

// A fresh folder under the system temp folder, removed with its content afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "morvat-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

void BM_StoreHits(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string sequence = morvat::bench::generated_sequence(length);
    std::uint64_t rows = 0;
    for (auto _ : state) {
        // Set-up and clean-up stay outside the measured time; only the search is timed.
        ScratchFolder folder;
        morvat::FolderApplicationHandle app(folder.path() / "data");
        morvat::initialize_database(app);
        const morvat::SearchSettings settings{.window_range = 10,
                                              .minimal_score = 0,
                                              .maximal_score = 2,
                                              .window_shift = 2,
                                              .angle = 30};
        auto connection = morvat::open_connection(app);
        if (!connection) {
            state.SkipWithError(connection.error().c_str());
            break;
        }
        auto id = morvat::insert_evaluation(std::move(*connection), settings, std::string(),
                                            std::nullopt);
        if (!id) {
            state.SkipWithError(id.error().c_str());
            break;
        }
        std::string text = sequence;

        const auto started = std::chrono::steady_clock::now();
        morvat::ScanCounts counts;
        auto scanned =
            morvat::run_search(settings, std::move(text), morvat::results_sink(*id, app), &counts);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!scanned) {
            state.SkipWithError(scanned.error().c_str());
            break;
        }
        rows += counts.g_hits + counts.c_hits;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(rows));
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["rows/run"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StoreHits)->Arg(2'000'000)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
