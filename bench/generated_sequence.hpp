#pragma once

// Reproducible nucleotide text for benchmarks and the scan tool's checks.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace morvat::bench {

// `length` bytes of A, C, G and T drawn evenly from a fixed seed: the same text on every run.
inline std::string generated_sequence(std::size_t length, std::uint32_t seed = 20240601) {
    static constexpr char letters[] = {'A', 'C', 'G', 'T'};
    std::mt19937 random(seed);
    std::string text(length, 'A');
    for (auto& c : text) c = letters[random() & 3];
    return text;
}

}  // namespace morvat::bench
