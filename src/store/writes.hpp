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

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "engine/hits.hpp"
#include "engine/search_settings.hpp"
#include "store/database.hpp"

namespace morvat {

// Inserts the run's `evaluations` row in a transaction of its own and returns the row's id.
// Takes the connection over and closes it before returning, on success and on failure.
// `settings` passed SearchSettings::check, so its unsigned values fit the row's signed columns.
// `input_string` is the typed sequence (UTF-8; the column needs one, the empty text included).
// `stored_file` is the full path of the stored upload; it is written as UTF-8 text, with bytes
// that are not valid UTF-8 replaced by U+FFFD. Errors: "Failed to start transaction: <reason>",
// "Failed to commit: <reason>", or the insert's own error (a missing input_string breaks the NOT
// NULL column) — nothing is stored then.
Result<std::int64_t> insert_evaluation(DbConnection connection, const SearchSettings& settings,
                                       const std::optional<std::string>& input_string,
                                       const std::optional<std::filesystem::path>& stored_file);

// Inserts one `results` row per record, in list order, with the given source ("scoreG" or
// "scoreC"), inside the caller's transaction: `score` REAL, `position` INTEGER, `sequence` TEXT,
// `is_palindrome` INTEGER 1 or 0 after the hairpin flag. An empty list runs no statement.
// Error: "Failed to insert into results table: <reason>" at the first row that fails.
Result<void> insert_results(DbConnection& connection, std::int64_t evaluation_id,
                            const HitList& hits, std::string_view source);

// Stores one batch: opens its own connection, writes the G list ("scoreG") and then the C list
// ("scoreC") in one transaction, commits and closes. Both lists are only read. On failure no row
// of the batch is stored. Errors: those of open_connection, "Failed to start transaction:
// <reason>", those of insert_results, "Failed to commit transaction: <reason>".
Result<void> save_results(const HitList& g_hits, const HitList& c_hits, std::int64_t evaluation_id,
                          const ApplicationHandle& app);

// The sink a search hands its batches to: stores each with save_results under run
// `evaluation_id`. `app` must outlive the sink.
HitSink results_sink(std::int64_t evaluation_id, const ApplicationHandle& app);

}  // namespace morvat
