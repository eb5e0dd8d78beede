#pragma once

// A strict streaming JSON reader (RFC 8259) over the raw text of a command's arguments.
//
// Commands decode their arguments straight from the request text instead of building a tree of
// JSON values: a search request carries a whole FASTA file as one number per byte, and a tree
// would cost tens of bytes per file byte. The reader walks the text once; the caller pulls
// containers, keys and values in document order and skips what it does not need.
//
// The text is either one whole string or a TextSource that hands it over in pieces as it arrives
// (a request body read while it streams in). Both give the same values and the same faults, with
// the same positions: a token may be split anywhere between two pieces.
//
// Syntax faults throw JsonSyntaxError (caught by the argument decoders, never let out of this
// library); its text names the fault and its line and column, like "expected value at line 1
// column 7". Texts are UTF-8; strings are checked and unescaped. Nesting deeper than
// json_nesting_limit (128) levels is refused ("JSON nested deeper than 128 levels at line 1
// column 129"), so skipping never recurses deeper than that.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_protocol.hpp"

namespace morvat {

class JsonSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A number as written (`literal` stays valid until the next call on the reader). Integers (no
// fraction, no exponent) keep their magnitude when it fits in 64 bits; every number has its nearest
// double.
struct JsonNumber {
    std::string_view literal;
    bool is_integer = false;
    bool negative = false;
    bool magnitude_fits = false;  // integers only: |value| <= 2^64 - 1
    std::uint64_t magnitude = 0;
    double value = 0.0;
};

enum class JsonKind { null, boolean, number, string, array, object };

// One value read whole. Arrays and objects are only named (the reader skipped their content).
struct JsonToken {
    JsonKind kind = JsonKind::null;
    bool boolean = false;
    JsonNumber number;
    std::string text;
};

// Iteration state of one open array or object; one per nesting level, owned by the caller.
struct JsonContainer {
    bool first = true;
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) noexcept;
    // Reads the text from `source` as it arrives; `source` must outlive the reader.
    explicit JsonReader(TextSource& source);

    // First character of the next value after whitespace ('{', '[', '"', 't', '-', ...).
    // Throws at the end of the text.
    char peek_value();

    JsonContainer begin_object();  // consumes '{'
    // Advances to the next entry, reads its key and the ':' after it. False at the closing '}'
    // (consumed). The entry's value must be read or skipped before the next call.
    bool next_key(JsonContainer& object, std::string& key);

    JsonContainer begin_array();  // consumes '['
    // Advances to the next element (positioned at its value). False at the closing ']'.
    bool next_element(JsonContainer& array);

    // Reads the next value; arrays and objects are skipped and reported by kind only.
    JsonToken read_token();
    void skip_value();

    // Fast path for byte arrays: when the next value is an integer from 0 to 255 written as plain
    // digits, consumes it and returns true. Otherwise consumes nothing and returns false.
    bool read_small_byte(std::uint8_t& value);

    // Bulk form of the above for the elements of an open array: appends every following element
    // that is such a plain byte value to `out` and stops, without consuming anything of it, at
    // the first element that is not (or at the closing ']'), leaving it to next_element.
    void read_small_bytes(JsonContainer& array, std::vector<std::uint8_t>& out);

    // How many elements to reserve for the array whose '[' was just consumed, found by counting
    // the commas up to the next ']'. Exact for flat arrays of numbers when the ']' has arrived.
    // While the array is still arriving it is only a hint: the elements that have arrived, and
    // when the source says how much text is still to come, a bounded step (256 Mi) past them,
    // lowered by that remaining length read at the density of the elements that have arrived.
    std::size_t count_flat_elements() const noexcept;

    // After the top-level value: only whitespace may follow.
    void finish();

    [[noreturn]] void fail(std::string_view what) const;

private:
    void skip_whitespace();
    // Streaming: drops the text before m_pos and appends the next piece. False at the end of the
    // text (or for a whole-string reader). Moves m_begin, m_pos and m_end.
    bool more();
    // Makes at least `count` bytes from m_pos available unless the text ends sooner.
    bool ensure(std::size_t count);
    // Whether the text may continue past m_end.
    bool may_continue() const noexcept { return m_source != nullptr && !m_source_done; }
    void read_string(std::string& out);
    JsonNumber read_number();
    void expect_literal(std::string_view word);
    void enter();
    void leave() noexcept { --m_depth; }

    const char* m_begin;
    const char* m_pos;
    const char* m_end;
    int m_depth = 0;

    // Streaming only: the text from the last dropped piece on, and where m_begin lies in the text.
    TextSource* m_source = nullptr;
    bool m_source_done = false;
    std::string m_window;
    std::size_t m_begin_offset = 0;  // offset of m_begin in the whole text
    std::size_t m_lines_before = 0;  // line feeds before m_begin
    std::size_t m_line_start = 0;    // offset of the first byte after the last of them
};

}  // namespace morvat
