#include "engine/hairpin.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "base/utf8.hpp"

namespace morvat {
namespace {

// Every character is reduced to the one thing the test needs: which of A, C, G, T it folds to.
// 0 stands for everything that pairs with nothing (N, digits, gap signs, non-ASCII, ...).
enum Base : unsigned char { none = 0, base_a = 1, base_c = 2, base_g = 3, base_t = 4 };

constexpr std::array<unsigned char, 256> make_base_table() {
    std::array<unsigned char, 256> table{};
    table['A'] = table['a'] = base_a;
    table['C'] = table['c'] = base_c;
    table['G'] = table['g'] = base_g;
    table['T'] = table['t'] = table['U'] = table['u'] = base_t;
    return table;
}
constexpr auto base_of = make_base_table();

// The second-stem base each first-stem base pairs with; `none` pairs with nothing.
constexpr std::array<unsigned char, 5> partner = {none, base_t, base_g, base_c, base_a};

constexpr std::size_t min_length = 20;
constexpr std::size_t stem_lengths[] = {6, 7, 8};

// `bases` holds one Base per character.
bool find_hairpin(const unsigned char* bases, std::size_t length) {
    if (length < min_length) return false;
    for (std::size_t stem : stem_lengths) {
        if (length < 3 * stem) continue;
        for (std::size_t i = 0; i + 3 * stem <= length; ++i) {
            const unsigned char* first = bases + i;
            const unsigned char* second_end = bases + i + 3 * stem - 1;
            int unpaired = 0;
            for (std::size_t k = 0; k < stem && unpaired < 2; ++k) {
                unsigned char a = first[k];
                if (a == none || partner[a] != *(second_end - k)) ++unpaired;
            }
            if (unpaired < 2) return true;
        }
    }
    return false;
}

}  // namespace

bool has_hairpin(std::string_view window_text) {
    // The test needs 20 characters, and a text never has more characters than bytes.
    if (window_text.size() < min_length) return false;

    bool ascii = true;
    for (char c : window_text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

    if (ascii) {
        // Characters and bytes coincide: fold on the fly into a fixed buffer when it fits.
        std::array<unsigned char, 256> small;
        std::string large;
        unsigned char* bases = small.data();
        if (window_text.size() > small.size()) {
            large.resize(window_text.size());
            bases = reinterpret_cast<unsigned char*>(large.data());
        }
        for (std::size_t i = 0; i < window_text.size(); ++i)
            bases[i] = base_of[static_cast<unsigned char>(window_text[i])];
        return find_hairpin(bases, window_text.size());
    }

    std::string bases;
    bases.reserve(window_text.size());
    for (std::size_t i = 0; i < window_text.size();) {
        // A byte that starts no well-formed character is a character of its own.
        const std::size_t length =
            std::max<std::size_t>(1, utf8::sequence_length(window_text.substr(i)));
        bases.push_back(length == 1
                            ? static_cast<char>(base_of[static_cast<unsigned char>(window_text[i])])
                            : static_cast<char>(none));
        i += length;
    }
    return find_hairpin(reinterpret_cast<const unsigned char*>(bases.data()), bases.size());
}

}  // namespace morvat
