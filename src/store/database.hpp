#pragma once

// The results database: the file `morvat.db` in the application data folder, the connection to
// it and the start-up step that creates the folder, the file, the tables and applies pending
// migrations.
//
// Every connection is opened the same way: read-write, created when missing (the folder must
// exist), URI file names accepted, no per-connection mutex, extended result codes, a busy
// timeout of 5000 ms and foreign-key enforcement on. A connection belongs to one owner and is
// used by one thread at a time; concurrent connections are settled only by SQLite's file locking
// and the busy timeout.
//
// Error texts are SQLite's own descriptions ("database is locked"), led by a fixed message where
// a function says so.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/handle.hpp"
#include "base/result.hpp"

struct sqlite3;

namespace morvat {

inline constexpr std::string_view database_file_name = "morvat.db";
inline constexpr int busy_timeout_ms = 5000;

namespace detail {
void close_sqlite_connection(sqlite3* db) noexcept;
}

// One open connection to the results database. Closes itself when it goes away (errors of the
// close are ignored); move-only.
class DbConnection {
public:
    DbConnection(DbConnection&&) noexcept = default;
    DbConnection& operator=(DbConnection&&) noexcept = default;

    // The underlying SQLite connection, for the store's own code. Never null.
    sqlite3* native() const noexcept { return m_db.get(); }

    // Opens (creating when missing) the database file at `file` with the connection settings
    // above. The error is SQLite's description.
    static Result<DbConnection> open(const std::filesystem::path& file);

private:
    using connection_ptr = handle<sqlite3, &detail::close_sqlite_connection>;
    explicit DbConnection(connection_ptr db) : m_db(std::move(db)) {}
    connection_ptr m_db;
};

// A new connection to `morvat.db` in the handle's application data folder. Does not create the
// folder (initialize_database has). Errors: "Failed to resolve app data directory: <reason>" or
// "Failed to open database: <SQLite's description>".
Result<DbConnection> open_connection(const ApplicationHandle& app);

// The start-up step, run once before any other store call: creates the application data folder
// with its missing parents, opens `morvat.db`, creates the schema and applies pending
// migrations, then closes the connection. Both steps take the write lock before they read, so
// processes starting on one fresh folder at once wait for each other like any other writes. Never
// returns a failure: it stops the process with "Failed to resolve app data directory", "Failed to
// create app data directory" or "Failed to initialize the database", each followed by ": " and the
// reason.
void initialize_database(const ApplicationHandle& app);

// Creates the migrations table and applies every migration not recorded in it yet. The one
// migration, "001_insert_from_results.sql", moves the hits of the legacy tables `results_g` and
// `results_c` into `results` (source "scoreG" / "scoreC") and drops both tables. Everything runs
// in one transaction that holds the write lock from its start (waiting the busy timeout for it),
// so a failure leaves the file as it was and concurrent set-ups of one file run one after the
// other. Returns the first database error met.
Result<void> run_migrations(DbConnection& connection);

// True when sqlite_master holds a table of exactly this name (case-sensitive).
Result<bool> table_exists(DbConnection& connection, std::string_view table_name);

// True when the migrations table records a migration of this name.
Result<bool> query_migration_applied(DbConnection& connection, std::string_view migration_name);

// Whole seconds since 1970-01-01 00:00 UTC; 0 for a time before 1970. The value written as a
// migration's `applied_at`.
std::int64_t unix_seconds_or_zero(std::chrono::system_clock::time_point now);

}  // namespace morvat
