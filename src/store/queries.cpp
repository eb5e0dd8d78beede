/*
 * Read-only queries of the results store. Each one prepares a statement from sql_texts, binds its
 * integer parameters, steps through the rows and turns their columns into records with
 * ColumnReader, which keeps the first type or UTF-8 failure so that a record is read in one go and
 * checked once. Pages of a run's hits come from read_hit_page, which also counts all of that run's
 * hits. Every SQLite or column error is returned with a fixed prefix naming the step that failed.
 */
#include "store/queries.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/utf8.hpp"
#include "store/sql_texts.hpp"
#include "store/sqlite.hpp"

namespace morvat {
namespace {

// Reported when a statement that must yield a row yields none.
constexpr std::string_view no_rows = "Query returned no rows";

Error prefixed(std::string_view prefix, const std::string& description) {
    return make_error(std::string(prefix) + description);
}

// Only names the type in error messages; any code other than the four handled ones is reported as
// "Blob".
const char* type_name(int type) {
    switch (type) {
        case SQLITE_NULL:
            return "Null";
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        default:
            return "Blob";
    }
}

// Reads the columns of the current row into field types. The first failure is kept and every
// later read returns a default value, so a record is read in one go and checked once.
class ColumnReader {
public:
    explicit ColumnReader(sqlite3_stmt* stmt) : m_stmt(stmt) {}

    bool failed() const { return m_error.has_value(); }
    const std::string& error() const { return *m_error; }

    // Strict: a REAL or TEXT column fails instead of being converted, as sqlite3_column_int64
    // alone would do.
    std::int64_t integer(int index) {
        if (!expect(index, SQLITE_INTEGER)) return 0;
        return sqlite3_column_int64(m_stmt, index);
    }

    // Also accepts INTEGER, widened: a score stored as 3 reads as 3.0. NULL, TEXT and BLOB fail.
    double real(int index) {
        if (failed()) return 0.0;
        int type = sqlite3_column_type(m_stmt, index);
        if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(m_stmt, index));
        if (!expect(index, SQLITE_FLOAT)) return 0.0;
        return sqlite3_column_double(m_stmt, index);
    }

    std::string text(int index) {
        if (!expect(index, SQLITE_TEXT)) return {};
        // The text is fetched before its byte count, so the length is that of the UTF-8 form;
        // embedded NUL bytes are kept.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
        std::string_view value(data != nullptr ? data : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index)));
        // The failure names the column's index and name; the record then carries an empty string,
        // which the caller discards once it sees failed().
        if (!utf8::is_valid(value)) {
            fail("Invalid UTF-8 text at index: " + std::to_string(index) +
                 ", name: " + name(index));
            return {};
        }
        return std::string(value);
    }

    // Any nonzero integer is true; a column of another type fails as in integer.
    bool boolean(int index) { return integer(index) != 0; }

    // NULL gives nullopt without a failure. After an earlier failure, is_null is false and the
    // result is a wrapped 0, which the caller drops when it checks failed().
    std::optional<std::int64_t> optional_integer(int index) {
        if (is_null(index)) return std::nullopt;
        return integer(index);
    }

    std::optional<std::string> optional_text(int index) {
        if (is_null(index)) return std::nullopt;
        return text(index);
    }

    std::optional<std::uint64_t> optional_unsigned(int index) {
        if (is_null(index)) return std::nullopt;
        std::int64_t value = integer(index);
        if (failed()) return std::nullopt;
        // A negative value is refused, not wrapped: -1 fails as "Integer -1 out of range at index
        // 9" instead of becoming 2^64-1.
        if (value < 0) {
            fail("Integer " + std::to_string(value) + " out of range at index " +
                 std::to_string(index));
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(value);
    }

private:
    bool is_null(int index) const {
        // Checks failed() first, so no column is read after a failure.
        return !failed() && sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
    }

    bool expect(int index, int wanted) {
        if (failed()) return false;
        int type = sqlite3_column_type(m_stmt, index);
        if (type == wanted) return true;
        fail(std::string("Invalid column type ") + type_name(type) +
             " at index: " + std::to_string(index) + ", name: " + name(index));
        return false;
    }

    std::string name(int index) const {
        const char* n = sqlite3_column_name(m_stmt, index);
        return n != nullptr ? n : "";
    }

    void fail(std::string message) {
        // Only the first message is kept; later failures leave it unchanged.
        if (!m_error) m_error = std::move(message);
    }

    sqlite3_stmt* m_stmt;
    std::optional<std::string> m_error;
};

// Binds INTEGER parameters 1..n; the error is SQLite's description.
Result<void> bind_integers(sqlite3* db, sqlite3_stmt* stmt,
                           std::initializer_list<std::int64_t> values) {
    // SQLite numbers parameters from 1, so the list's order must match the order of the
    // statement's placeholders.
    int index = 1;
    for (std::int64_t value : values) {
        if (sqlite3_bind_int64(stmt, index++, value) != SQLITE_OK) {
            return make_error(sqlite::last_error(db));
        }
    }
    return {};
}

// Steps to the one row of a count statement and reads column 0.
Result<std::int64_t> read_count(sqlite3* db, sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    // A count statement that yields no row becomes the no_rows error, not a count of 0.
    if (rc == SQLITE_DONE) return make_error(std::string(no_rows));
    if (rc != SQLITE_ROW) return make_error(sqlite::last_error(db));
    ColumnReader row(stmt);
    std::int64_t count = row.integer(0);
    if (row.failed()) return make_error(row.error());
    return count;
}

// Relies on sql::hit_page's column order: id, evaluation_id (may be NULL), score, position,
// sequence, hairpin, source. Every column is read even after a failure; the caller checks once.
ResultRow read_result_row(ColumnReader& row) {
    ResultRow out;
    out.id = row.integer(0);
    out.evaluation_id = row.optional_integer(1);
    out.score = row.real(2);
    out.position = row.integer(3);
    out.sequence = row.text(4);
    out.hairpin = row.boolean(5);
    out.source = row.text(6);
    return out;
}

struct HitPage {
    std::vector<ResultRow> scores;
    std::int64_t total_results = 0;
};

// One page of a run's hits and the count of all its hits. A failure while reading the page is
// reported only once the count has been read, so a failing count statement takes precedence.
Result<HitPage> read_hit_page(DbConnection& connection, std::int64_t evaluation_id,
                              std::int64_t limit, std::int64_t offset) {
    sqlite3* db = connection.native();
    HitPage page;
    std::optional<std::string> page_error;
    {
        // The page statement's scope ends here, before the count statement is prepared on the same
        // connection.
        auto stmt = sqlite::prepare(db, sql::hit_page);
        if (!stmt) return prefixed("Failed to prepare results query: ", stmt.error());
        if (auto bound = bind_integers(db, stmt->get(), {evaluation_id, limit, offset}); !bound) {
            return prefixed("Failed to query results: ", bound.error());
        }
        for (;;) {
            int rc = sqlite3_step(stmt->get());
            if (rc == SQLITE_DONE) break;
            // A step error is stored rather than returned, so the count is still read; the rows
            // collected so far are dropped when the error is returned.
            if (rc != SQLITE_ROW) {
                page_error = sqlite::last_error(db);
                break;
            }
            ColumnReader row(stmt->get());
            ResultRow result = read_result_row(row);
            if (row.failed()) {
                page_error = row.error();
                break;
            }
            page.scores.push_back(std::move(result));
        }
    }
    // Sorted only when the page was read in full; on an error it is discarded anyway.
    if (!page_error) {
        // The statement already orders by position; the stable sort keeps equal positions in the
        // statement's order and guards the page's contract whatever the column holds.
        std::stable_sort(
            page.scores.begin(), page.scores.end(),
            [](const ResultRow& a, const ResultRow& b) { return a.position < b.position; });
    }

    auto count_stmt = sqlite::prepare(db, sql::hit_count);
    if (!count_stmt) return prefixed("Failed to prepare count query: ", count_stmt.error());
    if (auto bound = bind_integers(db, count_stmt->get(), {evaluation_id}); !bound) {
        return prefixed("Failed to count results: ", bound.error());
    }
    auto count = read_count(db, count_stmt->get());
    if (!count) return prefixed("Failed to count results: ", count.error());
    page.total_results = *count;

    // Returned only after the count, so when both fail the caller sees "Failed to count results:
    // ..." and not the page's error.
    if (page_error) return prefixed("Failed to collect results: ", *page_error);
    return page;
}

}  // namespace

Result<std::optional<LatestResults>> query_latest_results(DbConnection& connection,
                                                          std::int64_t limit, std::int64_t offset) {
    sqlite3* db = connection.native();
    std::int64_t run_id = 0;
    std::string created_at;
    {
        auto stmt = sqlite::prepare(db, sql::latest_run);
        if (!stmt) return prefixed("Failed to prepare evaluation query: ", stmt.error());
        int rc = sqlite3_step(stmt->get());
        // A database with no runs is a success with an empty optional, not an error.
        if (rc == SQLITE_DONE) return std::optional<LatestResults>{};
        if (rc != SQLITE_ROW)
            return prefixed("Failed to retrieve evaluation: ", sqlite::last_error(db));
        ColumnReader row(stmt->get());
        // Relies on sql::latest_run's column order: the run's id, then created_at.
        run_id = row.integer(0);
        created_at = row.text(1);
        if (row.failed()) return prefixed("Failed to retrieve evaluation: ", row.error());
    }

    // Errors of the page or the count come back with read_hit_page's own prefixes.
    auto page = read_hit_page(connection, run_id, limit, offset);
    if (!page) return std::move(page).take_error();
    LatestResults latest;
    latest.created_at = std::move(created_at);
    latest.total_results = page->total_results;
    latest.scores = std::move(page->scores);
    return std::optional<LatestResults>(std::move(latest));
}

Result<std::vector<EvaluationSummary>> query_evaluations(DbConnection& connection,
                                                         std::int64_t limit, std::int64_t offset) {
    sqlite3* db = connection.native();
    auto stmt = sqlite::prepare(db, sql::run_page);
    if (!stmt) return prefixed("Failed to prepare query: ", stmt.error());
    if (auto bound = bind_integers(db, stmt->get(), {limit, offset}); !bound) {
        return prefixed("Failed to query evaluations: ", bound.error());
    }
    std::vector<EvaluationSummary> runs;
    for (;;) {
        int rc = sqlite3_step(stmt->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW)
            return prefixed("Failed to collect results: ", sqlite::last_error(db));
        ColumnReader row(stmt->get());
        EvaluationSummary run;
        run.id = row.integer(0);
        run.created_at = row.text(1);
        // The text is checked for UTF-8 first and then cut to its first 8 code points; after a
        // failure it is empty and the row is refused below.
        run.input_string = std::string(utf8::first_code_points(row.text(2), 8));
        if (row.failed()) return prefixed("Failed to collect results: ", row.error());
        runs.push_back(std::move(run));
    }
    return runs;
}

Result<EvaluationResults> query_evaluation_and_results(DbConnection& connection,
                                                       std::int64_t evaluation_id,
                                                       std::int64_t limit, std::int64_t offset) {
    sqlite3* db = connection.native();
    Evaluation run;
    {
        auto stmt = sqlite::prepare(db, sql::one_run);
        if (!stmt) return prefixed("Failed to prepare evaluation query: ", stmt.error());
        // One prefix serves the bind, step and column errors of the run's row.
        constexpr std::string_view failed = "Failed to fetch evaluation: ";
        if (auto bound = bind_integers(db, stmt->get(), {evaluation_id}); !bound) {
            return prefixed(failed, bound.error());
        }
        int rc = sqlite3_step(stmt->get());
        // An unknown id is an error, "Failed to fetch evaluation: Query returned no rows", unlike
        // query_latest_results, which returns nothing.
        if (rc == SQLITE_DONE) return prefixed(failed, std::string(no_rows));
        if (rc != SQLITE_ROW) return prefixed(failed, sqlite::last_error(db));
        ColumnReader row(stmt->get());
        run.id = row.integer(0);
        run.input_string = row.text(1);
        run.window_range = row.real(2);
        run.angle = row.real(3);
        run.radius = row.real(4);
        run.window_shift = row.real(5);
        run.minimal_score = row.real(6);
        run.maximal_score = row.real(7);
        run.file = row.optional_text(8);
        // The two bounds may be NULL; a negative value fails the whole row through
        // optional_unsigned.
        run.min_position = row.optional_unsigned(9);
        run.max_position = row.optional_unsigned(10);
        if (row.failed()) return prefixed(failed, row.error());
    }

    // The hits are read for the requested id, which has just been shown to exist.
    auto page = read_hit_page(connection, evaluation_id, limit, offset);
    if (!page) return std::move(page).take_error();
    EvaluationResults results;
    results.evaluation = std::move(run);
    results.total_results = page->total_results;
    results.scores = std::move(page->scores);
    return results;
}

Result<std::int64_t> query_evaluation_count(DbConnection& connection) {
    sqlite3* db = connection.native();
    auto stmt = sqlite::prepare(db, sql::run_count);
    if (!stmt) return prefixed("Failed to prepare count query: ", stmt.error());
    // An empty result reads as "Failed to fetch evaluations count: Query returned no rows".
    auto count = read_count(db, stmt->get());
    if (!count) return prefixed("Failed to fetch evaluations count: ", count.error());
    return count;
}

}  // namespace morvat
