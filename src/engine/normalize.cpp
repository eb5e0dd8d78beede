#include "engine/normalize.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace morvat {
namespace {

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
    // Some editors begin a UTF-8 file with a byte-order mark. Left in place it would hide the ">"
    // of a first header line, whose text would then be scanned as sequence and shift every position
    // after it.
    if (line == 0 && size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        line = 3;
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

}  // namespace morvat
