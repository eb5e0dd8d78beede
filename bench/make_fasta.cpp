// morvat-make-fasta: writes a reproducible FASTA file of N generated nucleotides (one header,
// 60 per line) for the scan tool's benchmarks.
//
// Usage: morvat-make-fasta N FILE

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "generated_sequence.hpp"

int main(int argc, char** argv) {
    std::size_t length = 0;
    // The exit code is 2 for a usage mistake and 1 for a file error below. An N of 0 passes this
    // check and writes only the header line.
    if (argc != 3 ||
        std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), length).ec != std::errc() ||
        *argv[1] == '\0') {
        std::fputs("usage: morvat-make-fasta N FILE\n", stderr);
        return 2;
    }
    const std::string sequence = morvat::bench::generated_sequence(length);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "morvat-make-fasta: cannot write %s: %s\n", argv[2],
                     std::strerror(errno));
        return 1;
    }
    std::fprintf(out, ">generated %zu bp\n", length);
    // Each step writes up to 60 letters. For N = 130 the lines hold 60, 60 and 10 letters, because
    // substr clamps the last one to what is left.
    for (std::size_t i = 0; i < sequence.size(); i += 60) {
        const std::string_view line = std::string_view(sequence).substr(i, 60);
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
    }
    // Buffered fwrite and fputc output may only reach the file on close, so a write failure can
    // first show up here.
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "morvat-make-fasta: cannot write %s: %s\n", argv[2],
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
