#pragma once

// The four reads of the results store, one per fetch command. Each runs on a connection lent by
// the caller (who closes it), outside any transaction, and never stops the process: a failure is
// an error text made of a prefix naming the failed step and the database's description, e.g.
// "Failed to fetch evaluation: Query returned no rows". Texts in the records are UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "store/database.hpp"

namespace morvat {

// One `results` row.
struct ResultRow {
    std::int64_t id = 0;
    std::optional<std::int64_t> evaluation_id;
    std::int64_t position = 0;
    std::string sequence;
    double score = 0.0;
    bool hairpin = false;  // the column `is_palindrome`
    std::string source;    // "scoreG" or "scoreC"

    bool operator==(const ResultRow&) const = default;
};

// One run in the run list.
struct EvaluationSummary {
    std::int64_t id = 0;
    std::string created_at;    // "YYYY-MM-DD HH:MM:SS", UTC
    std::string input_string;  // the first 8 characters (code points) of the run's input

    bool operator==(const EvaluationSummary&) const = default;
};

// The settings of one run.
struct Evaluation {
    std::int64_t id = 0;
    std::string input_string;
    double window_range = 0.0;
    double angle = 0.0;
    double radius = 0.0;
    double window_shift = 0.0;
    double minimal_score = 0.0;
    double maximal_score = 0.0;
    std::optional<std::string> file;
    std::optional<std::uint64_t> min_position;
    std::optional<std::uint64_t> max_position;

    bool operator==(const Evaluation&) const = default;
};

// The newest run's time with one page of its hits.
struct LatestResults {
    std::string created_at;          // "YYYY-MM-DD HH:MM:SS", UTC
    std::int64_t total_results = 0;  // all hit rows of the run, both sources
    std::vector<ResultRow> scores;   // the page, ordered by position (stable)

    bool operator==(const LatestResults&) const = default;
};

// One run's settings with one page of its hits.
struct EvaluationResults {
    Evaluation evaluation;
    std::int64_t total_results = 0;  // all hit rows of the run, both sources
    std::vector<ResultRow> scores;   // the page, ordered by position (stable)

    bool operator==(const EvaluationResults&) const = default;
};

// The newest run (by created_at) with the page `limit`/`offset` of its hits, or nullopt when no
// run is stored. SQLite's LIMIT/OFFSET rules apply (a negative limit means no limit).
Result<std::optional<LatestResults>> query_latest_results(DbConnection& connection,
                                                          std::int64_t limit, std::int64_t offset);

// A page of runs, newest first.
Result<std::vector<EvaluationSummary>> query_evaluations(DbConnection& connection,
                                                         std::int64_t limit, std::int64_t offset);

// One run's settings with the page `limit`/`offset` of its hits.
Result<EvaluationResults> query_evaluation_and_results(DbConnection& connection,
                                                       std::int64_t evaluation_id,
                                                       std::int64_t limit, std::int64_t offset);

// The number of stored runs.
Result<std::int64_t> query_evaluation_count(DbConnection& connection);

}  // namespace morvat
