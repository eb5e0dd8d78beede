#pragma once

// The two writes of the results store: the row of a new search run, and the batches of hits a
// scan hands over. Each write runs in one transaction, so a failed write leaves none of its rows;
// rows committed by earlier writes stay. Failures come back as error texts (never a process
// stop), so a search that meets a locked database, a full disk or a read-only file can tell the
// page instead of ending the application.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "engine/hits.hpp"
#include "store/database.hpp"

namespace morvat {

// The settings of one run as stored: the values of the search request plus the radius. `file`
// and `file_id` travel with the request but are not stored (the row gets the stored file's path).
struct EvaluationParams {
    double angle = 0.0;
    std::optional<std::vector<std::uint8_t>> file;
    std::optional<std::string> file_id;
    std::optional<std::string> input_string;  // UTF-8; required by the table (may be empty)
    double maximal_score = 0.0;
    double minimal_score = 0.0;
    double radius = 3.0;
    std::uint64_t window_range = 0;
    std::uint64_t window_shift = 0;
    std::optional<std::uint64_t> min_position;
    std::optional<std::uint64_t> max_position;
};

// A database value as the writes bind it: NULL, INTEGER, REAL or TEXT.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// Number -> REAL, Text -> TEXT, Boolean -> INTEGER 1/0, a missing value -> NULL.
SqlValue hit_value_to_sql(const std::optional<HitValue>& value);

// Inserts the run's `evaluations` row in a transaction of its own and returns the row's id.
// Takes the connection over and closes it before returning, on success and on failure.
// `stored_file` is the full path of the stored upload; it is written as UTF-8 text, with bytes
// that are not valid UTF-8 replaced by U+FFFD. Errors: "Failed to start transaction: <reason>",
// "Failed to commit: <reason>", or the insert's own error (a missing input_string breaks the NOT
// NULL column; an unsigned value of 2^63 or more cannot be stored) — nothing is stored then.
Result<std::int64_t> insert_evaluation(DbConnection connection, const EvaluationParams& params,
                                       std::optional<std::filesystem::path> stored_file);

// Inserts one `results` row per record, in list order, with the given source ("scoreG" or
// "scoreC"), inside the caller's transaction. An empty list runs no statement.
// Error: "Failed to insert into results table: <reason>" at the first row that fails.
Result<void> insert_results(DbConnection& connection, std::int64_t evaluation_id,
                            const HitList& hits, std::string_view source);

// Stores one batch: opens its own connection, writes the G list ("scoreG") and then the C list
// ("scoreC") in one transaction, commits and closes. Both lists are only read. On failure no row
// of the batch is stored. Errors: those of open_connection, "Failed to start transaction:
// <reason>", those of insert_results, "Failed to commit transaction: <reason>".
Result<void> save_results(const HitList& g_hits, const HitList& c_hits, std::int64_t evaluation_id,
                          const ApplicationHandle& app);

}  // namespace morvat
