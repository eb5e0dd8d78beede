#include "store/writes.hpp"

#include <thread>

#include "store_fixture.hpp"

namespace morvat {
namespace {

using test::RawDb;
using test::StoreTest;

const SearchSettings typed_run{.window_range = 10,
                               .minimal_score = 0.0,
                               .maximal_score = 2.0,
                               .window_shift = 2,
                               .angle = 30.0};

HitRecord hit(double score, std::uint64_t position, std::string sequence, bool hairpin = false) {
    return HitRecord{score, position, std::move(sequence), hairpin};
}

// "evaluation_id:position:sequence:score:palindrome:source" per row, in id order.
std::string stored_hits(RawDb& db) {
    return db
        .text(
            "SELECT coalesce(group_concat(r, ';'), '') FROM (SELECT evaluation_id || ':' || "
            "position || ':' || sequence || ':' || score || ':' || is_palindrome || ':' || "
            "source AS r FROM results ORDER BY id)")
        .value();
}

class WritesTest : public StoreTest {
protected:
    void SetUp() override { start(); }

    std::int64_t new_run() {
        auto id = insert_evaluation(connect(), typed_run, "GGGGCCCC", std::nullopt);
        if (!id) throw std::runtime_error(id.error());
        return *id;
    }
};

TEST_F(WritesTest, InsertEvaluationStoresTheRunAndReturnsItsId) {
    EXPECT_EQ(new_run(), 1);

    SearchSettings settings = typed_run;
    settings.min_position = 5;
    settings.max_position = 0;
    const std::filesystem::path stored = data_dir() / "x.fasta";
    auto id = insert_evaluation(connect(), settings, "", stored);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, 2);

    auto db = raw();
    EXPECT_EQ(
        db.text("SELECT quote(file) || '|' || quote(min_position) || '|' || quote(max_position) "
                "|| '|' || typeof(window_range) || '|' || window_range || '|' || radius || '|' "
                "|| quote(input_string) FROM evaluations WHERE id = 1"),
        "NULL|NULL|NULL|real|10.0|3.0|'GGGGCCCC'");
    EXPECT_EQ(db.text("SELECT file || '|' || min_position || '|' || max_position || '|' || "
                      "quote(input_string) FROM evaluations WHERE id = 2"),
              stored.string() + "|5|0|''");
    EXPECT_EQ(db.text("SELECT typeof(created_at) FROM evaluations WHERE id = 2"), "text");
}

TEST_F(WritesTest, StoredFilePathIsWrittenAsValidText) {
    const std::filesystem::path odd = data_dir() / std::string("r\xE9sum\xC3\xA9\xFF.fa");
    auto id = insert_evaluation(connect(), typed_run, "GGGGCCCC", odd);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(raw().text("SELECT file FROM evaluations"),
              data_dir().string() + "/r\xEF\xBF\xBDsum\xC3\xA9\xEF\xBF\xBD.fa");
}

// A row the table cannot hold: the error comes back and nothing is stored. (Settings too large
// for the row never get here: SearchSettings::check refuses them.)
TEST_F(WritesTest, RefusedEvaluationLeavesNoRow) {
    auto id = insert_evaluation(connect(), typed_run, std::nullopt, std::nullopt);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "NOT NULL constraint failed: evaluations.input_string");
    EXPECT_EQ(raw().integer("SELECT count(*) FROM evaluations"), 0);
    // The refusals left no transaction behind: the next run is stored (ids are never reused).
    EXPECT_GE(new_run(), 1);
}

// A commit that fails (here a deferred constraint checked only at COMMIT) is rolled back, and the
// failure is handed back instead of ending the process.
TEST_F(WritesTest, FailedEvaluationCommitRollsBack) {
    auto db = raw();
    db.exec("CREATE TABLE owners (id INTEGER PRIMARY KEY)");
    db.exec(
        "ALTER TABLE evaluations ADD COLUMN owner INTEGER DEFAULT 1 "
        "REFERENCES owners (id) DEFERRABLE INITIALLY DEFERRED");
    auto id = insert_evaluation(connect(), typed_run, "GGGGCCCC", std::nullopt);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "Failed to commit: FOREIGN KEY constraint failed");
    EXPECT_EQ(db.integer("SELECT count(*) FROM evaluations"), 0);

    db.exec("INSERT INTO owners VALUES (1)");
    EXPECT_GE(new_run(), 1);
}

TEST_F(WritesTest, SaveResultsWritesGThenCInOneBatch) {
    const auto run = new_run();
    const HitList g = {hit(1.2, 12, "GGGAGGGAGG", true), hit(1.5, 3, "GGGGTGGGAG")};
    const HitList c = {hit(-1.25, 7, "CCCTCCCACC")};
    ASSERT_TRUE(save_results(g, c, run, app()));
    // The sink a search is given stores through save_results under its run.
    const HitSink sink = results_sink(run, app());
    ASSERT_TRUE(sink({}, {hit(-2, 0, "CCCC"), hit(-2, 2, "CCCC"), hit(-2, 4, "CCCC")}));
    ASSERT_TRUE(save_results({}, {}, run, app()));

    auto db = raw();
    EXPECT_EQ(
        stored_hits(db),
        "1:12:GGGAGGGAGG:1.2:1:scoreG;1:3:GGGGTGGGAG:1.5:0:scoreG;1:7:CCCTCCCACC:-1.25:0:scoreC;"
        "1:0:CCCC:-2.0:0:scoreC;1:2:CCCC:-2.0:0:scoreC;1:4:CCCC:-2.0:0:scoreC");
    // A whole-number position is kept as an INTEGER by the column's affinity.
    EXPECT_EQ(db.text("SELECT group_concat(DISTINCT typeof(position)) FROM results"), "integer");
}

// A failing batch stores none of its rows; batches committed before it stay.
TEST_F(WritesTest, FailedBatchLeavesNoneOfItsRows) {
    const auto run = new_run();
    ASSERT_TRUE(save_results({hit(1.5, 0, "GGGG")}, {}, run, app()));

    auto orphan = save_results({hit(1.5, 2, "GGGG")}, {hit(-1.5, 4, "CCCC")}, run + 100, app());
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error(), "Failed to insert into results table: FOREIGN KEY constraint failed");

    // The G rows were inserted before the C row failed; they are rolled back with it.
    auto db = raw();
    db.exec(
        "CREATE TRIGGER refuse_c BEFORE INSERT ON results WHEN NEW.source = 'scoreC' "
        "BEGIN SELECT RAISE(ABORT, 'no C hits today'); END");
    auto partial = save_results({hit(1.5, 2, "GGGA"), hit(1.5, 3, "GGGT")}, {hit(-1.5, 4, "CCCC")},
                                run, app());
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error(), "Failed to insert into results table: no C hits today");

    EXPECT_EQ(stored_hits(db), "1:0:GGGG:1.5:0:scoreG");
}

TEST_F(WritesTest, FailedBatchCommitRollsBack) {
    const auto run = new_run();
    auto db = raw();
    // The same table with its reference checked at COMMIT rather than per row.
    db.exec("ALTER TABLE results RENAME TO results_old");
    db.exec(
        "CREATE TABLE results (id INTEGER PRIMARY KEY AUTOINCREMENT, evaluation_id INTEGER NOT "
        "NULL, score REAL NOT NULL, position INTEGER NOT NULL, sequence TEXT NOT NULL, "
        "is_palindrome INTEGER NOT NULL, source TEXT NOT NULL, FOREIGN KEY (evaluation_id) "
        "REFERENCES evaluations (id) DEFERRABLE INITIALLY DEFERRED)");
    auto failed = save_results({hit(1.5, 2, "GGGG")}, {hit(-1.5, 4, "CCCC")}, run + 1, app());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to commit transaction: FOREIGN KEY constraint failed");
    EXPECT_EQ(db.integer("SELECT count(*) FROM results"), 0);
    ASSERT_TRUE(save_results({hit(1.5, 2, "GGGG")}, {}, run, app()));
    EXPECT_EQ(db.integer("SELECT count(*) FROM results"), 1);
}

// Another connection holds the write lock for longer than the busy timeout (5 s).
TEST_F(WritesTest, LockedDatabaseFailsTheBatchWithoutStoppingTheProcess) {
    const auto run = new_run();
    ASSERT_TRUE(save_results({hit(1.5, 0, "GGGG")}, {}, run, app()));

    auto other = raw();
    other.exec("BEGIN IMMEDIATE");
    other.exec(
        "INSERT INTO evaluations (angle, input_string, maximal_score, minimal_score, radius, "
        "window_range, window_shift) VALUES (1, 'A', 1, 0, 3, 10, 2)");
    auto locked = save_results({hit(1.5, 2, "GGGA")}, {hit(-1.5, 4, "CCCC")}, run, app());
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Failed to insert into results table: database is locked");
    other.exec("ROLLBACK");

    EXPECT_EQ(stored_hits(other), "1:0:GGGG:1.5:0:scoreG");
    ASSERT_TRUE(save_results({hit(1.5, 2, "GGGA")}, {}, run, app()));
}

// A reader that keeps its read lock past the busy timeout makes the evaluation's COMMIT fail.
TEST_F(WritesTest, LockedDatabaseFailsTheEvaluationCommit) {
    auto reader = raw();
    reader.exec("BEGIN");
    ASSERT_EQ(reader.integer("SELECT count(*) FROM evaluations"), 0);  // takes the read lock
    auto id = insert_evaluation(connect(), typed_run, "GGGGCCCC", std::nullopt);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "Failed to commit: database is locked");
    reader.exec("COMMIT");
    EXPECT_EQ(reader.integer("SELECT count(*) FROM evaluations"), 0);
}

TEST_F(StoreTest, OpenFailuresComeBackAsErrors) {
    // No start-up step: the data folder does not exist.
    auto missing = open_connection(app());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to open database: unable to open database file");

    auto batch = save_results({hit(1, 0, "GGGG")}, {}, 1, app());
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), "Failed to open database: unable to open database file");

    struct NoFolder final : ApplicationHandle {
        Result<std::filesystem::path> app_data_dir() const override {
            return make_error("no HOME");
        }
        void emit(std::string_view, const nlohmann::json&) const override {}
    };
    auto unresolved = open_connection(NoFolder{});
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error(), "Failed to resolve app data directory: no HOME");
}

}  // namespace
}  // namespace morvat
