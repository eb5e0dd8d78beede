#pragma once

// The statement texts of the results store, byte for byte. Stored files and the tests rely on
// these exact texts (the table definitions end up in sqlite_master), so change none of them
// without a migration.

#include <string>
#include <string_view>

namespace morvat::sql {

// One line per text, so that each reads as the text it is.
// clang-format off

inline constexpr std::string_view create_evaluations =
    "CREATE TABLE IF NOT EXISTS evaluations (\n            id            INTEGER PRIMARY KEY AUTOINCREMENT,\n            angle         REAL    NOT NULL,\n            created_at    DATETIME DEFAULT CURRENT_TIMESTAMP,\n            file          TEXT    NULL,\n            input_string  TEXT    NOT NULL,\n            maximal_score REAL    NOT NULL,\n            minimal_score REAL    NOT NULL,\n            radius        REAL    NOT NULL,\n            window_range  REAL    NOT NULL,\n            window_shift  REAL    NOT NULL,\n            min_position  INTEGER    NULL,\n            max_position  INTEGER    NULL\n        );";

inline constexpr std::string_view create_results =
    "CREATE TABLE IF NOT EXISTS results (\n            id             INTEGER PRIMARY KEY AUTOINCREMENT,\n            evaluation_id  INTEGER NOT NULL,\n            score          REAL    NOT NULL,\n            position       INTEGER NOT NULL,\n            sequence       TEXT    NOT NULL,\n            is_palindrome  INTEGER NOT NULL,\n            source         TEXT    NOT NULL,\n            FOREIGN KEY (evaluation_id) REFERENCES evaluations (id) ON DELETE CASCADE\n        );";

// Both main tables in one transaction, run as one batch: BEGIN, the two CREATE statements and
// COMMIT, each led by a line break and eight blanks.
const std::string& schema_batch();

inline constexpr std::string_view create_migrations =
    "CREATE TABLE IF NOT EXISTS migrations (\n            id INTEGER PRIMARY KEY AUTOINCREMENT,\n            migration_name TEXT NOT NULL UNIQUE,\n            applied_at DATETIME DEFAULT CURRENT_TIMESTAMP\n        )";

inline constexpr std::string_view table_check =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)";

inline constexpr std::string_view applied_check =
    "SELECT EXISTS(SELECT 1 FROM migrations WHERE migration_name = ?1);";

inline constexpr std::string_view migration_record =
    "INSERT INTO migrations (migration_name, applied_at) VALUES (?1, ?2);";

inline constexpr std::string_view copy_g_hits =
    "\n            INSERT INTO results (evaluation_id, score, position, sequence, is_palindrome, source)\n            SELECT evaluation_id, score, position, sequence, is_palindrome, 'scoreG'\n            FROM results_g;\n            ";

inline constexpr std::string_view copy_c_hits =
    "\n            INSERT INTO results (evaluation_id, score, position, sequence, is_palindrome, source)\n            SELECT evaluation_id, score, position, sequence, is_palindrome, 'scoreC'\n            FROM results_c;\n            ";

inline constexpr std::string_view drop_legacy_tables =
    "\n        DROP TABLE IF EXISTS results_g;\n        DROP TABLE IF EXISTS results_c;\n        ";

inline constexpr std::string_view legacy_migration_name = "001_insert_from_results.sql";

inline constexpr std::string_view insert_evaluation =
    "INSERT INTO evaluations (\n            angle,\n            file,\n            input_string,\n            maximal_score,\n            minimal_score,\n            radius,\n            window_range,\n            window_shift,\n            min_position,\n            max_position\n        ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

inline constexpr std::string_view insert_hit =
    "INSERT INTO results (evaluation_id, score, position, sequence, is_palindrome, source)\n     VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// created_at counts whole seconds, so runs stored within one second are told apart by their id
// (ids only grow): without it the newest run could lose to an older one of the same second, and
// a page boundary of the run list could repeat or skip a run.
inline constexpr std::string_view latest_run =
    "SELECT id, created_at FROM evaluations ORDER BY created_at DESC, id DESC LIMIT 1";

inline constexpr std::string_view hit_page =
    "\n           SELECT id, evaluation_id, score, position, sequence, is_palindrome, source\n           FROM results\n           WHERE evaluation_id = ?\n           ORDER BY position ASC\n           LIMIT ? OFFSET ?\n       ";

inline constexpr std::string_view hit_count = "SELECT COUNT(*) FROM results WHERE evaluation_id = ?";

inline constexpr std::string_view run_page =
    "\n        SELECT id, created_at, input_string\n        FROM evaluations\n        ORDER BY created_at DESC, id DESC\n        LIMIT ? OFFSET ?\n    ";

inline constexpr std::string_view one_run =
    "\n        SELECT id, input_string, window_range, angle, radius, window_shift, minimal_score, maximal_score, file, min_position, max_position\n        FROM evaluations\n        WHERE id = ?\n    ";

inline constexpr std::string_view run_count = "SELECT COUNT(*) FROM evaluations";

// clang-format on

}  // namespace morvat::sql
