#pragma once

// The search request: what the page sends under the argument `payload` of `morvat_search`.
//
// Accepted as a JSON object with the snake_case field names below (keys outside the list are
// skipped; a key written twice counts with its last value) or as a JSON array of exactly ten
// elements in field order, null standing for an absent optional field. The `file` array, one
// number per byte of a FASTA file, is read straight from the request text into the byte vector:
// decoding a request with an N-byte file costs about N bytes beyond the text itself, or beyond
// one piece of it when the text streams in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "commands/json_reader.hpp"
#include "engine/search_settings.hpp"

namespace morvat {

// The fields `angle`, `maximal_score`, `minimal_score`, `window_range`, `window_shift`,
// `min_position` and `max_position` fill `settings`; the page never sends a radius.
struct UploadPayload {
    SearchSettings settings;                        // not checked yet
    std::optional<std::vector<std::uint8_t>> file;  // the chosen FASTA file, byte for byte
    std::optional<std::string> file_id;             // its file name as the page sent it
    std::optional<std::string> input_string;        // the typed sequence (UTF-8)

    bool operator==(const UploadPayload&) const = default;
};

inline constexpr std::size_t upload_payload_field_count = 10;
// What match_upload_payload_field answers for a key outside the field list.
inline constexpr std::size_t upload_payload_skip = upload_payload_field_count;

// The field names in declaration order (= array order).
extern const std::string_view upload_payload_fields[upload_payload_field_count];

// Index 0-9 of the field named exactly `key` (case-sensitive), or upload_payload_skip.
std::size_t match_upload_payload_field(std::string_view key) noexcept;

// The expectation named when the payload itself has the wrong JSON type.
std::string describe_upload_payload();

// The readers below take a reader positioned at the payload value and consume that value whole.
// A fault of the payload gives the reader's message (not yet wrapped); a syntax fault of the
// text throws JsonSyntaxError.
Result<UploadPayload> read_upload_payload_object(JsonReader& reader);  // at '{'
Result<UploadPayload> read_upload_payload_array(JsonReader& reader);   // at '['
Result<UploadPayload> read_upload_payload(JsonReader& reader);         // any value

// The argument extractor of `morvat_search`: the payload under the key `payload` of the raw
// argument text (a JSON object). Every failure is the invalid-arguments text naming `payload` and
// `morvat_search`, ready to be sent to the page.
Result<UploadPayload> extract_upload_payload(std::string_view args_json);

// The same, reading the argument text as it arrives (on the calling thread, which waits for the
// source). Returns once the text has ended, or at its first syntax fault.
Result<UploadPayload> extract_upload_payload(TextSource& args_json);

}  // namespace morvat
