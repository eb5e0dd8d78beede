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
// Both answers with a page of hits have the same four keys: `created_at`, `total_results`,
// `evaluation`, `scores`. The newest run's answer has a null `evaluation`, one run's answer a null
// `created_at`.
void serialize_latest_results(JsonWriter& out, const LatestResults& results);
void serialize_evaluation_results(JsonWriter& out, const EvaluationResults& results);

// Field writers (key and value).
void write_source_field(JsonWriter& out, std::string_view source);
// The key `is_palindrome`, which is what the pages call the hairpin flag.
void write_hairpin_field(JsonWriter& out, bool hairpin);
void write_file_field(JsonWriter& out, const std::optional<std::string>& file);
// `key` is "min_position" or "max_position".
void write_position_bound_field(JsonWriter& out, std::string_view key,
                                const std::optional<std::uint64_t>& bound);

}  // namespace morvat
