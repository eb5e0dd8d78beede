#pragma once

// JSON encodings of the records the fetch commands answer with. Keys are written in the order
// of the records' fields, every key always; absent optionals are null; floats use the shortest
// round-trip form (10 -> 10.0, non-finite -> null).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/json_writer.hpp"
#include "store/queries.hpp"

namespace morvat {

void serialize_evaluation_summary(JsonWriter& out, const EvaluationSummary& summary);
void serialize_evaluation(JsonWriter& out, const Evaluation& evaluation);
void serialize_result_row(JsonWriter& out, const ResultRow& row);
void serialize_latest_results(JsonWriter& out, const LatestResults& results);

// Field writers (key and value).
void write_source_field(JsonWriter& out, std::string_view source);
void write_is_palindrome_field(JsonWriter& out, bool is_palindrome);
void write_file_field(JsonWriter& out, const std::optional<std::string>& file);
// `key` is "min_position" or "max_position".
void write_position_bound_field(JsonWriter& out, std::string_view key,
                                const std::optional<std::uint64_t>& bound);

}  // namespace morvat
