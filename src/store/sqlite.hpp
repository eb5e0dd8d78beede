#pragma once

// SQLite ownership and small helpers shared by the store's sources. Internal: this is the only
// store header that includes <sqlite3.h>; the public headers see an opaque connection.

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "base/handle.hpp"
#include "base/result.hpp"

namespace morvat::sqlite {

using stmt_ptr = handle<sqlite3_stmt, sqlite3_finalize>;

// SQLite's description of the connection's last error ("database is locked", ...).
std::string last_error(sqlite3* db);

// Prepares one statement; the error is SQLite's description.
Result<stmt_ptr> prepare(sqlite3* db, std::string_view sql);

// Runs a text of several statements, one after the other, stopping at the first failure.
Result<void> execute_batch(sqlite3* db, std::string_view sql);

// Steps a statement that returns no rows (or whose rows are not needed) to its end.
Result<void> run_to_end(sqlite3* db, sqlite3_stmt* stmt);

// A write transaction, ended with commit(). When the guard goes away while the connection is still
// inside the transaction (never committed, or the COMMIT failed), it rolls back and ignores errors
// of the rollback. The connection must outlive the guard.
class Transaction {
public:
    // "BEGIN DEFERRED": the write lock is taken by the first statement. Only for transactions whose
    // first statement writes; one that reads first may later find the lock taken and fail at once
    // instead of waiting the busy timeout.
    static Result<Transaction> begin(sqlite3* db);

    // "BEGIN IMMEDIATE": takes the write lock at the start, waiting the busy timeout for it, for
    // transactions that read before they write.
    static Result<Transaction> begin_write(sqlite3* db);

    Transaction(Transaction&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // Runs COMMIT; the error is SQLite's description.
    Result<void> commit();

private:
    explicit Transaction(sqlite3* db) : m_db(db) {}
    sqlite3* m_db;
};

}  // namespace morvat::sqlite
