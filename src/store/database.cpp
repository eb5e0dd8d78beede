#include "store/database.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "base/stop.hpp"
#include "store/sql_texts.hpp"
#include "store/sqlite.hpp"

namespace morvat {

namespace detail {
void close_sqlite_connection(sqlite3* db) noexcept {
    // close_v2 defers the close until every statement is finalised, so an owner that drops the
    // connection first never leaks it.
    sqlite3_close_v2(db);
}
}  // namespace detail

namespace sql {
const std::string& schema_batch() {
    static const std::string text = [] {
        const std::string indent = "\n        ";
        std::string batch;
        batch += indent;
        // Taken as a write from the start: a deferred transaction that found the tables while
        // another start held the write lock would be refused at once instead of waiting.
        batch += "BEGIN IMMEDIATE;";
        batch += indent;
        batch += create_evaluations;
        batch += "\n";
        batch += indent;
        batch += create_results;
        batch += indent;
        batch += "COMMIT;";
        batch += indent;
        return batch;
    }();
    return text;
}
}  // namespace sql

Result<DbConnection> DbConnection::open(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // SQLite hands out a handle even when opening fails; it must be closed all the same.
    connection_ptr db(raw);
    if (raw == nullptr) return make_error("out of memory");
    if (rc != SQLITE_OK) return make_error(sqlite::last_error(raw));

    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    // Off by default in most builds; the results table's cascade and its reference to the run
    // rely on it.
    int enabled = 0;
    if (sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled) != SQLITE_OK ||
        enabled != 1) {
        return make_error("foreign-key enforcement cannot be turned on: " +
                          sqlite::last_error(raw));
    }
    return DbConnection(std::move(db));
}

Result<DbConnection> open_connection(const ApplicationHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return make_error("Failed to resolve app data directory: " + dir.error());
    auto connection = DbConnection::open(*dir / database_file_name);
    if (!connection) return make_error("Failed to open database: " + connection.error());
    return connection;
}

void initialize_database(const ApplicationHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) stop_process("Failed to resolve app data directory", dir.error());

    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) stop_process("Failed to create app data directory", ec.message());

    std::string failure;
    {
        auto connection = DbConnection::open(*dir / database_file_name);
        if (!connection) {
            failure = connection.error();
        } else if (auto schema = sqlite::execute_batch(connection->native(), sql::schema_batch());
                   !schema) {
            failure = schema.error();
        } else if (auto migrated = run_migrations(*connection); !migrated) {
            failure = migrated.error();
        }
    }  // the connection is closed here, before a stop
    if (!failure.empty()) stop_process("Failed to initialize the database", failure);
}

namespace {

struct Migration {
    std::string_view name;
    std::string sql;
};

Result<bool> query_flag(DbConnection& connection, std::string_view statement,
                        std::string_view text) {
    sqlite3* db = connection.native();
    auto stmt = sqlite::prepare(db, statement);
    if (!stmt) return std::move(stmt).take_error();
    if (sqlite3_bind_text(stmt->get(), 1, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC) != SQLITE_OK) {
        return make_error(sqlite::last_error(db));
    }
    int rc = sqlite3_step(stmt->get());
    if (rc != SQLITE_ROW) {
        if (rc == SQLITE_DONE) return make_error("Query returned no rows");
        return make_error(sqlite::last_error(db));
    }
    return sqlite3_column_int64(stmt->get(), 0) != 0;
}

Result<void> run_statement(DbConnection& connection, std::string_view statement) {
    auto stmt = sqlite::prepare(connection.native(), statement);
    if (!stmt) return std::move(stmt).take_error();
    return sqlite::run_to_end(connection.native(), stmt->get());
}

Result<void> record_migration(DbConnection& connection, std::string_view name,
                              std::int64_t seconds) {
    sqlite3* db = connection.native();
    auto stmt = sqlite::prepare(db, sql::migration_record);
    if (!stmt) return std::move(stmt).take_error();
    if (sqlite3_bind_text(stmt->get(), 1, name.data(), static_cast<int>(name.size()),
                          SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_int64(stmt->get(), 2, seconds) != SQLITE_OK) {
        return make_error(sqlite::last_error(db));
    }
    return sqlite::run_to_end(db, stmt->get());
}

}  // namespace

Result<bool> table_exists(DbConnection& connection, std::string_view table_name) {
    return query_flag(connection, sql::table_check, table_name);
}

Result<bool> query_migration_applied(DbConnection& connection, std::string_view migration_name) {
    return query_flag(connection, sql::applied_check, migration_name);
}

std::int64_t unix_seconds_or_zero(std::chrono::system_clock::time_point now) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

Result<void> run_migrations(DbConnection& connection) {
    // One write transaction from the migrations table to the last record, taken before anything is
    // read. Two processes setting up one fresh folder then run one after the other: the second
    // waits the busy timeout for the lock and finds the migration recorded, instead of reading
    // first and failing with "database is locked" when it turns to write, or recording the same
    // migration twice. After a failure part-way (a legacy hit naming a missing run) the file keeps
    // its legacy tables and nothing is copied, so a later start cannot copy the same hits twice.
    auto transaction = sqlite::Transaction::begin_write(connection.native());
    if (!transaction) return std::move(transaction).take_error();

    if (auto created = run_statement(connection, sql::create_migrations); !created) return created;

    // The legacy migration's text depends on which legacy tables the file still holds; it is
    // assembled at every start, before the applied check.
    std::string legacy_sql;
    auto has_g = table_exists(connection, "results_g");
    if (!has_g) return std::move(has_g).take_error();
    if (*has_g) legacy_sql += sql::copy_g_hits;
    auto has_c = table_exists(connection, "results_c");
    if (!has_c) return std::move(has_c).take_error();
    if (*has_c) legacy_sql += sql::copy_c_hits;
    legacy_sql += sql::drop_legacy_tables;

    std::vector<Migration> migrations;
    migrations.push_back({sql::legacy_migration_name, std::move(legacy_sql)});

    for (const Migration& migration : migrations) {
        auto applied = query_migration_applied(connection, migration.name);
        if (!applied) return std::move(applied).take_error();
        if (*applied) continue;

        if (auto ran = sqlite::execute_batch(connection.native(), migration.sql); !ran) return ran;
        auto seconds = unix_seconds_or_zero(std::chrono::system_clock::now());
        if (auto recorded = record_migration(connection, migration.name, seconds); !recorded) {
            return recorded;
        }
    }
    return transaction->commit();
}

}  // namespace morvat
