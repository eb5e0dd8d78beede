#pragma once

// Normalisation of a sequence text before it is scanned: FASTA header lines and whitespace go,
// everything else stays, in the text's own storage. Any thread; no state.

#include <cstddef>
#include <string>

namespace morvat {

// One step of normalisation. Starting at byte `read` of `text`, skips the lines that begin with
// ">" (FASTA headers; only the very first character of a line counts) and moves the next remaining
// line, without its whitespace, to byte `write`; both offsets move past what they handled. At the
// very start of the text (`read` 0) one byte-order mark (U+FEFF, bytes EF BB BF) is skipped
// first; one anywhere else is an ordinary character and stays. A line ends at a line feed, a
// carriage return followed by a line feed, or a lone carriage return; no empty line follows a
// final line end. Whitespace is the Unicode White_Space set (U+0009-U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000); nothing else is
// removed. `write` never passes `read`, so the text is compacted in place. Returns false, leaving
// both offsets unchanged, when no line remains.
bool next_sequence_line(std::string& text, std::size_t& read, std::size_t& write);

// The whole normalisation: the remaining lines of `text` (UTF-8, a leading byte-order mark
// dropped), without their whitespace, joined with nothing between them. No case folding, no check
// of the alphabet. Works in the text's own storage.
std::string normalize_sequence(std::string text);

}  // namespace morvat
