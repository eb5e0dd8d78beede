// libFuzzer target: the way a chosen FASTA file becomes hits. The first 7 bytes set the search
// (window, shift, score bounds, angle, start range), the rest is the file's content: checked as
// UTF-8 like a stored upload, normalised, scanned with hits going to an in-memory sink, each hit
// tested for a hairpin, and every score compared with the window scored on its own. Arbitrary bytes
// are scanned too: the engine must hold for any text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "engine/hairpin.hpp"
#include "engine/normalize.hpp"
#include "engine/scan.hpp"
#include "support/window_scores.hpp"

namespace {

using namespace morvat;

void check(bool condition) {
    if (!condition) std::abort();
}

bool is_subsequence(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (char c : whole) {
        if (at < part.size() && part[at] == c) ++at;
    }
    return at == part.size();
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

using Search = SearchSettings;

Search search_from(const std::uint8_t* p) {
    Search s;
    s.window_range = 1 + p[0] % 48;
    s.window_shift = 1 + p[1] % 6;
    s.minimal_score = (p[2] % 40) / 10.0;
    s.maximal_score = s.minimal_score + (p[3] % 40) / 10.0;
    s.angle = p[4] % 181;
    if (p[5] & 0x80) s.min_position = p[5] % 64;
    if (p[6] & 0x80) s.max_position = (p[6] % 128) * 8;
    return s;
}

// The normalisation in steps gives what the whole one gives, and only ever drops bytes.
std::string check_normalisation(const std::string& file) {
    const std::string normalised = normalize_sequence(file);
    check(is_subsequence(normalised, file));
    for (char c : normalised) check(!is_ascii_space(c));
    std::string stepped = file;
    std::size_t read = 0, write = 0;
    while (next_sequence_line(stepped, read, write)) check(write <= read);
    check(stepped.substr(0, write) == normalised);
    if (utf8::is_valid(file)) check(utf8::is_valid(normalised));
    return normalised;
}

void check_hits(const HitList& hits, bool g, const Search& s, const std::string& sequence,
                bool utf8) {
    for (const auto& hit : hits) {
        const double magnitude = g ? hit.score : -hit.score;
        check(magnitude >= s.minimal_score && magnitude <= s.maximal_score);
        check(hit.position < sequence.size());
        const std::uint64_t position = hit.position;
        check(position >= s.min_position.value_or(0));
        check((position - s.min_position.value_or(0)) % s.window_shift == 0);
        if (s.max_position) check(position < *s.max_position);
        // The hit's text lies within its window and keeps whole characters only.
        const std::string_view window = std::string_view(sequence).substr(position, s.window_range);
        check(window.find(hit.sequence) != std::string_view::npos);
        if (utf8) check(utf8::is_valid(hit.sequence));
        if (hit.hairpin) check(has_hairpin(hit.sequence));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t settings_bytes = 7;
    if (size < settings_bytes) return 0;
    const Search s = search_from(data);
    const std::string file(reinterpret_cast<const char*>(data) + settings_bytes,
                           size - settings_bytes);
    const bool utf8 = utf8::is_valid(file);
    const std::string sequence = check_normalisation(file);

    std::uint64_t g_total = 0, c_total = 0;
    reference::WindowScores found;
    const HitSink sink = [&](const HitList& g_hits, const HitList& c_hits) {
        for (const auto& hit : g_hits) found.g.emplace_back(hit.position, hit.score);
        for (const auto& hit : c_hits) found.c.emplace_back(hit.position, hit.score);
        check(!g_hits.empty() || !c_hits.empty());
        check(g_hits.size() <= 480 && c_hits.size() <= 480);
        check_hits(g_hits, true, s, sequence, utf8);
        check_hits(c_hits, false, s, sequence, utf8);
        g_total += g_hits.size();
        c_total += c_hits.size();
        return Result<void>();
    };
    ScanCounts counts;
    auto run = run_search(s, file, sink, &counts);
    check(run.ok());
    check(counts.windows == count_windows(sequence.size(), s));
    check(counts.g_hits == g_total && counts.c_hits == c_total);
    const reference::WindowScores expected = reference::score_each_window(sequence, s);
    check(found.g == expected.g && found.c == expected.c);

    // The hairpin test on every stretch the windows could cut, wherever it starts.
    for (std::size_t at = 0; at < sequence.size(); at += 7) {
        const std::string_view stretch = std::string_view(sequence).substr(at, 40);
        if (has_hairpin(stretch)) check(stretch.size() >= 20);
    }
    return 0;
}
