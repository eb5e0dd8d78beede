/*
 * Stores one search run: its settings row first, then its hits, each tagged "scoreG" or "scoreC".
 * insert_evaluation takes its connection by value and so closes it on return; it writes the row in
 * its own transaction and returns the new id. save_results opens a fresh connection for every call
 * and writes both hit lists in a single transaction, so a failure in either list leaves none of
 * that call's rows. results_sink binds a run id into a HitSink for the search to call; because the
 * sink captures the ApplicationHandle by reference, the handle must outlive the sink.
 */
#include "store/writes.hpp"

#include <iterator>
#include <variant>

#include "base/utf8.hpp"
#include "store/sql_texts.hpp"
#include "store/sqlite.hpp"

namespace morvat {
namespace {

// A database value as the run's row binds it: NULL, INTEGER, REAL or TEXT.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// Binds one value; texts must outlive the statement's next step (they are bound without a copy).
int bind_value(sqlite3_stmt* stmt, int index, const SqlValue& value) {
    // Holds one overload for each alternative, so std::visit picks the matching sqlite3_bind call.
    struct Binder {
        sqlite3_stmt* stmt;
        int index;
        int operator()(std::monostate) const { return sqlite3_bind_null(stmt, index); }
        int operator()(std::int64_t v) const { return sqlite3_bind_int64(stmt, index, v); }
        int operator()(double v) const { return sqlite3_bind_double(stmt, index, v); }
        int operator()(const std::string& v) const {
            // The length is passed explicitly, so the text needs no terminator. With SQLITE_STATIC
            // the caller's values array must stay alive until run_to_end.
            return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
        }
    };
    return std::visit(Binder{stmt, index}, value);
}

// Checked settings keep their unsigned values below 2^63, so the signed column holds them as they
// are.
SqlValue integer_to_sql(std::optional<std::uint64_t> value) {
    if (!value) return SqlValue{};
    return SqlValue{static_cast<std::int64_t>(*value)};
}

template <class T>
SqlValue optional_to_sql(const std::optional<T>& value) {
    if (!value) return SqlValue{};
    return SqlValue{*value};
}

// The entries of values must follow the ten placeholders of sql::insert_evaluation in order. The
// file path's native bytes go through to_text_lossy, so undecodable bytes are stored as U+FFFD.
Result<std::int64_t> insert_evaluation_row(
    sqlite3* db, const SearchSettings& settings, const std::optional<std::string>& input_string,
    const std::optional<std::filesystem::path>& stored_file) {
    // In the statement's column order.
    const SqlValue values[] = {
        SqlValue{settings.angle},
        stored_file ? SqlValue{utf8::to_text_lossy(stored_file->native())} : SqlValue{},
        optional_to_sql(input_string),
        SqlValue{settings.maximal_score},
        SqlValue{settings.minimal_score},
        SqlValue{settings.radius},
        integer_to_sql(settings.window_range),
        integer_to_sql(settings.window_shift),
        integer_to_sql(settings.min_position),
        integer_to_sql(settings.max_position),
    };
    auto stmt = sqlite::prepare(db, sql::insert_evaluation);
    if (!stmt) return std::move(stmt).take_error();
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // SQLite numbers parameters from 1, hence i + 1.
        if (bind_value(stmt->get(), static_cast<int>(i + 1), values[i]) != SQLITE_OK) {
            return make_error(sqlite::last_error(db));
        }
    }
    if (auto ran = sqlite::run_to_end(db, stmt->get()); !ran) return std::move(ran).take_error();
    // The id is read from the same connection that ran the insert, right after it, so it belongs
    // to this row.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
}

}  // namespace

Result<std::int64_t> insert_evaluation(DbConnection connection, const SearchSettings& settings,
                                       const std::optional<std::string>& input_string,
                                       const std::optional<std::filesystem::path>& stored_file) {
    // `connection` is closed when this function returns, after the guard below has rolled back
    // whatever was not committed.
    sqlite3* db = connection.native();
    // A deferred BEGIN fits here, because the first statement is the insert.
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return make_error("Failed to start transaction: " + transaction.error());
    auto id = insert_evaluation_row(db, settings, input_string, stored_file);
    // On error, returning destroys the guard, which rolls back before the connection closes.
    if (!id) return id;
    if (auto committed = transaction->commit(); !committed) {
        return make_error("Failed to commit: " + committed.error());
    }
    return id;
}

Result<void> insert_results(DbConnection& connection, std::int64_t evaluation_id,
                            const HitList& hits, std::string_view source) {
    // An empty list prepares nothing and succeeds.
    if (hits.empty()) return {};
    sqlite3* db = connection.native();
    auto failed = [&] {
        return make_error("Failed to insert into results table: " + sqlite::last_error(db));
    };
    auto stmt = sqlite::prepare(db, sql::insert_hit);
    if (!stmt) return make_error("Failed to insert into results table: " + stmt.error());
    sqlite3_stmt* s = stmt->get();
    // Bindings outlive sqlite3_reset: the run and the source are bound once for the whole list.
    if (sqlite3_bind_int64(s, 1, evaluation_id) != SQLITE_OK ||
        sqlite3_bind_text64(s, 6, source.data(), source.size(), SQLITE_STATIC, SQLITE_UTF8) !=
            SQLITE_OK) {
        return failed();
    }
    for (const HitRecord& hit : hits) {
        // A window start is an offset into a string, far below 2^63.
        if (sqlite3_bind_double(s, 2, hit.score) != SQLITE_OK ||
            sqlite3_bind_int64(s, 3, static_cast<std::int64_t>(hit.position)) != SQLITE_OK ||
            sqlite3_bind_text64(s, 4, hit.sequence.data(), hit.sequence.size(), SQLITE_STATIC,
                                SQLITE_UTF8) != SQLITE_OK ||
            sqlite3_bind_int(s, 5, hit.hairpin ? 1 : 0) != SQLITE_OK) {
            return failed();
        }
        // A failed step returns at once; the caller's transaction guard then undoes the rows
        // already inserted.
        if (sqlite3_step(s) != SQLITE_DONE) return failed();
        // Reset rewinds the statement for the next hit but keeps its bindings; parameters 2 to 5
        // are rebound for every hit.
        sqlite3_reset(s);
    }
    return {};
}

Result<void> save_results(const HitList& g_hits, const HitList& c_hits, std::int64_t evaluation_id,
                          const ApplicationHandle& app) {
    // Each call opens its own connection and closes it on return, so the sink needs no connection
    // kept between calls.
    auto connection = open_connection(app);
    if (!connection) return std::move(connection).take_error();
    auto transaction = sqlite::Transaction::begin(connection->native());
    if (!transaction) return make_error("Failed to start transaction: " + transaction.error());
    // If the C list fails after the G list was inserted, the guard rolls back both lists together.
    if (auto stored = insert_results(*connection, evaluation_id, g_hits, "scoreG"); !stored)
        return stored;
    if (auto stored = insert_results(*connection, evaluation_id, c_hits, "scoreC"); !stored)
        return stored;
    if (auto committed = transaction->commit(); !committed) {
        return make_error("Failed to commit transaction: " + committed.error());
    }
    return {};
}

HitSink results_sink(std::int64_t evaluation_id, const ApplicationHandle& app) {
    // The run id is copied into the sink, while app is held by reference.
    return [evaluation_id, &app](const HitList& g_hits, const HitList& c_hits) {
        return save_results(g_hits, c_hits, evaluation_id, app);
    };
}

}  // namespace morvat
