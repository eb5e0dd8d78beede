// Reading a page of a large run: what the results view asks for after a search, a page of 20 hits
// plus the run's hit count, timed on a run with millions of hits (default 5,000,000).
//
// Usage: morvat-bench-store-page [--data-dir DIR] [--hits N] [--repeat K]
// Without --data-dir a temporary folder is used and removed afterwards. With --data-dir, a folder
// that already holds a run of N hits is reused, so repeated measurements skip the fill.

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "peak_memory.hpp"
#include "store/database.hpp"
#include "store/queries.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "morvat-bench-store-page: %s\n", message.c_str());
    std::exit(2);
}

void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message != nullptr ? message : "?";
        sqlite3_free(message);
        fail(text);
    }
}

std::int64_t count_hits(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM results", -1, &stmt, nullptr);
    std::int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return n;
}

// One older run with a few hits and the latest run with `hits` hits, in the order a scan stores
// them: by position, G and C hits mixed.
void fill(const std::filesystem::path& file, std::int64_t hits) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) fail("cannot open " + file.string());
    if (count_hits(db) == hits + 1000) {
        sqlite3_close(db);
        std::printf("reusing %s\n", file.c_str());
        return;
    }
    const auto start = Clock::now();
    exec(db,
         "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;"
         "DELETE FROM results; DELETE FROM evaluations;"
         "INSERT INTO evaluations (id, angle, created_at, input_string, maximal_score, "
         "minimal_score, radius, window_range, window_shift) VALUES "
         "(1, 30, '2025-01-14 10:00:00', 'GGGG', 2, 0, 3, 10, 2), "
         "(2, 30, '2025-01-15 10:00:00', '', 2, 0, 3, 10, 2);"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
         "INSERT INTO results (evaluation_id, score, position, sequence, is_palindrome, source) "
         "SELECT 1, 1.5, i * 2, 'GGGAGGGAGG', 0, 'scoreG' FROM n;");
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(hits - 1) +
                 ") INSERT INTO results (evaluation_id, score, position, sequence, is_palindrome, "
                 "source) SELECT 2, CASE WHEN i % 3 = 0 THEN -0.8 ELSE 1.2 END, (i / 2) * 2, "
                 "CASE WHEN i % 3 = 0 THEN 'CCCTCCCACC' ELSE 'GGGAGGGAGG' END, i % 7 = 0, "
                 "CASE WHEN i % 3 = 0 THEN 'scoreC' ELSE 'scoreG' END FROM n;"
                 "COMMIT;");
    sqlite3_close(db);
    std::printf("filled %lld hits in %.1f s\n", static_cast<long long>(hits),
                std::chrono::duration<double>(Clock::now() - start).count());
}

std::int64_t parse(std::string_view flag, const char* text) {
    std::int64_t value = 0;
    std::string_view s(text);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value < 1) {
        fail(std::string(flag) + " wants a positive integer, got \"" + text + "\"");
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path data_dir;
    bool temporary = true;
    std::int64_t hits = 5'000'000;
    std::int64_t repeat = 5;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc) fail("missing value after " + std::string(arg));
        if (arg == "--data-dir") {
            data_dir = argv[++i];
            temporary = false;
        } else if (arg == "--hits") {
            hits = parse(arg, argv[++i]);
        } else if (arg == "--repeat") {
            repeat = parse(arg, argv[++i]);
        } else {
            fail("unknown flag " + std::string(arg));
        }
    }
    if (temporary) {
        data_dir = std::filesystem::temp_directory_path() /
                   ("morvat-bench-store-" + std::to_string(std::random_device{}()));
    }

    morvat::FolderApplicationHandle app(data_dir);
    morvat::initialize_database(app);
    fill(data_dir / morvat::database_file_name, hits);

    // What the results view asks for: the first page, a page in the middle, the last page.
    const std::int64_t limit = 20;
    const std::int64_t offsets[] = {0, (hits / 2 / limit) * limit, ((hits - 1) / limit) * limit};
    for (std::int64_t offset : offsets) {
        std::vector<double> ms;
        for (std::int64_t r = 0; r < repeat; ++r) {
            const auto start = Clock::now();
            auto connection = morvat::open_connection(app);
            if (!connection) fail(connection.error());
            auto page = morvat::query_latest_results(*connection, limit, offset);
            if (!page) fail(page.error());
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!page->has_value() || (*page)->total_results != hits || (*page)->scores.empty()) {
                fail("unexpected page");
            }
        }
        std::sort(ms.begin(), ms.end());
        std::printf(
            "page of %lld at offset %lld + count of %lld hits: median %.1f ms, min %.1f ms "
            "(%lld runs)\n",
            static_cast<long long>(limit), static_cast<long long>(offset),
            static_cast<long long>(hits), ms[ms.size() / 2], ms.front(),
            static_cast<long long>(repeat));
    }

    std::printf("peak resident size: %.1f MB\n", morvat::bench::peak_resident_megabytes());

    if (temporary) {
        std::error_code ec;
        std::filesystem::remove_all(data_dir, ec);
    }
    return 0;
}
