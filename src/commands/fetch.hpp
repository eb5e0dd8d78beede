#pragma once

// The four read-only commands behind the results view, the history page and the run details
// page. Each opens a connection of its own, runs one read, closes the connection and returns
// what the read returned; `limit`, `offset` and `evaluation_id` reach the read unchanged.
// Errors are texts for the page (a prefix naming the failed step and the database's
// description). Synchronous, on the calling thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "store/queries.hpp"

namespace morvat {

// The newest run with a page of its hits; nullopt when no run is stored.
Result<std::optional<LatestResults>> fetch_latest_results(std::int64_t limit, std::int64_t offset,
                                                          const ApplicationHandle& app);

// A page of run summaries, newest first.
Result<std::vector<EvaluationSummary>> fetch_evaluations(std::int64_t limit, std::int64_t offset,
                                                         const ApplicationHandle& app);

// One run's settings with a page of its hits.
Result<EvaluationResults> fetch_evaluation_and_results_history(std::int64_t evaluation_id,
                                                               std::int64_t limit,
                                                               std::int64_t offset,
                                                               const ApplicationHandle& app);

// The number of stored runs.
Result<std::int64_t> fetch_count_of_evaluations(const ApplicationHandle& app);

}  // namespace morvat
