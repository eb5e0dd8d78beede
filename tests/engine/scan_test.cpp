#include "engine/scan.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "support/window_scores.hpp"

namespace morvat {
namespace {

// A real in-memory sink for batches: keeps copies of every batch it is given, and can be told to
// fail one call (0-based) with a fixed error.
class RecordingSink {
public:
    struct Batch {
        HitList g;
        HitList c;
    };

    explicit RecordingSink(std::optional<std::size_t> fail_at = std::nullopt)
        : m_fail_at(fail_at) {}

    HitSink sink() {
        return [this](const HitList& g, const HitList& c) -> Result<void> {
            if (m_fail_at && batches.size() + failed_calls == *m_fail_at) {
                ++failed_calls;
                return make_error("Failed to commit transaction: disk I/O error");
            }
            batches.push_back({g, c});
            return {};
        };
    }

    HitList all_g() const { return join(&Batch::g); }
    HitList all_c() const { return join(&Batch::c); }

    std::vector<Batch> batches;
    std::size_t failed_calls = 0;

private:
    HitList join(HitList Batch::*list) const {
        HitList all;
        for (const auto& b : batches) all.insert(all.end(), (b.*list).begin(), (b.*list).end());
        return all;
    }
    std::optional<std::size_t> m_fail_at;
};

// Search settings with test defaults: wide bands make every non-empty window a G and a C hit.
struct Params {
    std::uint64_t window_range = 4;
    double minimal_score = -100;
    double maximal_score = 100;
    std::uint64_t window_shift = 1;
    double angle = 0;
    std::optional<std::uint64_t> min_position = std::nullopt;
    std::optional<std::uint64_t> max_position = std::nullopt;

    SearchSettings settings() const {
        return {.window_range = window_range,
                .minimal_score = minimal_score,
                .maximal_score = maximal_score,
                .window_shift = window_shift,
                .angle = angle,
                .min_position = min_position,
                .max_position = max_position};
    }
};

struct Run {
    Result<void> result;
    ScanCounts counts;
};

Run run_scan(std::string sequence, const Params& p, RecordingSink& sink,
             const StopQuery& stop = {}) {
    ScanCounts counts;
    auto result = run_search(p.settings(), std::move(sequence), sink.sink(), &counts, stop);
    return {std::move(result), counts};
}

// A stop query that answers true from its `from_call`-th question on (counting from 1), and
// counts the questions.
struct StopFrom {
    std::size_t from_call;
    std::size_t calls = 0;

    StopQuery query() {
        return [this] { return ++calls >= from_call; };
    }
};

// Scores the whole text as one window.
double score_of(const std::string& window, double angle) {
    RecordingSink sink;
    Params p;
    p.window_range = window.size();
    p.window_shift = window.size();
    p.angle = angle;
    auto run = run_scan(window, p, sink);
    EXPECT_TRUE(run.result.ok());
    auto g = sink.all_g();
    if (g.size() != 1) {
        ADD_FAILURE() << "expected one window, got " << g.size();
        return std::nan("");
    }
    return g[0].score;
}

std::vector<std::pair<std::uint64_t, std::string>> positions_and_texts(const HitList& hits) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& h : hits) out.emplace_back(h.position, h.sequence);
    return out;
}

// Scores follow X / n - (Y / n) * sin(angle), with X and Y summed over adjacent nucleotide pairs.
TEST(RunSearch, ScoresWindowsFromTheirPairs) {
    struct Case {
        std::string window;
        double angle;
        double expected;
    };
    const Case cases[] = {
        {"GGGG", 0, 2.25},
        {"CCCC", 0, -2.25},
        {"GGGA", 0, 1.875},
        {"GGGA", 90, 1.5},
        {"ACGT", 0, 0},
        {"ACGT", 37, 0},
        {"GGGNGGG", 0, 12.0 / 7.0},
        {"ggguuu", 90, 2.5},
        {"GGAAGG", 45, 0.7928932188134525},
        {"AAAA", 90, -2.25},
        {"TTTT", 90, 2.25},
        {"AAAA", 0, 0},
        {"TTTT", 0, 0},
        {"G", 30, 0},
        {"GG\xC3\xA9GG", 0, 1.0},  // the two-byte character pairs with nothing; n counts 6 bytes
        {"A-C.G1T", 0, 0},
        // Both quotients first, then the product, then the difference: other orders round apart.
        {"GAAAAA", 10, -0.14070839975059324},
        {"GGGAAAT", 30, 0.5357142857142858},
        {"GGAAGG", 60, 0.6339745962155614},
        // Long windows: pair sums far beyond what one packed 16-bit half can hold.
        {std::string(20000, 'G'), 0, 59997.0 / 20000.0},
        {std::string(20000, 'A'), 90, -(59997.0 / 20000.0)},
        {std::string(10000, 'G') + std::string(10000, 'T'), 90, 2 * (29998.5 / 20000.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.substr(0, 40) + " at angle " + std::to_string(c.angle));
        EXPECT_EQ(score_of(c.window, c.angle), c.expected);
    }
}

// Window starts run from min_position below min(max_position, length) every window_shift bytes;
// windows are cut short only by the end of the sequence.
TEST(RunSearch, PlacesWindows) {
    using Windows = std::vector<std::pair<std::uint64_t, std::string>>;
    const std::string ten_g(10, 'G');
    constexpr auto huge = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        Params params;
        Windows expected;
    };
    const Case cases[] = {
        {"range 4, shift 3",
         {.window_range = 4, .window_shift = 3},
         {{0, "GGGG"}, {3, "GGGG"}, {6, "GGGG"}, {9, "G"}}},
        {"starts from 2 below 7, the last runs past 7",
         {.window_range = 4, .window_shift = 3, .min_position = 2, .max_position = 7},
         {{2, "GGGG"}, {5, "GGGG"}}},
        {"max_position beyond the end",
         {.window_range = 4, .window_shift = 4, .max_position = 50},
         {{0, "GGGG"}, {4, "GGGG"}, {8, "GG"}}},
        {"range beyond the end",
         {.window_range = 100, .window_shift = 3},
         {{0, ten_g}, {3, "GGGGGGG"}, {6, "GGGG"}, {9, "G"}}},
        {"largest range reaches the end",
         {.window_range = huge, .window_shift = 6},
         {{0, ten_g}, {6, "GGGG"}}},
        {"largest shift gives one window",
         {.window_range = 2, .window_shift = huge, .min_position = 3},
         {{3, "GG"}}},
        {"min_position at the last byte",
         {.window_range = 4, .window_shift = 1, .min_position = 9},
         {{9, "G"}}},
        {"min_position beyond the end",
         {.window_range = 4, .window_shift = 1, .min_position = 12},
         {}},
        {"min_position at the end", {.window_range = 4, .window_shift = 1, .min_position = 10}, {}},
        {"max_position 0", {.window_range = 4, .window_shift = 1, .max_position = 0}, {}},
        {"min_position above max_position",
         {.window_range = 4, .window_shift = 1, .min_position = 7, .max_position = 2},
         {}},
        {"range 0 gives empty windows, never hits", {.window_range = 0, .window_shift = 2}, {}},
        {"minimal above maximal: no band",
         {.window_range = 4, .minimal_score = 1, .maximal_score = -1, .window_shift = 1},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        auto run = run_scan(ten_g, c.params, sink);
        ASSERT_TRUE(run.result.ok());
        EXPECT_EQ(positions_and_texts(sink.all_g()), c.expected);
        EXPECT_EQ(run.counts.windows, count_windows(10, c.params.settings()));
        if (c.expected.empty()) {
            EXPECT_TRUE(sink.batches.empty()) << "a run without hits saves nothing";
        }
    }
}

TEST(RunSearch, CountsWindows) {
    struct Case {
        std::uint64_t length, shift;
        std::optional<std::uint64_t> min, max;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {10, 3, {}, {}, 4},
        {10, 1, {}, {}, 10},
        {10, 10, {}, {}, 1},
        {10, 11, {}, {}, 1},
        {10, 3, 2, 7, 2},
        {0, 1, {}, {}, 0},
        {10, 1, 12, {}, 0},
        {10, 1, {}, 0, 0},
        {10, 1, 7, 2, 0},
        {10, 0, {}, {}, 0},
        {std::numeric_limits<std::uint64_t>::max(), 2, {}, {}, std::uint64_t{1} << 63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + " shift " + std::to_string(c.shift));
        const SearchSettings settings{
            .window_shift = c.shift, .min_position = c.min, .max_position = c.max};
        EXPECT_EQ(count_windows(c.length, settings), c.expected);
    }
}

TEST(RunSearch, ShortEndWindowsScoreWithTheirOwnLength) {
    RecordingSink sink;
    auto run = run_scan(std::string(10, 'G'), {.window_range = 100, .window_shift = 3}, sink);
    ASSERT_TRUE(run.result.ok());
    std::vector<double> scores;
    for (const auto& h : sink.all_g()) scores.push_back(h.score);
    EXPECT_EQ(scores, (std::vector<double>{2.7, 18.0 / 7.0, 2.25, 0}));
}

// A window may land in both bands; each list gets its own record.
TEST(RunSearch, SelectsBothBands) {
    {
        RecordingSink sink;
        auto run = run_scan(
            "ACGT", {.window_range = 4, .minimal_score = 0, .maximal_score = 2, .window_shift = 4},
            sink);
        ASSERT_TRUE(run.result.ok());
        ASSERT_EQ(sink.batches.size(), 1u);
        EXPECT_EQ(positions_and_texts(sink.batches[0].g),
                  (std::vector<std::pair<std::uint64_t, std::string>>{{0, "ACGT"}}));
        EXPECT_EQ(positions_and_texts(sink.batches[0].c),
                  (std::vector<std::pair<std::uint64_t, std::string>>{{0, "ACGT"}}));
    }
    {
        RecordingSink sink;
        auto run = run_scan(
            "ACGT", {.window_range = 4, .minimal_score = 0, .maximal_score = 2, .window_shift = 1},
            sink);
        ASSERT_TRUE(run.result.ok());
        EXPECT_EQ(positions_and_texts(sink.all_g()),
                  (std::vector<std::pair<std::uint64_t, std::string>>{
                      {0, "ACGT"}, {1, "CGT"}, {2, "GT"}, {3, "T"}}));
        std::vector<double> g_scores;
        for (const auto& h : sink.all_g()) g_scores.push_back(h.score);
        EXPECT_EQ(g_scores, (std::vector<double>{0, 0.5, 0.75, 0}));
        EXPECT_EQ(positions_and_texts(sink.all_c()),
                  (std::vector<std::pair<std::uint64_t, std::string>>{{0, "ACGT"}, {3, "T"}}));
    }
    {  // the C band is [-maximal, -minimal]
        RecordingSink sink;
        auto run = run_scan(
            "CCCCGGGG",
            {.window_range = 4, .minimal_score = 2, .maximal_score = 3, .window_shift = 4}, sink);
        ASSERT_TRUE(run.result.ok());
        EXPECT_EQ(positions_and_texts(sink.all_g()),
                  (std::vector<std::pair<std::uint64_t, std::string>>{{4, "GGGG"}}));
        EXPECT_EQ(positions_and_texts(sink.all_c()),
                  (std::vector<std::pair<std::uint64_t, std::string>>{{0, "CCCC"}}));
    }
}

// The hairpin test runs for G hits scoring at most 0.6 and for C hits scoring at most -0.6; every
// other hit is marked false untested, so one window can carry different flags in the two lists.
TEST(RunSearch, FlagsHairpinsByBand) {
    struct Case {
        const char* name;
        std::string window;
        double angle, minimal, maximal;
        std::optional<bool> g_flag, c_flag;  // nullopt: not a hit in that list
    };
    const Case cases[] = {
        {"score 0 in both lists", "GGGGCCCCGGGGCCCCGGGGCCCC", 30, 0, 2, true, false},
        {"G score 0.15 is tested", "GGGGGGAAAAAACCCCCCGG", 0, 0.1, 1, true, std::nullopt},
        {"C score -0.15 is not tested", "CCCCCCTTTTTTGGGGGGCC", 0, 0.1, 1, std::nullopt, false},
        {"G score exactly 0.6 is tested", "AAGGTGGGGGNNCACCTTAN", 0, 0, 1, true, std::nullopt},
        {"C score exactly -0.6 is tested", "GTTTCGCTAGCCCGAAACCC", 0, 0, 1, std::nullopt, true},
        {"G score 1.36 is not tested", "CCCCCCGGGGGGGGGGGGGGGG", 0, 1, 2, false, std::nullopt},
        {"C score -1.36 is tested", "GGGGGGCCCCCCCCCCCCCCCC", 0, 1, 2, std::nullopt, true},
        {"low G score without a hairpin", "GGGGGGAAAAAATTTTTTAA", 0, -2, 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        auto run = run_scan(c.window,
                            {.window_range = c.window.size(),
                             .minimal_score = c.minimal,
                             .maximal_score = c.maximal,
                             .window_shift = c.window.size(),
                             .angle = c.angle},
                            sink);
        ASSERT_TRUE(run.result.ok());
        auto g = sink.all_g();
        auto cl = sink.all_c();
        ASSERT_EQ(g.size(), c.g_flag ? 1u : 0u);
        ASSERT_EQ(cl.size(), c.c_flag ? 1u : 0u);
        if (c.g_flag) {
            EXPECT_EQ(g[0].hairpin, *c.g_flag);
        }
        if (c.c_flag) {
            EXPECT_EQ(cl[0].hairpin, *c.c_flag);
        }
    }
}

// Both lists go to the store whenever either holds 480 records, and the rest once at the end.
TEST(RunSearch, SavesInBatchesOf480) {
    struct Case {
        const char* name;
        std::string sequence;
        Params params;
        std::vector<std::pair<std::size_t, std::size_t>> batch_sizes;  // (G, C) per call
        std::uint64_t windows;
    };
    std::string octets;
    for (int i = 0; i < 130; ++i) octets += "GGGGCCCC";
    const Case cases[] = {
        {"1003 G",
         std::string(1003, 'G'),
         {.window_range = 4, .minimal_score = 1, .maximal_score = 3, .window_shift = 1},
         {{480, 0}, {480, 0}, {42, 0}},
         1003},
        {"C list fills first",
         octets,
         {.window_range = 4, .minimal_score = 0, .maximal_score = 3, .window_shift = 1},
         {{479, 480}, {170, 171}},
         1040},
        {"exactly 480 hits: no empty call after",
         std::string(481, 'G'),
         {.window_range = 4, .minimal_score = 1, .maximal_score = 3, .window_shift = 1},
         {{480, 0}},
         481},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        auto run = run_scan(c.sequence, c.params, sink);
        ASSERT_TRUE(run.result.ok());
        std::vector<std::pair<std::size_t, std::size_t>> sizes;
        for (const auto& b : sink.batches) sizes.emplace_back(b.g.size(), b.c.size());
        EXPECT_EQ(sizes, c.batch_sizes);
        EXPECT_EQ(run.counts.windows, c.windows);
        // Records arrive in window order with no gaps or repeats across batches.
        std::optional<std::uint64_t> last;
        for (const auto& h : sink.all_g()) {
            if (last) {
                EXPECT_GT(h.position, *last);
            }
            last = h.position;
        }
    }
}

// A failed batch ends the run with its error; batches saved before stay, nothing is saved after.
TEST(RunSearch, StopsAtTheFirstFailedBatch) {
    const Params params{
        .window_range = 4, .minimal_score = 1, .maximal_score = 3, .window_shift = 1};
    struct Case {
        std::size_t fail_at;
        std::size_t saved_batches;
        std::uint64_t windows_scanned;
    };
    // Full batches go after windows 479 and 959; call 2 is the final, partial batch.
    for (const auto& c : {Case{0, 0, 480}, Case{1, 1, 960}, Case{2, 2, 1003}}) {
        SCOPED_TRACE("failing call " + std::to_string(c.fail_at));
        RecordingSink sink(c.fail_at);
        auto run = run_scan(std::string(1003, 'G'), params, sink);
        ASSERT_FALSE(run.result.ok());
        EXPECT_EQ(run.result.error(), "Failed to commit transaction: disk I/O error");
        EXPECT_EQ(sink.failed_calls, 1u);
        EXPECT_EQ(sink.batches.size(), c.saved_batches);
        EXPECT_EQ(sink.all_g().size(), 480 * c.saved_batches);
        EXPECT_EQ(run.counts.g_hits, 480 * c.saved_batches);
        EXPECT_EQ(run.counts.windows, c.windows_scanned);
    }
}

// A stop is asked for before the first window and after each saved batch: the run ends there,
// keeping the saved batches and dropping the hits gathered since.
TEST(RunSearch, StopsWhenAskedAtABatchBoundary) {
    const Params params{
        .window_range = 4, .minimal_score = 1, .maximal_score = 3, .window_shift = 1};
    struct Case {
        const char* name;
        std::size_t stop_from_call;
        std::optional<std::uint64_t> max_position;
        bool stopped;
        std::size_t saved_batches;
        std::uint64_t windows_scanned;
    };
    // 1003 G: full batches go after windows 479 and 959, the rest (42 hits) at the end.
    const Case cases[] = {
        {"asked before the first window", 1, std::nullopt, true, 0, 0},
        {"after the first batch", 2, std::nullopt, true, 1, 480},
        {"after the second batch", 3, std::nullopt, true, 2, 960},
        {"never", 99, std::nullopt, false, 3, 1003},
        // The batch of the last window completes the run: nothing is left to stop.
        {"after the last window's batch", 2, 480, false, 1, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        StopFrom stop{c.stop_from_call};
        Params p = params;
        p.max_position = c.max_position;
        auto run = run_scan(std::string(1003, 'G'), p, sink, stop.query());
        EXPECT_EQ(run.counts.stopped, c.stopped);
        if (c.stopped) {
            ASSERT_FALSE(run.result.ok());
            EXPECT_EQ(run.result.error(), scan_stopped_text);
            EXPECT_EQ(stop.calls, c.stop_from_call);  // nothing is asked after the stop
        } else {
            EXPECT_TRUE(run.result.ok());
        }
        EXPECT_EQ(sink.batches.size(), c.saved_batches);
        if (c.stopped) {
            EXPECT_EQ(sink.all_g().size(), 480 * c.saved_batches);
        }
        EXPECT_EQ(run.counts.windows, c.windows_scanned);
    }
}

// A run without hits has no batch boundaries: the stop is also asked for while windows are
// scored, long before the end of a long sequence.
TEST(RunSearch, StopsWhenAskedBetweenBatches) {
    const std::uint64_t length = 12'000'000;
    RecordingSink sink;
    StopFrom stop{2};
    auto run =
        run_scan(std::string(length, 'A'),
                 {.window_range = 4, .minimal_score = 1, .maximal_score = 3}, sink, stop.query());
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error(), scan_stopped_text);
    EXPECT_TRUE(run.counts.stopped);
    EXPECT_EQ(stop.calls, 2u);
    EXPECT_GT(run.counts.windows, 0u);
    EXPECT_LT(run.counts.windows, length / 2);
    EXPECT_TRUE(sink.batches.empty());
}

TEST(RunSearch, NormalisesBeforeScanning) {
    RecordingSink sink;
    auto run = run_scan(">seq1\nACGT AC\r\n>seq2\n gg t",
                        {.window_range = 100, .window_shift = 100}, sink);
    ASSERT_TRUE(run.result.ok());
    EXPECT_EQ(positions_and_texts(sink.all_g()),
              (std::vector<std::pair<std::uint64_t, std::string>>{{0, "ACGTACggt"}}));
    // A byte-order mark some editors write first changes nothing: the header is still dropped and
    // the positions are those of the file without it.
    RecordingSink marked;
    ASSERT_TRUE(run_scan("\xEF\xBB\xBF>seq1 acgt\nACGT AC\r\n>seq2\n gg t",
                         {.window_range = 100, .window_shift = 100}, marked)
                    .result.ok());
    EXPECT_EQ(positions_and_texts(marked.all_g()), positions_and_texts(sink.all_g()));
    for (const char* empty : {"", ">only a header\n", " \t\r\n\xE3\x80\x80", "\xEF\xBB\xBF"}) {
        RecordingSink none;
        auto r = run_scan(empty, {.window_range = 4, .window_shift = 1}, none);
        ASSERT_TRUE(r.result.ok());
        EXPECT_EQ(r.counts.windows, 0u);
        EXPECT_TRUE(none.batches.empty());
    }
}

// Window bounds are byte offsets and can cut a character of several bytes. Such a window is
// scored over its bytes (the pieces pair with nothing), and its text keeps only the characters
// lying wholly inside it, so every stored text stays well-formed UTF-8.
TEST(RunSearch, WindowBoundsInsideMultiByteCharacters) {
    using Windows = std::vector<std::pair<std::uint64_t, std::string>>;
    const std::string e_acute = "\xC3\xA9";
    const std::string smile = "\xF0\x9F\x98\x80";
    {
        RecordingSink sink;
        auto run = run_scan("GGG" + e_acute + "GGG", {.window_range = 4, .window_shift = 1}, sink);
        ASSERT_TRUE(run.result.ok());
        EXPECT_EQ(positions_and_texts(sink.all_g()), (Windows{{0, "GGG"},
                                                              {1, "GG" + e_acute},
                                                              {2, "G" + e_acute + "G"},
                                                              {3, e_acute + "GG"},
                                                              {4, "GGG"},
                                                              {5, "GGG"},
                                                              {6, "GG"},
                                                              {7, "G"}}));
        std::vector<double> scores;
        for (const auto& h : sink.all_g()) scores.push_back(h.score);
        EXPECT_EQ(scores, (std::vector<double>{1.5, 0.75, 0, 0.75, 1.5, 2, 1.5, 0}));
    }
    {  // windows lying inside one character keep no text at all
        RecordingSink sink;
        auto run = run_scan("G" + smile + "G", {.window_range = 2, .window_shift = 1}, sink);
        ASSERT_TRUE(run.result.ok());
        EXPECT_EQ(positions_and_texts(sink.all_g()),
                  (Windows{{0, "G"}, {1, ""}, {2, ""}, {3, ""}, {4, "G"}, {5, "G"}}));
    }
    // Every window over mixed text, whatever its bounds, gives well-formed text taken from inside
    // it.
    const std::string mixed = "A" + e_acute + "CG" + smile + smile +
                              "T\xE2\x82\xAC"
                              "G" +
                              e_acute;
    for (std::uint64_t range = 0; range <= 8; ++range) {
        for (std::uint64_t shift = 1; shift <= 3; ++shift) {
            SCOPED_TRACE("range " + std::to_string(range) + " shift " + std::to_string(shift));
            RecordingSink sink;
            auto run = run_scan(mixed, {.window_range = range, .window_shift = shift}, sink);
            ASSERT_TRUE(run.result.ok());
            EXPECT_EQ(sink.all_g().size(),
                      range == 0
                          ? 0u
                          : count_windows(mixed.size(), SearchSettings{.window_shift = shift}));
            for (const auto& h : sink.all_g()) {
                const auto start = static_cast<std::size_t>(h.position);
                const std::string window = mixed.substr(start, range);
                EXPECT_TRUE(utf8::is_valid(h.sequence)) << "at " << start;
                EXPECT_NE(window.find(h.sequence), std::string::npos) << "at " << start;
                EXPECT_GE(h.sequence.size() + 6, window.size()) << "at most 3 bytes cut per side";
            }
        }
    }
}

std::vector<std::pair<std::uint64_t, double>> positions_and_scores(const HitList& hits) {
    std::vector<std::pair<std::uint64_t, double>> out;
    for (const auto& h : hits) out.emplace_back(h.position, h.score);
    return out;
}

// A sequence with stretches rich in G or in C among mixed ones, lower case, N, U and a two-byte
// character now and then, so that windows of every length move in and out of both bands.
std::string mixed_sequence(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    const std::vector<std::string> letters = {"A", "C", "G", "T", "a", "c",
                                              "g", "t", "U", "u", "N", "\xC3\xA9"};
    std::string text;
    std::string favourite = "G";
    while (text.size() < length) {
        if (random() % 97 == 0) favourite = random() % 2 == 0 ? "G" : "C";
        if (random() % 31 == 0) favourite = "";
        text += !favourite.empty() && random() % 3 != 0 ? favourite
                                                        : letters[random() % letters.size()];
    }
    return text;
}

// Windows of every kind of length and shift, from the smallest to past the lengths the run
// looks up, scored as if each were scored on its own.
TEST(RunSearch, ScoresEveryWindowAsIfOnItsOwn) {
    const std::string sequence = mixed_sequence(6000, 7);
    struct Case {
        std::uint64_t range;
        std::vector<std::uint64_t> shifts;
    };
    const Case cases[] = {
        {1, {1, 2}},
        {2, {1, 2, 3}},
        {3, {1, 2, 3, 4}},
        {7, {1, 2, 5, 6, 7, 9}},
        {25, {1, 3, 23, 24, 25, 26}},
        {128, {1, 2, 126, 127, 128}},
        {129, {1, 5, 128}},
        {300, {1, 17}},
        {4096, {3, 1000}},
        {4097, {3, 1000}},
        {8000, {5}},
    };
    for (const auto& c : cases) {
        for (const std::uint64_t shift : c.shifts) {
            for (const auto& [min_position, max_position] :
                 std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>>{
                     {std::nullopt, std::nullopt}, {13, 5000}}) {
                SCOPED_TRACE("range " + std::to_string(c.range) + " shift " +
                             std::to_string(shift) + (min_position ? " from 13 below 5000" : ""));
                const Params p{.window_range = c.range,
                               .minimal_score = 0.9,
                               .maximal_score = 2.5,
                               .window_shift = shift,
                               .angle = 30,
                               .min_position = min_position,
                               .max_position = max_position};
                RecordingSink sink;
                auto run = run_scan(sequence, p, sink);
                ASSERT_TRUE(run.result.ok());
                const reference::WindowScores expected =
                    reference::score_each_window(sequence, p.settings());
                EXPECT_EQ(positions_and_scores(sink.all_g()), expected.g);
                EXPECT_EQ(positions_and_scores(sink.all_c()), expected.c);
                EXPECT_EQ(run.counts.windows, count_windows(sequence.size(), p.settings()));
            }
        }
    }
    // The case table is only worth its time if both bands and the quiet windows between them
    // occur for the usual window length.
    const reference::WindowScores usual = reference::score_each_window(
        sequence,
        Params{.window_range = 25, .minimal_score = 0.9, .maximal_score = 2.5, .angle = 30}
            .settings());
    EXPECT_GT(usual.g.size(), 100u);
    EXPECT_GT(usual.c.size(), 100u);
    EXPECT_LT(usual.g.size() + usual.c.size(), sequence.size() / 2);
}

// Broken UTF-8 (a truncated character at the end, stray continuation bytes) is scanned without
// reading outside the sequence.
TEST(RunSearch, SurvivesBrokenUtf8) {
    for (const std::string broken : {"GG\xE2\x80", "\x80\x80\x80\x80GG", "G\xF0\x9F", "\xC3"}) {
        RecordingSink sink;
        auto run = run_scan(broken, {.window_range = 3, .window_shift = 1}, sink);
        ASSERT_TRUE(run.result.ok());
        EXPECT_EQ(sink.all_g().size(), broken.size());
        for (const auto& h : sink.all_g()) EXPECT_LE(h.sequence.size(), 3u);
    }
}

}  // namespace
}  // namespace morvat
