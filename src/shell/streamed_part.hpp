#pragma once

// The address of one part of a streamed call's body. The page sends a body whole, or in parts,
// each a request of its own to the same address with the query "upload=<token>&part=<n>" (n from
// 0), "&length=<bytes>" (optional: at most how long the whole body is; only a hint) and "&last"
// on the final part. Pure text: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvat {

// Where a part belongs, from the query of its address.
struct StreamedPart {
    std::string upload;  // the page's token; empty: the whole body comes in this one request
    std::uint64_t index = 0;
    bool last = true;
    std::optional<std::uint64_t> length;  // at most this many bytes in the whole body (a hint)
};

// Reads the query of a part's address (without the "?"). An empty query is a whole body; nothing
// when the query names an upload badly (a token outside [0-9A-Za-z_-]{1,64}, a part or a length
// that is not a decimal number below 2^64, or a part without a token). Keys of its own that the
// query does not know are skipped.
std::optional<StreamedPart> parse_streamed_part(std::string_view query);

}  // namespace morvat
