/*
 * Wraps the SQLite C calls the store needs so that each failure comes back as a Result carrying
 * SQLite's own message. Statements are owned by stmt_ptr, and Transaction ties BEGIN to a COMMIT
 * or, failing that, to a ROLLBACK when it is destroyed.
 */
#include "store/sqlite.hpp"

#include <climits>

namespace morvat::sqlite {

std::string last_error(sqlite3* db) {
    const char* message = sqlite3_errmsg(db);
    return message != nullptr ? std::string(message) : std::string("unknown SQLite error");
}

Result<stmt_ptr> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    // The raw pointer is wrapped before rc is checked, so the handle owns whatever prepare left in
    // it, on both paths.
    stmt_ptr stmt(raw);
    if (rc != SQLITE_OK) return make_error(last_error(db));
    return stmt;
}

Result<void> execute_batch(sqlite3* db, std::string_view sql) {
    // sqlite3_exec wants a terminated text; the batches are small.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    // The message written by sqlite3_exec is preferred over the connection's last error, and it
    // must be freed with sqlite3_free.
    std::string error = message != nullptr ? std::string(message) : last_error(db);
    sqlite3_free(message);
    return make_error(std::move(error));
}

Result<void> run_to_end(sqlite3* db, sqlite3_stmt* stmt) {
    int rc;
    // Any rows are stepped past and discarded; only the final code decides success.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return make_error(last_error(db));
    return {};
}

Result<Transaction> Transaction::begin(sqlite3* db) {
    if (auto begun = execute_batch(db, "BEGIN DEFERRED"); !begun)
        return std::move(begun).take_error();
    return Transaction(db);
}

Result<Transaction> Transaction::begin_write(sqlite3* db) {
    if (auto begun = execute_batch(db, "BEGIN IMMEDIATE"); !begun)
        return std::move(begun).take_error();
    return Transaction(db);
}

Transaction::~Transaction() {
    // Autocommit returns to 1 after a successful COMMIT, so only a transaction that is still open
    // is rolled back; m_db is null in a moved-from guard.
    if (m_db != nullptr && sqlite3_get_autocommit(m_db) == 0) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

Result<void> Transaction::commit() { return execute_batch(m_db, "COMMIT"); }

}  // namespace morvat::sqlite
