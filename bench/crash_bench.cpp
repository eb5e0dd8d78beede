// Crash reporting costs that users can feel: reading and writing an envelope that carries a
// dump-sized attachment (what the bridge and the transport do per page event or dump), and
// writing the minidump of a live process (how long a crashing application waits).

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "crash/envelope.hpp"
#include "crash/minidump.hpp"
#include "crash/private_files.hpp"

namespace {

using namespace morvat::crash;

std::string dump_envelope(std::size_t attachment_bytes) {
    Envelope envelope;
    envelope.headers["event_id"] = "0123456789abcdef0123456789abcdef";
    Json event = {{"level", "fatal"}, {"breadcrumbs", {{"values", Json::array()}}}};
    for (int i = 0; i < 100; ++i) {
        event["breadcrumbs"]["values"].push_back(
            {{"message", "breadcrumb " + std::to_string(i)}, {"timestamp", 1.0 * i}});
    }
    envelope.items.push_back(make_event_item(event));
    std::string content(attachment_bytes, '\0');
    std::mt19937 random(7);
    for (auto& c : content) c = static_cast<char>(random());
    envelope.items.push_back(
        make_attachment_item({content, "crash.dmp", std::nullopt, "event.minidump"}));
    return serialize_envelope(envelope);
}

void BM_ParseEnvelope(benchmark::State& state) {
    auto bytes = dump_envelope(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto parsed = parse_envelope(bytes);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseEnvelope)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->Unit(benchmark::kMicrosecond);

void BM_SerializeEnvelope(benchmark::State& state) {
    auto parsed = *parse_envelope(dump_envelope(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        auto bytes = serialize_envelope(parsed);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_SerializeEnvelope)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// A child with `threads` sleeping threads stands in for the crashed application.
void BM_WriteMinidump(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    pid_t child = fork();
    if (child == 0) {
        std::vector<std::thread> sleepers;
        for (int i = 1; i < threads; ++i)
            sleepers.emplace_back([] {
                for (;;) pause();
            });
        for (;;) pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CrashContext context{};
    context.tid = child;
    context.siginfo.si_signo = SIGSEGV;
    // Written the way the reporter writes it: into a private folder, as a new private file.
    auto folder_path =
        std::filesystem::temp_directory_path() / ("morvat-bench-" + std::to_string(child));
    auto folder = open_private_folder(folder_path);
    if (!folder) state.SkipWithError(folder.error().c_str());
    std::size_t dump_bytes = 0;
    for (auto _ : state) {
        if (!folder) break;
        auto dump = build_minidump(child, context);
        if (!dump) {
            state.SkipWithError(dump.error().c_str());
            break;
        }
        auto file = create_private_file(folder->get(), "crash.dmp");
        if (!file || morvat::write_all(file->get(), dump->data(), dump->size()) != 0) {
            state.SkipWithError("cannot write the dump file");
            break;
        }
        dump_bytes = dump->size();
        unlinkat(folder->get(), "crash.dmp", 0);
    }
    state.counters["dump_bytes"] = static_cast<double>(dump_bytes);
    std::filesystem::remove(folder_path);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
BENCHMARK(BM_WriteMinidump)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
