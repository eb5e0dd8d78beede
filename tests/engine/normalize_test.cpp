#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/normalize.hpp"

namespace morvat {
namespace {

struct NormalizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

void expect_normalized(const std::initializer_list<NormalizeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_sequence(c.input), c.expected);
    }
}

// Header lines go, only when ">" is a line's very first character.
TEST(NormalizeSequence, DropsHeaderLines) {
    expect_normalized({
        {"headers, CR LF, spaces", ">seq1\nACGT AC\r\n>seq2\n gg t", "ACGTACggt"},
        {"space before >", " >x\nAC", ">xAC"},
        {"header on the last line", "AC\n>last", "AC"},
        {"only headers", ">a\n>b\n", ""},
        {"empty lines and a final LF", "\n\nAC\n\nGT\n", "ACGT"},
        {"empty input", "", ""},
        {"header after CR LF", "AC\r\n>h\r\nGT", "ACGT"},
        {"> inside a line stays", "AC>GT", "AC>GT"},
    });
}

// One byte-order mark at the very start of the text is dropped, so the header line behind it is
// still a header; any other stays as the ordinary character it is.
TEST(NormalizeSequence, DropsOneLeadingByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    expect_normalized({
        {"before a header", bom + ">hdr acgt\nACGT\n", "ACGT"},
        {"before sequence", bom + "AC GT", "ACGT"},
        {"alone", bom, ""},
        {"only the first of two", bom + bom + ">h\nAC", bom + ">hAC"},
        {"inside a line", "AC" + bom + "GT", "AC" + bom + "GT"},
        {"at the start of a later line", "AC\n" + bom + ">h\nGT", "AC" + bom + ">hGT"},
        {"cut short", "\xEF\xBB>h\nAC", "\xEF\xBB>hAC"},
    });
}

// LF, CR LF and a lone CR (classic Mac files) each end a line, so a header after any of them is
// dropped; the same two-record file must give the same sequence whatever its line ends.
TEST(NormalizeSequence, EndsLinesAtLfCrLfAndLoneCr) {
    expect_normalized({
        {"LF", ">a\nGGGA\nTT\n>b\nCC\n", "GGGATTCC"},
        {"CR LF", ">a\r\nGGGA\r\nTT\r\n>b\r\nCC\r\n", "GGGATTCC"},
        {"CR", ">a\rGGGA\rTT\r>b\rCC\r", "GGGATTCC"},
        {"mixed", ">a\rGGGA\r\nTT\n>b\rCC", "GGGATTCC"},
        {"CR only, no final line end", ">a\rGG\r>b\rCC", "GGCC"},
        {"header right after a lone CR inside a line", "ACGT\r>h\rGG", "ACGTGG"},
        {"LF CR is two line ends", "AC\n\r>h\nGT", "ACGT"},
        {"CR CR LF: a lone CR, then CR LF", "AC\r\r\n>h\r\nGT", "ACGT"},
        {"a header of the last line, ended by CR", "AC\r>last\r", "AC"},
        {"a lone CR at the very end", "AC\r", "AC"},
    });
}

// Exactly the Unicode White_Space set is removed; look-alikes and other characters stay.
TEST(NormalizeSequence, RemovesExactlyTheWhitespaceSet) {
    expect_normalized({
        {"ASCII controls 09-0D and space", "A\tC\vG\fT\rA C", "ACGTAC"},
        {"NEL and no-break space",
         "A\xC2\x85"
         "C\xC2\xA0G",
         "ACG"},
        {"ogham space mark", "A\xE1\x9A\x80G", "AG"},
        {"en quad to hair space",
         "A\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86"
         "\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8AG",
         "AG"},
        {"line and paragraph separators",
         "A\xE2\x80\xA8"
         "C\xE2\x80\xA9G",
         "ACG"},
        {"narrow no-break, medium math, ideographic space",
         "A\xE2\x80\xAF"
         "C\xE2\x81\x9FG\xE3\x80\x80T",
         "ACGT"},
        {"zero-width space stays", "A\xE2\x80\x8BG", "A\xE2\x80\x8BG"},
        {"byte-order mark stays", "A\xEF\xBB\xBFG", "A\xEF\xBB\xBFG"},
        {"neighbours of the set stay", "\x08\x0E\xC2\x84\xC2\xA1\xE2\x80\x8C\xE2\x80\xB0",
         "\x08\x0E\xC2\x84\xC2\xA1\xE2\x80\x8C\xE2\x80\xB0"},
        {"N, digits, gaps, case stay", "nN-1.acgu", "nN-1.acgu"},
        {"a whitespace character cut off at the end stays", "AC\xE2\x80", "AC\xE2\x80"},
    });
}

// Long lines are moved eight bytes at a time: whatever stands at any offset of a long line, and so
// at any place in such a word, is kept or dropped just as it is on its own.
TEST(NormalizeSequence, TreatsEveryOffsetOfALongLineAlike) {
    const std::string line = "ACGTacgtNNGGCCAATTuuGGCCAA";
    const struct {
        const char* name;
        std::string inserted;
        std::string kept;
    } pieces[] = {
        {"tab", "\t", ""},
        {"space", " ", ""},
        {"LF", "\n", ""},
        {"CR LF", "\r\n", ""},
        {"lone CR", "\r", ""},
        {"line end and a header", "\n>h\n", ""},
        {"no-break space", "\xC2\xA0", ""},
        {"ideographic space", "\xE3\x80\x80", ""},
        {"DEL stays", "\x7F", "\x7F"},
        {"control 01 stays", "\x01", "\x01"},
        {"e acute stays", "\xC3\xA9", "\xC3\xA9"},
        {"! and ~ stay", "!~", "!~"},
    };
    for (const auto& piece : pieces) {
        for (std::size_t at = 0; at <= line.size(); ++at) {
            SCOPED_TRACE(std::string(piece.name) + " at " + std::to_string(at));
            EXPECT_EQ(normalize_sequence(line.substr(0, at) + piece.inserted + line.substr(at)),
                      line.substr(0, at) + piece.kept + line.substr(at));
        }
    }
}

// The step yields one remaining line per call, compacting the text in place, whatever ends the
// lines: a CR LF is one line end (no empty line between its two bytes), and no line follows the
// last line end.
TEST(NextSequenceLine, YieldsRemainingLinesOneAtATime) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"LF", ">h\nA C\n>g\n\nG\tT\n"},
        {"CR LF", ">h\r\nA C\r\n>g\r\n\r\nG\tT\r\n"},
        {"CR", ">h\rA C\r>g\r\rG\tT\r"},
        {"mixed", ">h\rA C\r\n>g\n\rG\tT\r\n"},
        {"byte-order mark first", "\xEF\xBB\xBF>h\nA C\n>g\n\nG\tT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        std::size_t read = 0;
        std::size_t write = 0;
        std::vector<std::string> lines;
        std::size_t line_start = write;
        while (next_sequence_line(text, read, write)) {
            EXPECT_LE(write, read);
            lines.push_back(text.substr(line_start, write - line_start));
            line_start = write;
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"AC", "", "GT"}));
        EXPECT_EQ(read, text.size());
        EXPECT_EQ(text.substr(0, write), "ACGT");
    }
}

}  // namespace
}  // namespace morvat
