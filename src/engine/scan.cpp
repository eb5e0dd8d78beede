#include "engine/scan.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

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

}  // namespace

bool next_sequence_line(std::string& text, std::size_t& read, std::size_t& write) {
    const std::size_t size = text.size();
    auto* bytes = reinterpret_cast<unsigned char*>(text.data());
    std::size_t line = read;
    while (line < size) {
        const std::size_t line_end = find_line_end(bytes, line, size);
        std::size_t next = line_end;
        if (next < size) {  // CR LF is one line end, so it makes no empty line between the two
            next += bytes[next] == '\r' && next + 1 < size && bytes[next + 1] == '\n' ? 2 : 1;
        }
        if (bytes[line] == '>') {  // header; an empty line starts with its own line end, not ">"
            line = next;
            continue;
        }
        std::size_t out = write;
        for (std::size_t i = line; i < line_end;) {
            if (const std::size_t space = whitespace_length(bytes + i, line_end - i)) {
                i += space;
                continue;
            }
            bytes[out++] = bytes[i++];
        }
        read = next;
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

    std::uint64_t bytes_since_query = 0;
    std::uint64_t position = settings.min_position.value_or(0);
    for (std::uint64_t k = 0; k < windows; ++k, position += window_shift) {
        // position + window_range may exceed 64 bits; compare with the room left instead.
        const std::uint64_t end =
            window_range >= length - position ? length : position + window_range;
        bytes_since_query += end - position;
        if (bytes_since_query >= stop_query_bytes) [[unlikely]] {
            bytes_since_query = 0;
            if (stop_here(k)) return make_error(std::string(scan_stopped_text));
        }
        const PairSums sums = pair_sums(bytes + position, end - position);
        const double x = static_cast<double>(sums.x) * h;
        const double y = static_cast<double>(sums.y) * h;
        const double n = static_cast<double>(end - position);
        const double score = x / n - (y / n) * sine;  // NaN for an empty window: never a hit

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
