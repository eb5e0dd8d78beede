#include "commands/fetch.hpp"

#include "store/database.hpp"

namespace morvat {
namespace {

// Opens a connection, lends it to `read` and closes it before returning the read's result. A
// connection that cannot be opened is answered as an error text: a failed read never ends the
// application.
template <class T, class Read>
Result<T> with_connection(const ApplicationHandle& app, Read read) {
    auto connection = open_connection(app);
    if (!connection) return std::move(connection).take_error();
    return read(*connection);
}

}  // namespace

Result<std::optional<LatestResults>> fetch_latest_results(std::int64_t limit, std::int64_t offset,
                                                          const ApplicationHandle& app) {
    return with_connection<std::optional<LatestResults>>(
        app, [&](DbConnection& c) { return query_latest_results(c, limit, offset); });
}

Result<std::vector<EvaluationSummary>> fetch_evaluations(std::int64_t limit, std::int64_t offset,
                                                         const ApplicationHandle& app) {
    return with_connection<std::vector<EvaluationSummary>>(
        app, [&](DbConnection& c) { return query_evaluations(c, limit, offset); });
}

Result<EvaluationResults> fetch_evaluation_and_results_history(std::int64_t evaluation_id,
                                                               std::int64_t limit,
                                                               std::int64_t offset,
                                                               const ApplicationHandle& app) {
    return with_connection<EvaluationResults>(app, [&](DbConnection& c) {
        return query_evaluation_and_results(c, evaluation_id, limit, offset);
    });
}

Result<std::int64_t> fetch_count_of_evaluations(const ApplicationHandle& app) {
    return with_connection<std::int64_t>(app,
                                         [](DbConnection& c) { return query_evaluation_count(c); });
}

}  // namespace morvat
