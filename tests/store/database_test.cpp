#include "store/database.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/stop.hpp"
#include "store/sql_texts.hpp"
#include "store_fixture.hpp"
#include "support/deadline.hpp"

namespace morvat {
namespace {

using test::RawDb;
using test::StoreTest;
using namespace std::chrono;

// The schema batch carries the table texts stored in sqlite_master; it must not drift by a byte.
// It takes the write lock at its start, so that a start meeting another one waits for it.
TEST(SchemaBatch, IsTheTwoTablesInOneWriteTransaction) {
    const std::string& batch = sql::schema_batch();
    EXPECT_EQ(batch.size(), 1141u);
    const std::string indent = "\n        ";
    EXPECT_EQ(batch, indent + "BEGIN IMMEDIATE;" + indent + std::string(sql::create_evaluations) +
                         "\n" + indent + std::string(sql::create_results) + indent + "COMMIT;" +
                         indent);
}

TEST_F(StoreTest, FirstStartCreatesFolderFileTablesAndRecordsTheMigration) {
    FolderApplicationHandle deep(m_temp / "a" / "b" / "c");
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    initialize_database(deep);
    const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();

    RawDb db(m_temp / "a" / "b" / "c" / "morvat.db");
    EXPECT_EQ(db.text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                      "WHERE type='table' ORDER BY name)"),
              "evaluations,migrations,results,sqlite_sequence");
    EXPECT_EQ(db.text("SELECT migration_name FROM migrations"), "001_insert_from_results.sql");
    EXPECT_EQ(db.integer("SELECT count(*) FROM migrations"), 1);
    EXPECT_EQ(db.text("SELECT typeof(applied_at) FROM migrations"), "integer");
    const auto applied = db.integer("SELECT applied_at FROM migrations");
    EXPECT_GE(applied, before);
    EXPECT_LE(applied, after);
    // The stored definitions are the store's texts, byte for byte.
    EXPECT_EQ(db.text("SELECT sql FROM sqlite_master WHERE name='evaluations'"),
              std::string(sql::create_evaluations.substr(0, sql::create_evaluations.size() - 1))
                  .replace(0, 27, "CREATE TABLE "));
}

TEST_F(StoreTest, SecondStartChangesNothing) {
    start();
    auto db = raw();
    db.exec("UPDATE migrations SET applied_at = 42");
    db.exec(
        "INSERT INTO evaluations (angle, input_string, maximal_score, minimal_score, radius, "
        "window_range, window_shift) VALUES (30, 'GGG', 2, 0, 3, 10, 2)");
    const auto schema = db.text("SELECT group_concat(sql, '|') FROM sqlite_master");
    const auto changes = sqlite3_total_changes(db.get());

    start();

    EXPECT_EQ(db.text("SELECT group_concat(sql, '|') FROM sqlite_master"), schema);
    EXPECT_EQ(db.integer("SELECT count(*) FROM migrations"), 1);
    EXPECT_EQ(db.integer("SELECT applied_at FROM migrations"), 42);
    EXPECT_EQ(db.integer("SELECT count(*) FROM evaluations"), 1);
    EXPECT_EQ(sqlite3_total_changes(db.get()), changes);
}

// Files of the earlier layout: runs in `evaluations`, hits in `results_g` / `results_c`.
struct LegacyCase {
    const char* name;
    bool with_g;
    bool with_c;
    bool already_recorded;
    const char* expected_results;  // "evaluation_id:score:position:sequence:palindrome:source;..."
    bool legacy_tables_remain;
};

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name; }

class LegacyMigration : public StoreTest, public ::testing::WithParamInterface<LegacyCase> {
protected:
    void write_legacy_file(const LegacyCase& c, bool orphan = false) {
        std::filesystem::create_directories(data_dir());
        auto db = raw();
        db.exec(std::string(sql::create_evaluations));
        db.exec(
            "INSERT INTO evaluations (id, angle, input_string, maximal_score, minimal_score, "
            "radius, "
            "window_range, window_shift) VALUES (7, 30, 'GGGG', 2, 0, 3, 10, 2), "
            "(9, 30, 'CCCC', 2, 0, 3, 10, 2)");
        const char* legacy_columns =
            "(id INTEGER PRIMARY KEY, evaluation_id INTEGER, score REAL, position INTEGER, "
            "sequence TEXT, is_palindrome INTEGER, extra TEXT)";
        if (c.with_g) {
            db.exec(std::string("CREATE TABLE results_g ") + legacy_columns);
            db.exec(
                "INSERT INTO results_g VALUES (1, 7, 1.5, 4, 'GGGA', 1, 'x'), (2, 9, 1.25, 0, "
                "'GGGT', 0, 'y')");
        }
        if (c.with_c) {
            db.exec(std::string("CREATE TABLE results_c ") + legacy_columns);
            db.exec(std::string("INSERT INTO results_c VALUES (1, ") + (orphan ? "404" : "7") +
                    ", -1.5, 2, 'CCCA', 0, 'z')");
        }
        if (c.already_recorded) {
            db.exec(std::string(sql::create_migrations));
            db.exec(
                "INSERT INTO migrations (migration_name, applied_at) "
                "VALUES ('001_insert_from_results.sql', 5)");
        }
    }

    static std::string results(RawDb& db) {
        return db
            .text(
                "SELECT coalesce(group_concat(r, ';'), '') FROM (SELECT evaluation_id || ':' || "
                "score || ':' || position || ':' || sequence || ':' || is_palindrome || ':' || "
                "source AS r FROM results ORDER BY id)")
            .value();
    }
};

TEST_P(LegacyMigration, MovesLegacyHitsOnceAndDropsTheTables) {
    const LegacyCase& c = GetParam();
    write_legacy_file(c);
    start();

    auto db = raw();
    EXPECT_EQ(results(db), c.expected_results);
    EXPECT_EQ(db.integer("SELECT count(*) FROM migrations WHERE migration_name = "
                         "'001_insert_from_results.sql'"),
              1);
    const auto legacy =
        db.integer("SELECT count(*) FROM sqlite_master WHERE name IN ('results_g', 'results_c')");
    EXPECT_EQ(legacy, c.legacy_tables_remain ? (c.with_g ? 1 : 0) + (c.with_c ? 1 : 0) : 0);
    if (c.already_recorded) {
        EXPECT_EQ(db.integer("SELECT applied_at FROM migrations"), 5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LegacyMigration,
    ::testing::Values(
        // G hits first with "scoreG", then C hits with "scoreC"; new ids; extra columns ignored.
        LegacyCase{"both", true, true, false,
                   "7:1.5:4:GGGA:1:scoreG;9:1.25:0:GGGT:0:scoreG;7:-1.5:2:CCCA:0:scoreC", false},
        LegacyCase{"only_c", false, true, false, "7:-1.5:2:CCCA:0:scoreC", false},
        LegacyCase{"only_g", true, false, false, "7:1.5:4:GGGA:1:scoreG;9:1.25:0:GGGT:0:scoreG",
                   false},
        // A recorded migration is never run again: legacy tables found later stay untouched.
        LegacyCase{"already_recorded", true, true, true, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LegacyMigration, HitOfAMissingRunStopsAndLeavesTheFileAsItWas) {
    write_legacy_file({"orphan", true, true, false, "", true}, /*orphan=*/true);
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(stop_exit_code),
                "^Failed to initialize the database: FOREIGN KEY constraint failed\n$");

    auto db = raw();
    // The set-up's one transaction is undone whole: not even the migrations table stays.
    EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE name = 'migrations'"), 0);
    // The G hits were not copied either: a later start after mending the file copies them once.
    EXPECT_EQ(results(db), "");
    EXPECT_EQ(
        db.integer("SELECT count(*) FROM results_g") + db.integer("SELECT count(*) FROM results_c"),
        3);
}

// An application handle whose data folder cannot be determined.
class NoFolderHandle final : public ApplicationHandle {
public:
    Result<std::filesystem::path> app_data_dir() const override {
        return make_error("neither XDG_DATA_HOME nor HOME is set");
    }
    void emit(std::string_view, const nlohmann::json&) const override {}
};

TEST_F(StoreTest, StartUpFailuresStopTheProcess) {
    EXPECT_EXIT(initialize_database(NoFolderHandle{}), ::testing::ExitedWithCode(stop_exit_code),
                "^Failed to resolve app data directory: neither XDG_DATA_HOME nor HOME is set\n$");

    std::ofstream(m_temp / "plain-file") << "not a folder";
    FolderApplicationHandle under_file(m_temp / "plain-file" / "data");
    EXPECT_EXIT(initialize_database(under_file), ::testing::ExitedWithCode(stop_exit_code),
                "^Failed to create app data directory: .+\n$");

    // A folder in place of the database file.
    std::filesystem::create_directories(db_file());
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(stop_exit_code),
                "^Failed to initialize the database: unable to open database file\n$");
}

// ---- starts that meet each other -------------------------------------------------------------

// Waits for `pid` and returns its exit code, or -1 when it did not exit normally.
int exit_code_of(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the start-up step in a child process once it has read a byte from `gate` (every child
// inherits the gate's write end too, so its end never comes) and returns the child's id. With
// `report_sleep` >= 0, the child's SQLite connections use a file layer that writes one byte there
// the first time SQLite sleeps waiting for a lock. A fork before the test opens any connection of
// its own: SQLite's lock bookkeeping must not be inherited.
pid_t start_in_child(const FolderApplicationHandle& app, int gate, int report_sleep = -1) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    char go = 0;
    while (::read(gate, &go, 1) < 0 && errno == EINTR) {
    }
    if (report_sleep >= 0) {
        static sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        static int report_fd = report_sleep;
        static sqlite3_vfs reporting = *base;
        reporting.zName = "morvat-test-sleep-reporting";
        reporting.xSleep = [](sqlite3_vfs*, int microseconds) {
            if (report_fd >= 0) {
                [[maybe_unused]] auto written = ::write(report_fd, "s", 1);
                ::close(report_fd);
                report_fd = -1;
            }
            return base->xSleep(base, microseconds);
        };
        sqlite3_vfs_register(&reporting, 1);
    }
    initialize_database(app);  // stops the child with exit code 101 on failure
    std::_Exit(0);
}

// Another start holds the write lock while it records the migration. A start that reads first and
// turns to write then would be refused at once ("database is locked"); the set-up must wait for
// the lock like every other write and then find the migration recorded.
TEST_F(StoreTest, StartWaitsForAnotherStartsWriteLock) {
    {
        // What another start has done just before it records the migration.
        std::filesystem::create_directories(data_dir());
        auto db = raw();
        db.exec(std::string(sql::create_evaluations));
        db.exec(std::string(sql::create_results));
        db.exec(std::string(sql::create_migrations));
    }
    int gate[2];
    int slept[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(slept), 0);
    const pid_t child = start_in_child(m_app, gate[0], slept[1]);
    ASSERT_GT(child, 0);
    ::close(gate[0]);
    ::close(slept[1]);

    auto other = raw();
    other.exec("BEGIN IMMEDIATE");
    other.exec(
        "INSERT INTO migrations (migration_name, applied_at) "
        "VALUES ('001_insert_from_results.sql', 7)");
    ASSERT_EQ(::write(gate[1], "g", 1), 1);  // the child starts now
    ::close(gate[1]);

    // The child either waits for the lock (and says so) or gives up and exits.
    pollfd waiting{slept[0], POLLIN, 0};
    const auto limit = static_cast<int>(test::deadline(60s).count());
    ASSERT_EQ(::poll(&waiting, 1, limit), 1) << "the child neither waited nor ended";
    char byte = 0;
    const bool child_waited = ::read(slept[0], &byte, 1) == 1;
    ::close(slept[0]);
    other.exec("COMMIT");

    EXPECT_TRUE(child_waited);
    EXPECT_EQ(exit_code_of(child), 0);
    EXPECT_EQ(other.integer("SELECT count(*) FROM migrations"), 1);
    EXPECT_EQ(other.integer("SELECT applied_at FROM migrations"), 7);
}

// Several processes setting up one fresh folder at the same moment, round after round: every one
// of them succeeds, and the file holds the tables and one migration record.
TEST(StartRace, EveryStartOnOneFreshFolderSucceeds) {
    constexpr int rounds = 20;
    constexpr int processes = 8;
    test::TempDir temp;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FolderApplicationHandle app(temp / ("round-" + std::to_string(round)));
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) children.push_back(start_in_child(app, gate[0]));
        ::close(gate[0]);
        const std::string go(processes, 'g');  // all of them start at once
        ASSERT_EQ(::write(gate[1], go.data(), go.size()), processes);
        ::close(gate[1]);
        for (pid_t child : children) {
            ASSERT_GT(child, 0);
            EXPECT_EQ(exit_code_of(child), 0);
        }
        RawDb db(*app.app_data_dir() / "morvat.db");
        EXPECT_EQ(db.text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                          "WHERE type='table' AND name <> 'sqlite_sequence' ORDER BY name)"),
                  "evaluations,migrations,results");
        EXPECT_EQ(db.integer("SELECT count(*) FROM migrations"), 1);
    }
}

TEST_F(StoreTest, CorruptFileStopsTheStart) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(db_file()) << std::string(4096, 'x');
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(stop_exit_code),
                "^Failed to initialize the database: file is not a database\n$");
}

TEST(UnixSeconds, WholeSecondsAndZeroBefore1970) {
    const struct {
        system_clock::duration since_epoch;
        std::int64_t expected;
    } cases[] = {
        {seconds(1736935200), 1736935200}, {milliseconds(1500), 1}, {seconds(0), 0},
        {milliseconds(-500), 0},           {hours(-24 * 365), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since_epoch.count());
        EXPECT_EQ(unix_seconds_or_zero(system_clock::time_point(c.since_epoch)), c.expected);
    }
}

TEST_F(StoreTest, TableExistsMatchesTablesByExactName) {
    start();
    raw().exec("CREATE VIEW results_g AS SELECT 1");
    auto connection = connect();
    const struct {
        const char* name;
        bool expected;
    } cases[] = {{"results", true},        {"migrations", true},
                 {"Results", false},       {"results_g", false} /* a view */,
                 {"sqlite_master", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto exists = table_exists(connection, c.name);
        ASSERT_TRUE(exists) << exists.error();
        EXPECT_EQ(*exists, c.expected);
    }
    auto applied = query_migration_applied(connection, "001_insert_from_results.sql");
    ASSERT_TRUE(applied);
    EXPECT_TRUE(*applied);
    auto other = query_migration_applied(connection, "002_other.sql");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
}

TEST_F(StoreTest, ConnectionsUseTheAgreedSettings) {
    start();
    auto connection = connect();
    sqlite3* db = connection.native();
    auto pragma = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        auto value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return value;
    };
    EXPECT_EQ(pragma("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(pragma("PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(sqlite3_db_readonly(db, "main"), 0);
    // Extended result codes: a NOT NULL violation reports its own code, not the plain constraint.
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO results (evaluation_id) VALUES (1)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_errcode(db), SQLITE_CONSTRAINT_NOTNULL);

    // File names in URI form are accepted.
    auto by_uri = DbConnection::open("file:" + db_file().string() + "?mode=ro");
    ASSERT_TRUE(by_uri) << by_uri.error();
    EXPECT_EQ(sqlite3_db_readonly(by_uri->native(), "main"), 1);
}

}  // namespace
}  // namespace morvat
