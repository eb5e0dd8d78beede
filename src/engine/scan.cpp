#include "engine/scan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "engine/hairpin.hpp"

namespace morvat {
namespace {

// ---- normalisation ----------------------------------------------------------------------------

constexpr std::array<unsigned char, 128> make_ascii_space_table() {
    std::array<unsigned char, 128> table{};
    for (unsigned char c = 0x09; c <= 0x0D; ++c) table[c] = 1;
    table[0x20] = 1;
    return table;
}
constexpr auto ascii_space = make_ascii_space_table();

// Byte length of the whitespace character at p (0 when there is none). `available` bytes may be
// read; a character cut off by the end of the line is not whitespace.
std::size_t whitespace_length(const unsigned char* p, std::size_t available) {
    const unsigned char b = p[0];
    if (b < 0x80) return ascii_space[b];
    switch (b) {
        case 0xC2:  // U+0085, U+00A0
            return available >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
        case 0xE1:  // U+1680
            return available >= 3 && p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
        case 0xE2:
            if (available < 3) return 0;
            if (p[1] == 0x80)  // U+2000-U+200A, U+2028, U+2029, U+202F
                return (p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 ||
                               p[2] == 0xAF
                           ? 3
                           : 0;
            return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;  // U+205F
        case 0xE3:                                        // U+3000
            return available >= 3 && p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
        default:
            return 0;
    }
}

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

// The first LF or CR at or after `from`, or `size`. Files saved with classic Mac line ends carry
// CR alone, and their header lines must end there too. One pass over the bytes: searching for LF
// first and then for CR would scan to the end of a CR-only file once per line.
std::size_t find_line_end(const unsigned char* bytes, std::size_t from, std::size_t size) {
    while (from < size && bytes[from] != '\n' && bytes[from] != '\r') ++from;
    return from;
}

// Where the line ending at `line_end` (an LF, a CR, or the text's end) is followed by the next
// one. CR LF is one line end, so it makes no empty line between the two.
std::size_t past_line_end(const unsigned char* bytes, std::size_t line_end, std::size_t size) {
    if (line_end == size) return size;
    return line_end +
           (bytes[line_end] == '\r' && line_end + 1 < size && bytes[line_end + 1] == '\n' ? 2 : 1);
}

}  // namespace

bool next_sequence_line(std::string& text, std::size_t& read, std::size_t& write) {
    const std::size_t size = text.size();
    auto* bytes = reinterpret_cast<unsigned char*>(text.data());
    std::size_t line = read;
    while (line < size) {
        if (bytes[line] == '>') {  // header; an empty line starts with its own line end, not ">"
            line = past_line_end(bytes, find_line_end(bytes, line, size), size);
            continue;
        }
        // One pass moves the line's bytes down and finds its end: eight at a time while all eight
        // are printable ASCII (neither whitespace nor a line end), otherwise one at a time.
        std::size_t out = write;
        std::size_t i = line;
        for (;;) {
            while (size - i >= 8) {
                std::uint64_t word;
                std::memcpy(&word, bytes + i, 8);
                // A byte below 0x21 borrows into its own top bit; one of 0x80 or more has it set.
                if (((word - 0x2121212121212121) | word) & 0x8080808080808080) break;
                std::memcpy(bytes + out, &word, 8);
                out += 8;
                i += 8;
            }
            if (i == size || bytes[i] == '\n' || bytes[i] == '\r') break;
            // The bytes of a line end are never part of a longer character, so looking past the
            // line's end finds no other whitespace than looking within it.
            if (const std::size_t space = whitespace_length(bytes + i, size - i)) {
                i += space;
                continue;
            }
            bytes[out++] = bytes[i++];
        }
        read = past_line_end(bytes, i, size);
        write = out;
        return true;
    }
    return false;
}

std::string normalize_sequence(std::string text) {
    std::size_t read = 0;
    std::size_t write = 0;
    while (next_sequence_line(text, read, write)) {
    }
    text.resize(write);
    return text;
}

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
    const std::uint64_t length = normalized.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(normalized.data());
    const std::uint64_t windows = count_windows(length, settings);
    const std::uint64_t window_range = settings.window_range;
    const std::uint64_t window_shift = settings.window_shift;
    const double minimal_score = settings.minimal_score;
    const double maximal_score = settings.maximal_score;

    const double h = settings.radius * 0.5;
    const double sine = std::sin(settings.angle * 0.017453292519943295);

    constexpr std::size_t batch_size = 480;
    HitList g_hits;
    HitList c_hits;
    g_hits.reserve(batch_size);
    c_hits.reserve(batch_size);

    auto save = [&]() -> Result<void> {
        auto saved = sink(g_hits, c_hits);
        if (saved) {
            done.g_hits += g_hits.size();
            done.c_hits += c_hits.size();
        }
        g_hits.clear();
        c_hits.clear();
        return saved;
    };

    // The hits gathered since the last batch are dropped: what a stopped run leaves is whole
    // batches, and stopping never waits for one more write.
    auto stop_here = [&](std::uint64_t scored) -> bool {
        if (!stop_requested || !stop_requested()) return false;
        done.windows = scored;
        done.stopped = true;
        return true;
    };
    if (stop_here(0)) return make_error(std::string(scan_stopped_text));

    SlidingPairSums sliding(bytes);
    const ScoreTable full_windows(window_range, h, sine, minimal_score, maximal_score);
    const bool pass_quietly = full_windows.has_bands() && window_shift + 1 < window_range;
    std::uint64_t bytes_since_query = 0;
    std::uint64_t position = settings.min_position.value_or(0);
    bool previous_full = false;
    for (std::uint64_t k = 0; k < windows; ++k, position += window_shift) {
        if (pass_quietly && previous_full) {
            // Full windows outside both bands need nothing but their sums; pass them in one go,
            // up to the next stop query.
            const std::uint64_t full_left =
                window_range <= length - position
                    ? (length - window_range - position) / window_shift + 1
                    : 0;
            const std::uint64_t before_query =
                (stop_query_bytes - 1 - bytes_since_query) / window_range;
            const std::uint64_t passed = sliding.pass_quiet_windows(
                std::min({windows - k, full_left, before_query}), window_shift, full_windows);
            k += passed;
            position += passed * window_shift;
            bytes_since_query += passed * window_range;
            if (k == windows) break;
        }
        // position + window_range may exceed 64 bits; compare with the room left instead.
        const std::uint64_t end =
            window_range >= length - position ? length : position + window_range;
        bytes_since_query += end - position;
        if (bytes_since_query >= stop_query_bytes) [[unlikely]] {
            bytes_since_query = 0;
            if (stop_here(k)) return make_error(std::string(scan_stopped_text));
        }
        const PairSums& sums = sliding.window(position, end);
        previous_full = end - position == window_range;
        double score;
        if (full_windows.covers(end - position)) [[likely]] {
            score = full_windows.score(sums);
        } else {
            const double x = static_cast<double>(sums.x) * h;
            const double y = static_cast<double>(sums.y) * h;
            const double n = static_cast<double>(end - position);
            score = x / n - (y / n) * sine;  // NaN for an empty window: never a hit
        }

        const bool g_hit = minimal_score <= score && score <= maximal_score;
        const bool c_hit = -maximal_score <= score && score <= -minimal_score;
        if (!g_hit && !c_hit) [[likely]]
            continue;

        const std::string_view text = whole_characters(normalized, position, end);
        // The two bands test the hairpin on opposite ends on purpose: low G scores, strongly
        // negative C scores.
        if (g_hit)
            g_hits.push_back(
                {score, position, std::string(text), !(score > 0.6) && has_hairpin(text)});
        if (c_hit)
            c_hits.push_back(
                {score, position, std::string(text), !(score > -0.6) && has_hairpin(text)});
        if (g_hits.size() >= batch_size || c_hits.size() >= batch_size) {
            if (auto saved = save(); !saved) {
                done.windows = k + 1;
                return saved;
            }
            if (k + 1 < windows && stop_here(k + 1))
                return make_error(std::string(scan_stopped_text));
        }
    }
    done.windows = windows;
    if (!g_hits.empty() || !c_hits.empty()) return save();
    return {};
}

}  // namespace morvat
