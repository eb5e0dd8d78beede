#include "engine/scan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "engine/hairpin.hpp"
#include "engine/normalize.hpp"

namespace morvat {
namespace {

// ---- scoring ----------------------------------------------------------------------------------

// What a pair of adjacent bytes adds to (X, Y), in units of half the radius, packed as
// x * 65536 + y, indexed by the pair read as one little-endian 16-bit number (first byte low).
// Only the nucleotide letters have a vector, and each is one ASCII byte, so the byte pairs of a
// window are exactly its character pairs that count.
constexpr std::array<std::int32_t, 65536> make_pair_table() {
    std::array<int, 256> vx{}, vy{};
    std::array<bool, 256> has{};
    auto set = [&](char upper, char lower, int x, int y) {
        for (char c : {upper, lower}) {
            vx[static_cast<unsigned char>(c)] = x;
            vy[static_cast<unsigned char>(c)] = y;
            has[static_cast<unsigned char>(c)] = true;
        }
    };
    set('G', 'g', 1, 0);
    set('C', 'c', -1, 0);
    set('A', 'a', 0, 1);
    set('T', 't', 0, -1);
    set('U', 'u', 0, -1);
    std::array<std::int32_t, 65536> table{};
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            if (has[a] && has[b]) table[b * 256 + a] = (vx[a] + vx[b]) * 65536 + (vy[a] + vy[b]);
    return table;
}
constexpr auto pair_table = make_pair_table();

// Bytes of windows scored between two stop queries, a few milliseconds of work however long the
// windows are (only one window longer than this runs whole between two queries): a run without
// hits has no batch boundaries to ask at.
constexpr std::uint64_t stop_query_bytes = std::uint64_t{1} << 22;

// A pair adds at most 2 units per axis, so 8191 pairs keep both packed halves within 16 bits.
constexpr std::uint64_t pairs_per_chunk = 8191;

struct PairSums {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

inline std::uint16_t pair_at(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Sums the pair units of the `length` bytes at `window`, reading nothing outside them.
inline PairSums pair_sums(const unsigned char* window, std::uint64_t length) {
    PairSums sums;
    if (length < 2) return sums;
    std::uint64_t pairs = length - 1;
    while (pairs > 0) {
        const std::uint64_t chunk = pairs < pairs_per_chunk ? pairs : pairs_per_chunk;
        std::int32_t packed = 0;
        for (std::uint64_t i = 0; i < chunk; ++i) packed += pair_table[pair_at(window + i)];
        const std::int32_t y = static_cast<std::int16_t>(static_cast<std::uint16_t>(packed));
        sums.x += (packed - y) / 65536;
        sums.y += y;
        window += chunk;
        pairs -= chunk;
    }
    return sums;
}

// The scores of windows of one length, looked up from their pair sums. Nearly every window of a
// run is a full one, and the two quotients of its score cost more than the rest of the window's
// work; a window of n bytes has sums within +-2(n - 1), so for the usual lengths every quotient
// fits a small table. Each entry is worked out with the same operations, in the same order, as
// a window scored on its own, so the scores are the same to the last bit. For short windows the
// table also holds which bands each pair of sums falls in, so that a window outside both bands
// (nearly all of them) is passed over without touching a floating-point number.
class ScoreTable {
public:
    // Lengths above this are scored one by one (their tables would outgrow the caches).
    static constexpr std::uint64_t longest = 4096;
    // Lengths up to this also get the band of every pair of sums ((4n - 3)^2 entries).
    static constexpr std::uint64_t longest_with_bands = 128;

    static constexpr std::uint8_t g_band = 1;
    static constexpr std::uint8_t c_band = 2;

    ScoreTable(std::uint64_t length, double h, double sine, double minimal_score,
               double maximal_score)
        : m_length(length) {
        if (length < 2 || length > longest) return;
        m_reach = 2 * static_cast<std::int64_t>(length - 1);
        m_width = static_cast<std::size_t>(2 * m_reach + 1);
        const double n = static_cast<double>(length);
        m_x.resize(m_width);
        m_y.resize(m_width);
        for (std::int64_t v = -m_reach; v <= m_reach; ++v) {
            const double scaled = static_cast<double>(v) * h;
            m_x[static_cast<std::size_t>(v + m_reach)] = scaled / n;
            m_y[static_cast<std::size_t>(v + m_reach)] = (scaled / n) * sine;
        }
        if (length > longest_with_bands) return;
        m_bands.resize(m_width * m_width);
        for (std::size_t x = 0; x < m_width; ++x) {
            for (std::size_t y = 0; y < m_width; ++y) {
                const double score = m_x[x] - m_y[y];
                m_bands[x * m_width + y] = static_cast<std::uint8_t>(
                    (minimal_score <= score && score <= maximal_score ? g_band : 0) |
                    (-maximal_score <= score && score <= -minimal_score ? c_band : 0));
            }
        }
    }

    // Whether windows of `length` bytes are looked up here.
    bool covers(std::uint64_t length) const { return length == m_length && !m_x.empty(); }
    bool has_bands() const { return !m_bands.empty(); }

    double score(const PairSums& sums) const { return m_x[index(sums.x)] - m_y[index(sums.y)]; }
    // Needs has_bands().
    std::uint8_t bands(std::int64_t x, std::int64_t y) const {
        return m_bands[index(x) * m_width + index(y)];
    }

private:
    std::size_t index(std::int64_t v) const { return static_cast<std::size_t>(v + m_reach); }

    std::uint64_t m_length;
    std::int64_t m_reach = 0;
    std::size_t m_width = 0;
    std::vector<double> m_x;            // x / n, for x = -reach .. reach
    std::vector<double> m_y;            // (y / n) * sine
    std::vector<std::uint8_t> m_bands;  // g_band | c_band, by x then y
};

// The x and y units of pair i (bytes i and i + 1).
inline PairSums pair_units(const unsigned char* bytes, std::uint64_t i) {
    const std::int32_t packed = pair_table[pair_at(bytes + i)];
    const std::int32_t y = static_cast<std::int16_t>(static_cast<std::uint16_t>(packed));
    return {(packed - y) / 65536, y};
}

// The pair sums of one window, kept from window to window: consecutive windows that overlap share
// most of their pairs, so the next one only drops the pairs it no longer covers and adds the ones
// it newly covers. The sums are integers, so a window gets exactly the sums of its own pairs
// however they were reached.
class SlidingPairSums {
public:
    explicit SlidingPairSums(const unsigned char* bytes) : m_bytes(bytes) {}

    // The sums of the window of bytes [begin, end); windows are asked for in order of their start,
    // and their ends never go back.
    const PairSums& window(std::uint64_t begin, std::uint64_t end) {
        // Pair i is bytes i and i + 1: the window holds pairs [begin, end - 1).
        const std::uint64_t first = begin;
        const std::uint64_t last = end - begin >= 2 ? end - 1 : begin;
        const bool overlaps = first >= m_first && first <= m_last && last >= m_last;
        if (overlaps && (first - m_first) + (last - m_last) < last - first) {
            const PairSums dropped = pairs_between(m_first, first);
            const PairSums added = pairs_between(m_last, last);
            m_sums.x += added.x - dropped.x;
            m_sums.y += added.y - dropped.y;
        } else {
            m_sums = pairs_between(first, last);
        }
        m_first = first;
        m_last = last;
        return m_sums;
    }

    // Moves on from the window last asked for, a full window of `table`'s length, through at most
    // `count` further windows, each `shift` bytes after the one before and each full, as long as
    // they fall in no band. Returns how many it passed; the window after them (if it is within
    // `count`) is in a band and is left for window() to take. Needs shift + 1 < length and
    // table.has_bands().
    std::uint64_t pass_quiet_windows(std::uint64_t count, std::uint64_t shift,
                                     const ScoreTable& table) {
        std::int64_t x = m_sums.x;
        std::int64_t y = m_sums.y;
        std::uint64_t first = m_first;
        std::uint64_t last = m_last;
        std::uint64_t passed = 0;
        for (; passed < count; ++passed) {
            std::int64_t next_x = x;
            std::int64_t next_y = y;
            std::uint64_t i = 0;
            do {
                const PairSums dropped = pair_units(m_bytes, first + i);
                const PairSums added = pair_units(m_bytes, last + i);
                next_x += added.x - dropped.x;
                next_y += added.y - dropped.y;
            } while (++i < shift);
            if (table.bands(next_x, next_y) != 0) break;
            x = next_x;
            y = next_y;
            first += shift;
            last += shift;
        }
        m_sums = {x, y};
        m_first = first;
        m_last = last;
        return passed;
    }

private:
    // Pairs [first, last): the bytes from `first` through `last`.
    PairSums pairs_between(std::uint64_t first, std::uint64_t last) const {
        if (last <= first) return {};
        if (last - first == 1) return pair_units(m_bytes, first);
        return pair_sums(m_bytes + first, last - first + 1);
    }

    const unsigned char* m_bytes;
    std::uint64_t m_first = 0;
    std::uint64_t m_last = 0;
    PairSums m_sums;
};

// ---- window text ------------------------------------------------------------------------------

// The characters lying wholly inside bytes [begin, end) of `sequence`. Window bounds are byte
// offsets, so they can fall inside a character of several bytes; the hit's text (which is stored
// and shown, and which the hairpin test reads) must stay well-formed UTF-8, so the pieces of a
// character cut by either bound are left out, while the score still covers every byte of the window
// (such pieces have no vector). For well-formed input the result is well-formed; nothing outside
// [begin, end) is returned and nothing outside the sequence is read.
std::string_view whole_characters(std::string_view sequence, std::size_t begin, std::size_t end) {
    auto continues = [&](std::size_t i) {
        return utf8::is_continuation(static_cast<unsigned char>(sequence[i]));
    };
    // A character has at most three continuation bytes, so at most three need skipping or backing.
    for (int skipped = 0; skipped < 3 && begin < end && continues(begin); ++skipped) ++begin;
    if (end < sequence.size() && continues(end)) {
        // The byte after the window continues a character: drop that character from its lead byte.
        std::size_t cut = end;
        for (int backed = 0; backed < 3 && cut > begin && continues(cut - 1); ++backed) --cut;
        end = cut > begin ? cut - 1 : begin;
    }
    return sequence.substr(begin, end - begin);
}

// ---- one run ----------------------------------------------------------------------------------

// Where a run's windows lie in the normalised sequence of `length` bytes.
struct WindowPlacement {
    WindowPlacement(const SearchSettings& settings, std::uint64_t sequence_length)
        : length(sequence_length),
          range(settings.window_range),
          shift(settings.window_shift),
          first(settings.min_position.value_or(0)),
          count(count_windows(sequence_length, settings)) {}

    // The end of the window starting at `position`: a window stops short at the sequence's end.
    // position + range may exceed 64 bits, so the room left is compared instead.
    std::uint64_t end_of(std::uint64_t position) const {
        return range >= length - position ? length : position + range;
    }

    // How many windows from the one at `position` on are full (`range` bytes long).
    std::uint64_t full_from(std::uint64_t position) const {
        return range <= length - position ? (length - range - position) / shift + 1 : 0;
    }

    std::uint64_t length;
    std::uint64_t range;
    std::uint64_t shift;
    std::uint64_t first;  // start of the first window
    std::uint64_t count;
};

// A run's scores and its two bands.
class Scoring {
public:
    explicit Scoring(const SearchSettings& settings)
        : m_h(settings.radius * 0.5),
          m_sine(std::sin(settings.angle * 0.017453292519943295)),
          m_minimal(settings.minimal_score),
          m_maximal(settings.maximal_score),
          m_full_windows(settings.window_range, m_h, m_sine, m_minimal, m_maximal),
          m_passes_quietly(m_full_windows.has_bands() &&
                           settings.window_shift + 1 < settings.window_range) {}

    // The score of a window of `length` bytes with pair sums `sums`: X / n - (Y / n) * sin(angle),
    // in that order of operations whether looked up or worked out. NaN for an empty window.
    double score(const PairSums& sums, std::uint64_t length) const {
        if (m_full_windows.covers(length)) [[likely]]
            return m_full_windows.score(sums);
        const double x = static_cast<double>(sums.x) * m_h;
        const double y = static_cast<double>(sums.y) * m_h;
        const double n = static_cast<double>(length);
        return x / n - (y / n) * m_sine;
    }

    // Both bounds belong to each band; NaN is in neither.
    bool in_g_band(double score) const { return m_minimal <= score && score <= m_maximal; }
    bool in_c_band(double score) const { return -m_maximal <= score && score <= -m_minimal; }

    // Whether full windows outside both bands can be passed over on their sums alone, through
    // quiet_windows(): the table says their bands, and consecutive windows overlap by at least
    // two bytes.
    bool passes_quietly() const { return m_passes_quietly; }
    const ScoreTable& quiet_windows() const { return m_full_windows; }

private:
    double m_h;
    double m_sine;
    double m_minimal;
    double m_maximal;
    ScoreTable m_full_windows;
    bool m_passes_quietly;
};

// When a run asks its StopQuery: before the first window, after every batch handed over, and
// once `stop_query_bytes` of windows have been scored since it last asked.
class StopPoints {
public:
    explicit StopPoints(const StopQuery& query) : m_query(query) {}

    // Asks now; a run without a query never stops.
    bool asked() const { return m_query && m_query(); }

    // Counts the bytes of windows passed over without being asked about.
    void passed(std::uint64_t bytes) { m_bytes += bytes; }
    // How many windows of `range` bytes can be passed before the next query is due.
    std::uint64_t windows_before_due(std::uint64_t range) const {
        return (stop_query_bytes - 1 - m_bytes) / range;
    }
    // Counts a window of `bytes` about to be scored; true when the query is due with it.
    bool due_with(std::uint64_t bytes) {
        m_bytes += bytes;
        if (m_bytes < stop_query_bytes) [[likely]]
            return false;
        m_bytes = 0;
        return true;
    }

private:
    const StopQuery& m_query;
    std::uint64_t m_bytes = 0;
};

// The G and C lists of a run, handed to the sink together whenever either holds 480 records.
class HitBatches {
public:
    HitBatches(const HitSink& sink, ScanCounts& counts) : m_sink(sink), m_counts(counts) {
        m_g.reserve(batch_size);
        m_c.reserve(batch_size);
    }

    // A record of the window at `position` for each band it is in, each with its hairpin flag.
    void add(double score, std::uint64_t position, std::string_view text, bool g_hit, bool c_hit) {
        // The two bands test the hairpin on opposite ends on purpose: low G scores, strongly
        // negative C scores.
        if (g_hit)
            m_g.push_back(
                {score, position, std::string(text), !(score > 0.6) && has_hairpin(text)});
        if (c_hit)
            m_c.push_back(
                {score, position, std::string(text), !(score > -0.6) && has_hairpin(text)});
    }

    bool full() const { return m_g.size() >= batch_size || m_c.size() >= batch_size; }

    // Both lists to the sink, then emptied whether the sink took them or not; only a batch taken
    // counts.
    Result<void> hand_over() {
        auto taken = m_sink(m_g, m_c);
        if (taken) {
            m_counts.g_hits += m_g.size();
            m_counts.c_hits += m_c.size();
        }
        m_g.clear();
        m_c.clear();
        return taken;
    }

    // What the last windows left, if anything.
    Result<void> hand_over_rest() {
        if (m_g.empty() && m_c.empty()) return {};
        return hand_over();
    }

private:
    static constexpr std::size_t batch_size = 480;

    const HitSink& m_sink;
    ScanCounts& m_counts;
    HitList m_g;
    HitList m_c;
};

// A run that stops drops the hits gathered since its last batch: what it leaves is whole batches,
// and stopping never waits for one more write.
Result<void> stopped_at(std::uint64_t scored, ScanCounts& counts) {
    counts.windows = scored;
    counts.stopped = true;
    return make_error(std::string(scan_stopped_text));
}

// Scores every window in order and hands the hits to `batches` as the lists fill; ends at the
// first batch that fails, or where `stops` says so.
Result<void> scan_windows(std::string_view sequence, const WindowPlacement& windows,
                          const Scoring& scoring, StopPoints& stops, HitBatches& batches,
                          ScanCounts& counts) {
    SlidingPairSums sliding(reinterpret_cast<const unsigned char*>(sequence.data()));
    bool previous_full = false;
    std::uint64_t position = windows.first;
    for (std::uint64_t k = 0; k < windows.count; ++k, position += windows.shift) {
        if (previous_full && scoring.passes_quietly()) {
            // Full windows outside both bands need nothing but their sums; pass them in one go,
            // up to the next stop query.
            const std::uint64_t passed =
                sliding.pass_quiet_windows(std::min({windows.count - k, windows.full_from(position),
                                                     stops.windows_before_due(windows.range)}),
                                           windows.shift, scoring.quiet_windows());
            k += passed;
            position += passed * windows.shift;
            stops.passed(passed * windows.range);
            if (k == windows.count) break;
        }
        const std::uint64_t end = windows.end_of(position);
        if (stops.due_with(end - position) && stops.asked()) [[unlikely]]
            return stopped_at(k, counts);

        const double score = scoring.score(sliding.window(position, end), end - position);
        previous_full = end - position == windows.range;
        const bool g_hit = scoring.in_g_band(score);
        const bool c_hit = scoring.in_c_band(score);
        if (!g_hit && !c_hit) [[likely]]
            continue;

        batches.add(score, position, whole_characters(sequence, position, end), g_hit, c_hit);
        if (batches.full()) {
            if (auto taken = batches.hand_over(); !taken) {
                counts.windows = k + 1;
                return taken;
            }
            if (k + 1 < windows.count && stops.asked()) return stopped_at(k + 1, counts);
        }
    }
    counts.windows = windows.count;
    return {};
}

}  // namespace

std::uint64_t count_windows(std::uint64_t length, const SearchSettings& settings) {
    const std::uint64_t shift = settings.window_shift;
    const std::uint64_t start = settings.min_position.value_or(0);
    const std::uint64_t stop = std::min(settings.max_position.value_or(length), length);
    if (shift == 0 || stop <= start) return 0;
    const std::uint64_t span = stop - start;
    return span / shift + (span % shift != 0 ? 1 : 0);
}

Result<void> run_search(const SearchSettings& settings, std::string sequence, const HitSink& sink,
                        ScanCounts* counts, const StopQuery& stop_requested) {
    ScanCounts local_counts;
    ScanCounts& done = counts ? *counts : local_counts;
    done = {};

    const std::string normalized = normalize_sequence(std::move(sequence));
    const WindowPlacement windows(settings, normalized.size());
    const Scoring scoring(settings);
    StopPoints stops(stop_requested);
    HitBatches batches(sink, done);

    if (stops.asked()) return stopped_at(0, done);
    if (auto scanned = scan_windows(normalized, windows, scoring, stops, batches, done); !scanned)
        return scanned;
    return batches.hand_over_rest();
}

}  // namespace morvat
