/*
 * Writes stored records as JSON objects through JsonWriter, with each object's keys in a fixed
 * order and absent optional fields as null so every key is always present. Each function writes
 * one complete value, so it can stand after a key or as an array element. Both hit-page forms go
 * through write_hit_page and differ only in which of created_at and evaluation is null.
 */
#include "commands/serialize.hpp"

namespace morvat {

void write_source_field(JsonWriter& out, std::string_view source) {
    out.key("source");
    out.string_value(source);
}

// The flag is written under the key "is_palindrome".
void write_hairpin_field(JsonWriter& out, bool hairpin) {
    out.key("is_palindrome");
    out.bool_value(hairpin);
}

void write_file_field(JsonWriter& out, const std::optional<std::string>& file) {
    out.key("file");
    if (file)
        out.string_value(*file);
    else
        out.null_value();
}

// The key is given by the caller, so one helper serves both "min_position" and "max_position"; a
// bound is written as an unsigned decimal.
void write_position_bound_field(JsonWriter& out, std::string_view key,
                                const std::optional<std::uint64_t>& bound) {
    out.key(key);
    if (bound)
        out.uint_value(*bound);
    else
        out.null_value();
}

void serialize_evaluation_summary(JsonWriter& out, const EvaluationSummary& summary) {
    out.begin_object();
    out.key("id");
    out.int_value(summary.id);
    out.key("created_at");
    out.string_value(summary.created_at);
    out.key("input_string");
    out.string_value(summary.input_string);
    out.end_object();
}

// The six settings go through format_json_double, so a whole angle of 45 is written "45.0", and
// NaN or an infinity becomes null.
void serialize_evaluation(JsonWriter& out, const Evaluation& evaluation) {
    out.begin_object();
    out.key("id");
    out.int_value(evaluation.id);
    out.key("input_string");
    out.string_value(evaluation.input_string);
    out.key("window_range");
    out.double_value(evaluation.window_range);
    out.key("angle");
    out.double_value(evaluation.angle);
    out.key("radius");
    out.double_value(evaluation.radius);
    out.key("window_shift");
    out.double_value(evaluation.window_shift);
    out.key("minimal_score");
    out.double_value(evaluation.minimal_score);
    out.key("maximal_score");
    out.double_value(evaluation.maximal_score);
    write_file_field(out, evaluation.file);
    write_position_bound_field(out, "min_position", evaluation.min_position);
    write_position_bound_field(out, "max_position", evaluation.max_position);
    out.end_object();
}

// A row without an evaluation id keeps its "evaluation_id" key with a null value.
void serialize_result_row(JsonWriter& out, const ResultRow& row) {
    out.begin_object();
    out.key("id");
    out.int_value(row.id);
    out.key("evaluation_id");
    if (row.evaluation_id)
        out.int_value(*row.evaluation_id);
    else
        out.null_value();
    out.key("position");
    out.int_value(row.position);
    out.key("sequence");
    out.string_value(row.sequence);
    out.key("score");
    out.double_value(row.score);
    write_hairpin_field(out, row.hairpin);
    write_source_field(out, row.source);
    out.end_object();
}

namespace {

// `created_at` and `evaluation` are written as null when absent.
void write_hit_page(JsonWriter& out, const std::string* created_at, const Evaluation* evaluation,
                    std::int64_t total_results, const std::vector<ResultRow>& scores) {
    // Keys in order created_at, total_results, evaluation, scores; an empty score list still
    // writes "[]".
    out.begin_object();
    out.key("created_at");
    if (created_at)
        out.string_value(*created_at);
    else
        out.null_value();
    out.key("total_results");
    out.int_value(total_results);
    out.key("evaluation");
    if (evaluation)
        serialize_evaluation(out, *evaluation);
    else
        out.null_value();
    out.key("scores");
    out.begin_array();
    for (const ResultRow& row : scores) serialize_result_row(out, row);
    out.end_array();
    out.end_object();
}

}  // namespace

// The latest page carries its created_at text and a null evaluation.
void serialize_latest_results(JsonWriter& out, const LatestResults& results) {
    write_hit_page(out, &results.created_at, nullptr, results.total_results, results.scores);
}

// A page for one evaluation carries that evaluation whole and a null created_at.
void serialize_evaluation_results(JsonWriter& out, const EvaluationResults& results) {
    write_hit_page(out, nullptr, &results.evaluation, results.total_results, results.scores);
}

}  // namespace morvat
