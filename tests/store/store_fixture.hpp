#pragma once

// Shared set-up for the store tests: a fresh data folder per test, the real start-up step, and a
// second, independent SQLite connection for arranging and inspecting the file.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/app_handle.hpp"
#include "store/database.hpp"
#include "support/temp_dir.hpp"

namespace morvat::test {

// A plain SQLite connection of the test's own (default settings plus foreign keys off, so a test
// can arrange rows the store would refuse). Throws on errors: a failing arrangement is a broken
// test, not a finding.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& file) {
        if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + file.string());
        }
    }
    ~RawDb() { sqlite3_close_v2(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message != nullptr ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(text + " in: " + sql);
        }
    }

    // Column 0 of the first row as text (NULL as "NULL"), or nullopt without rows.
    std::optional<std::string> text(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(m_db)) + " in: " + sql);
        }
        std::optional<std::string> out;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* value = sqlite3_column_text(stmt, 0);
            out = value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
        }
        sqlite3_finalize(stmt);
        return out;
    }

    std::int64_t integer(const std::string& sql) { return std::stoll(text(sql).value()); }

    sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

class StoreTest : public ::testing::Test {
protected:
    StoreTest() : m_app(m_temp / "data") {}

    // Runs the real start-up step on the data folder.
    void start() { initialize_database(m_app); }

    std::filesystem::path data_dir() const { return m_temp / "data"; }
    std::filesystem::path db_file() const { return data_dir() / "morvat.db"; }
    const FolderApplicationHandle& app() const { return m_app; }
    RawDb raw() const { return RawDb(db_file()); }

    DbConnection connect() {
        auto connection = open_connection(m_app);
        if (!connection) throw std::runtime_error(connection.error());
        return std::move(connection).value();
    }

    TempDir m_temp;
    FolderApplicationHandle m_app;
};

}  // namespace morvat::test
