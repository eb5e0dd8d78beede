/*
 * Exercises the store's read queries against a real database file that StoreTest sets up: the
 * latest run with a page of its hits, one run by id with its hits, the newest-first run list and
 * the run count. Rows are seeded through raw SQL on a separate connection, and each read goes
 * through a connection from connect(). Besides order and paging, the tests pin exact error texts,
 * which put the failed step in front of SQLite's or the conversion's message. These cover wrong
 * storage classes, missing tables, rows that overflow while being read, and a held lock.
 */
#include "store/queries.hpp"

#include "store/sql_texts.hpp"
#include "store/writes.hpp"
#include "store_fixture.hpp"

namespace morvat {
namespace {

using test::RawDb;
using test::StoreTest;

// Shared prefix for inserting a run with an explicit id and created_at. Callers append one
// parenthesised tuple of twelve values in exactly this column order.
const char* const insert_run_sql =
    "INSERT INTO evaluations (id, angle, created_at, file, input_string, maximal_score, "
    "minimal_score, radius, window_range, window_shift, min_position, max_position) VALUES ";

// Reduces a page of hits to their positions, so paging and order checks compare plain number
// lists.
std::vector<std::int64_t> positions(const std::vector<ResultRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& row : rows) out.push_back(row.position);
    return out;
}

class QueriesTest : public StoreTest {
protected:
    // start() runs the store's set-up, so every test of this fixture begins with the real tables
    // already in place.
    void SetUp() override { start(); }

    // Run `id` created at `created_at`, with `input` as its typed sequence.
    void add_run(int id, const std::string& created_at, const std::string& input = "GGGG") {
        // Values are spliced in as text, so created_at and input must not contain a quote. The
        // other columns are fixed: angle 30, maximal 2, minimal 0, radius 3, window range 10,
        // shift 2, and no file or position bounds.
        raw().exec(std::string(insert_run_sql) + "(" + std::to_string(id) + ", 30, '" + created_at +
                   "', NULL, '" + input + "', 2, 0, 3, 10, 2, NULL, NULL)");
    }

    // One hit per entry: (position, source) under run `id`.
    void add_hits(int id, const std::vector<std::pair<int, const char*>>& hits) {
        auto db = raw();
        // One transaction around all inserts makes a long list commit once. Hit ids follow
        // insertion order, which the equal-position test relies on.
        db.exec("BEGIN");
        for (const auto& [position, source] : hits) {
            db.exec(
                "INSERT INTO results (evaluation_id, score, position, sequence, is_palindrome, "
                "source) VALUES (" +
                std::to_string(id) + ", 1.5, " + std::to_string(position) + ", 'GGGGAGGGGA', 0, '" +
                source + "')");
        }
        db.exec("COMMIT");
    }
};

// An empty database answers "nothing" without errors.
TEST_F(QueriesTest, EmptyDatabase) {
    auto connection = connect();
    // With no run stored, the latest-results read succeeds with an empty optional rather than
    // failing; the list is empty and the count is 0.
    auto latest = query_latest_results(connection, 20, 0);
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_FALSE(latest->has_value());
    auto runs = query_evaluations(connection, 20, 0);
    ASSERT_TRUE(runs) << runs.error();
    EXPECT_TRUE(runs->empty());
    auto count = query_evaluation_count(connection);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 0);
}

TEST_F(QueriesTest, LatestRunIsTheNewestByCreationTime) {
    // Run 2 holds the only hit, but run 1 has the later created_at. So the latest run is 1 with
    // zero hits and an empty page, and hits of an older run never leak into it.
    add_run(1, "2025-01-15 10:00:00");
    add_run(2, "2024-12-31 23:59:59");
    add_hits(2, {{1, "scoreG"}});
    auto connection = connect();

    auto latest = query_latest_results(connection, 20, 0);
    ASSERT_TRUE(latest) << latest.error();
    ASSERT_TRUE(latest->has_value());
    // LatestResults is compared whole: the run's created_at, its total hit count and the page of
    // hits.
    const LatestResults expected{"2025-01-15 10:00:00", 0, {}};
    EXPECT_EQ(**latest, expected);

    auto count = query_evaluation_count(connection);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 2);
}

// Pages of a run with 25 hits of both sources, positions 0..24 stored out of order; plus hits of
// another run that must never show.
TEST_F(QueriesTest, PagesFollowSqliteLimitAndOffsetRules) {
    add_run(1, "2025-01-15 10:00:00");
    add_run(2, "2025-01-14 10:00:00");
    std::vector<std::pair<int, const char*>> hits;
    // (i*7)%25 visits each position 0..24 exactly once, since 7 and 25 share no factor, in the
    // order 0, 7, 14, 21, 3 and so on. i%3==0 marks scoreC. Example: position 1 comes from i=18
    // (126%25=1), a multiple of 3, so it is scoreC.
    for (int i = 0; i < 25; ++i) hits.push_back({(i * 7) % 25, i % 3 == 0 ? "scoreC" : "scoreG"});
    add_hits(1, hits);
    // The older run 2 reuses positions 0 and 21, so any leak of its hits would show as a duplicate
    // position in run 1's pages.
    add_hits(2, {{0, "scoreG"}, {21, "scoreG"}});

    const struct {
        std::int64_t limit, offset;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {10, 20, {20, 21, 22, 23, 24}},
        {3, 0, {0, 1, 2}},
        {20, 25, {}},            // past the last hit
        {-1, 22, {22, 23, 24}},  // a negative limit means no limit
        {2, -5, {0, 1}},         // a negative offset counts as 0
        {0, 0, {}},
    };
    auto connection = connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " offset " << c.offset);
        auto latest = query_latest_results(connection, c.limit, c.offset);
        ASSERT_TRUE(latest) << latest.error();
        ASSERT_TRUE(latest->has_value());
        // total_results stays 25 in every case because it counts all of the run's hits, not the
        // rows of the page.
        EXPECT_EQ((*latest)->total_results, 25);
        EXPECT_EQ(positions((*latest)->scores), c.expected);

        // Run 1 is also the latest run, so the by-id read must page exactly as the latest-run read
        // does.
        auto one = query_evaluation_and_results(connection, 1, c.limit, c.offset);
        ASSERT_TRUE(one) << one.error();
        EXPECT_EQ(one->total_results, 25);
        EXPECT_EQ(positions(one->scores), c.expected);
    }

    auto page = query_evaluation_and_results(connection, 1, 3, 0);
    ASSERT_TRUE(page);
    std::string sources;
    for (const auto& row : page->scores) sources += row.source + ",";
    EXPECT_EQ(sources, "scoreC,scoreC,scoreG,");  // positions 0 (i=0), 1 (i=18), 2 (i=11)
}

// Rows of equal position keep the order in which the statement returned them.
TEST_F(QueriesTest, EqualPositionsKeepTheStatementsOrder) {
    add_run(1, "2025-01-15 10:00:00");
    // Positions 5 and 2 repeat with mixed sources and out of id order. The expected ids are taken
    // from SQLite with the same ORDER BY instead of being written out, because ties in position
    // have no order of their own.
    add_hits(1, {{5, "scoreG"}, {2, "scoreC"}, {5, "scoreC"}, {2, "scoreG"}, {5, "scoreG"}});
    auto db = raw();
    const auto statement_order = db.text(
        "SELECT group_concat(id) FROM (SELECT id FROM results WHERE evaluation_id = 1 "
        "ORDER BY position ASC)");

    auto connection = connect();
    // A limit of -1 reads the whole run, so all five rows are compared.
    auto latest = query_latest_results(connection, -1, 0);
    ASSERT_TRUE(latest) << latest.error();
    std::string ids;
    for (const auto& row : (*latest)->scores)
        ids += (ids.empty() ? "" : ",") + std::to_string(row.id);
    EXPECT_EQ(ids, statement_order);
    EXPECT_EQ(positions((*latest)->scores), (std::vector<std::int64_t>{2, 2, 5, 5, 5}));
}

TEST_F(QueriesTest, RunListIsNewestFirstWithInputCutToEightCharacters) {
    add_run(1, "2025-01-15 10:00:00", "GGA");
    add_run(2, "2025-01-16 10:00:00", "GGGGAGGGGAGGGGAGGGGA");
    add_run(3, "2025-01-14 10:00:00", "");
    // Run 3 has an empty input. Run 4's input is 18 bytes made of nine repeats of one two-byte
    // sequence, and the list returns eight repeats (16 bytes), so the cut counts characters rather
    // than bytes.
    add_run(4, "2025-01-13 10:00:00",
            "\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E");
    auto connection = connect();

    auto runs = query_evaluations(connection, 10, 0);
    ASSERT_TRUE(runs) << runs.error();
    const std::vector<EvaluationSummary> expected = {
        {2, "2025-01-16 10:00:00", "GGGGAGGG"},
        {1, "2025-01-15 10:00:00", "GGA"},
        {3, "2025-01-14 10:00:00", ""},
        {4, "2025-01-13 10:00:00",
         "\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E\xC4\x9E"},
    };
    // The order is newest created_at first, independent of id: 2, 1, 3, 4.
    EXPECT_EQ(*runs, expected);

    // Limit 2 with offset 2 skips the two newest runs and returns the other two. Offset 10 is past
    // all four runs and gives an empty list, not an error.
    auto second_page = query_evaluations(connection, 2, 2);
    ASSERT_TRUE(second_page);
    EXPECT_EQ(*second_page, std::vector<EvaluationSummary>(expected.begin() + 2, expected.end()));
    auto beyond = query_evaluations(connection, 2, 10);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->empty());
}

// Runs stored within the same second: the later run (higher id) counts as the newer one, both for
// the latest run and for the order of the run list across page boundaries.
TEST_F(QueriesTest, RunsOfTheSameSecondAreOrderedById) {
    add_run(1, "2025-01-15 10:00:00", "A");
    add_run(2, "2025-01-15 10:00:00", "B");
    add_run(3, "2025-01-15 10:00:00", "C");
    add_run(4, "2025-01-14 10:00:00", "D");
    // Runs 1 to 3 share one second and run 4 is a day older. Only runs 2 and 3 have hits, so the
    // page shows which run was chosen as the latest.
    add_hits(2, {{1, "scoreG"}, {2, "scoreG"}});
    add_hits(3, {{7, "scoreC"}});
    auto connection = connect();

    auto latest = query_latest_results(connection, 20, 0);
    ASSERT_TRUE(latest) << latest.error();
    ASSERT_TRUE(latest->has_value());
    // Run 3 wins the tie, so the page holds its single hit rather than run 2's two hits.
    EXPECT_EQ((*latest)->total_results, 1);
    ASSERT_EQ((*latest)->scores.size(), 1u);
    EXPECT_EQ((*latest)->scores[0].evaluation_id, std::optional<std::int64_t>(3));

    std::vector<std::int64_t> ids;
    // One run per page makes each step a separate statement, so the id tie-break must hold across
    // pages: 3, 2, 1 by id, then the older run 4.
    for (int page = 0; page < 4; ++page) {
        auto runs = query_evaluations(connection, 1, page);
        ASSERT_TRUE(runs) << runs.error();
        ASSERT_EQ(runs->size(), 1u);
        ids.push_back((*runs)[0].id);
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1, 4}));
}

TEST_F(QueriesTest, OneRunReadsTheStoredSettings) {
    SearchSettings settings{.window_range = 10,
                            .minimal_score = 0.25,
                            .maximal_score = 2.0,
                            .window_shift = 2,
                            .angle = 30.5,
                            .min_position = 4,
                            .max_position = 9000};
    const std::string input = "GGGGCCCC";
    // The first run stores the file path and both position bounds. Bounds are reset before the
    // second insert, and no file is passed, so that run stores NULL for all three.
    auto id = insert_evaluation(connect(), settings, input, data_dir() / "x.fa");
    ASSERT_TRUE(id) << id.error();
    settings.min_position.reset();
    settings.max_position.reset();
    auto bare = insert_evaluation(connect(), settings, input, std::nullopt);
    ASSERT_TRUE(bare) << bare.error();
    // The hit passed in the first list reads back with source scoreG, is_palindrome true and id 1,
    // as the first hit in the table.
    ASSERT_TRUE(save_results({HitRecord{1.5, 3, "GGGGAGGGGA", true}}, {}, *id, app()));

    auto connection = connect();
    auto run = query_evaluation_and_results(connection, *id, 20, 0);
    ASSERT_TRUE(run) << run.error();
    const Evaluation expected{
        *id, "GGGGCCCC", 10.0, 30.5, 3.0, 2.0, 0.25, 2.0, (data_dir() / "x.fa").string(),
        4u,  9000u};
    EXPECT_EQ(run->evaluation, expected);
    EXPECT_EQ(run->total_results, 1);
    const std::vector<ResultRow> rows = {{1, *id, 3, "GGGGAGGGGA", 1.5, true, "scoreG"}};
    EXPECT_EQ(run->scores, rows);

    auto without = query_evaluation_and_results(connection, *bare, 20, 0);
    ASSERT_TRUE(without) << without.error();
    EXPECT_FALSE(without->evaluation.file.has_value());
    EXPECT_FALSE(without->evaluation.min_position.has_value());
    EXPECT_FALSE(without->evaluation.max_position.has_value());
    EXPECT_EQ(without->total_results, 0);
    EXPECT_TRUE(without->scores.empty());

    // An unknown id is an error, not an empty result. The step prefix is followed by the text for
    // a query that returned no rows.
    auto missing = query_evaluation_and_results(connection, 99, 20, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to fetch evaluation: Query returned no rows");
}

// Values the declared column types would never produce, arranged in tables without types so
// each value keeps its storage class. Groups: accepted conversions, then refusals.
TEST_F(StoreTest, ColumnValuesAreConvertedOrRefused) {
    std::filesystem::create_directories(data_dir());
    auto db = raw();
    // Without declared types there is no column affinity, so '30' stays TEXT and 1.0 stays REAL
    // instead of being converted on insert.
    db.exec(
        "CREATE TABLE evaluations (id, angle, created_at, file, input_string, maximal_score, "
        "minimal_score, radius, window_range, window_shift, min_position, max_position)");
    db.exec(
        "CREATE TABLE results (id, evaluation_id, score, position, sequence, is_palindrome, "
        "source)");

    // The good run has no min_position and a max_position of 0, and the good hit has is_palindrome
    // 7; all of these must read as accepted values.
    const char* const good_run =
        "(1, 30, '2025-01-15 10:00:00', NULL, 'GG', 2, 0, 3, 10, 2, NULL, 0)";
    const char* const good_hit = "(1, 1, 2, 3, 'GGGA', 7, 'scoreG')";
    // Indices are those of each read's own select list, not the table's columns: angle is at 3 in
    // the one-run read. The latest read fails only on the run's id and created_at (indices 0 and
    // 1), so faults in other run columns fail only the one-run read. A null created_at fails only
    // the latest read, and every hit fault fails both reads.
    const struct {
        const char* name;
        std::string run;            // values of the one evaluations row
        std::string hit;            // values of the one results row
        std::string one_run_error;  // query_evaluation_and_results
        std::string latest_error;   // query_latest_results
    } cases[] = {
        // Accepted: INTEGER into a floating-point field, any non-zero INTEGER as true, NULL as
        // absent, 0 as an unsigned value.
        {"accepted", good_run, good_hit, "", ""},
        {"text in a float field",
         "(1, '30', '2025-01-15 10:00:00', NULL, 'GG', 2, 0, 3, 10, 2, NULL, NULL)", good_hit,
         "Failed to fetch evaluation: Invalid column type Text at index: 3, name: angle", ""},
        {"integer in a text field",
         "(1, 30, '2025-01-15 10:00:00', 5, 'GG', 2, 0, 3, 10, 2, NULL, NULL)", good_hit,
         "Failed to fetch evaluation: Invalid column type Integer at index: 8, name: file", ""},
        {"negative unsigned",
         "(1, 30, '2025-01-15 10:00:00', NULL, 'GG', 2, 0, 3, 10, 2, -5, NULL)", good_hit,
         "Failed to fetch evaluation: Integer -5 out of range at index 9", ""},
        {"real id", "(1.0, 30, '2025-01-15 10:00:00', NULL, 'GG', 2, 0, 3, 10, 2, NULL, NULL)",
         good_hit, "Failed to fetch evaluation: Invalid column type Real at index: 0, name: id",
         "Failed to retrieve evaluation: Invalid column type Real at index: 0, name: id"},
        {"null created_at", "(1, 30, NULL, NULL, 'GG', 2, 0, 3, 10, 2, NULL, NULL)", good_hit, "",
         "Failed to retrieve evaluation: Invalid column type Null at index: 1, name: created_at"},
        {"real position", good_run, "(1, 1, 2, 3.5, 'GGGA', 1, 'scoreG')",
         "Failed to collect results: Invalid column type Real at index: 3, name: position",
         "Failed to collect results: Invalid column type Real at index: 3, name: position"},
        {"text score", good_run, "(1, 1, '2', 3, 'GGGA', 1, 'scoreG')",
         "Failed to collect results: Invalid column type Text at index: 2, name: score",
         "Failed to collect results: Invalid column type Text at index: 2, name: score"},
        {"real boolean", good_run, "(1, 1, 2, 3, 'GGGA', 1.0, 'scoreG')",
         "Failed to collect results: Invalid column type Real at index: 5, name: is_palindrome",
         "Failed to collect results: Invalid column type Real at index: 5, name: is_palindrome"},
        {"blob sequence", good_run, "(1, 1, 2, 3, x'47', 1, 'scoreG')",
         "Failed to collect results: Invalid column type Blob at index: 4, name: sequence",
         "Failed to collect results: Invalid column type Blob at index: 4, name: sequence"},
        {"null source", good_run, "(1, 1, 2, 3, 'GGGA', 1, NULL)",
         "Failed to collect results: Invalid column type Null at index: 6, name: source",
         "Failed to collect results: Invalid column type Null at index: 6, name: source"},
        {"text that is not UTF-8", good_run, "(1, 1, 2, 3, CAST(x'47FF' AS TEXT), 1, 'scoreG')",
         "Failed to collect results: Invalid UTF-8 text at index: 4, name: sequence",
         "Failed to collect results: Invalid UTF-8 text at index: 4, name: sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are emptied each round so that exactly one run and one hit are read.
        db.exec("DELETE FROM evaluations; DELETE FROM results;");
        db.exec("INSERT INTO evaluations VALUES " + c.run);
        db.exec("INSERT INTO results VALUES " + c.hit);
        auto connection = connect();

        auto one = query_evaluation_and_results(connection, 1, 20, 0);
        if (c.one_run_error.empty()) {
            ASSERT_TRUE(one) << one.error();
        } else {
            ASSERT_FALSE(one);
            EXPECT_EQ(one.error(), c.one_run_error);
        }
        auto latest = query_latest_results(connection, 20, 0);
        if (c.latest_error.empty()) {
            ASSERT_TRUE(latest) << latest.error();
        } else {
            ASSERT_FALSE(latest);
            EXPECT_EQ(latest.error(), c.latest_error);
        }
    }

    // The accepted values, as read.
    db.exec("DELETE FROM evaluations; DELETE FROM results;");
    db.exec(std::string("INSERT INTO evaluations VALUES ") + good_run);
    db.exec(std::string("INSERT INTO results VALUES ") + good_hit);
    auto connection = connect();
    auto one = query_evaluation_and_results(connection, 1, 20, 0);
    ASSERT_TRUE(one) << one.error();
    // Integers come back as doubles in the floating-point fields, max_position 0 as an unsigned 0
    // and a missing min_position as nullopt.
    EXPECT_EQ(one->evaluation, (Evaluation{1, "GG", 10.0, 30.0, 3.0, 2.0, 0.0, 2.0, std::nullopt,
                                           std::nullopt, 0u}));
    EXPECT_EQ(one->scores, (std::vector<ResultRow>{{1, 1, 3, "GGGA", 2.0, true, "scoreG"}}));

    // The run list reads created_at as text at index 1 of its select. An INTEGER there fails the
    // whole list under the collect-results prefix.
    db.exec("UPDATE evaluations SET created_at = 20250115");
    auto runs = query_evaluations(connection, 20, 0);
    ASSERT_FALSE(runs);
    EXPECT_EQ(
        runs.error(),
        "Failed to collect results: Invalid column type Integer at index: 1, name: created_at");
}

// Each read names the step that failed. Missing tables fail the statements' preparation; a view
// whose rows raise an error at run time fails the steps that read them.
TEST_F(StoreTest, ReadErrorsNameTheFailedStep) {
    std::filesystem::create_directories(data_dir());
    auto db = raw();
    auto connection = connect();
    // Each lambda reduces a read to "ok" or its error text, so the message of each step can be
    // compared directly.
    auto latest_error = [&](std::int64_t limit) {
        auto r = query_latest_results(connection, limit, 0);
        return r ? std::string("ok") : r.error();
    };
    auto one_error = [&](std::int64_t limit) {
        auto r = query_evaluation_and_results(connection, 1, limit, 0);
        return r ? std::string("ok") : r.error();
    };
    auto list_error = [&] {
        auto r = query_evaluations(connection, 20, 0);
        return r ? std::string("ok") : r.error();
    };
    auto count_error = [&] {
        auto r = query_evaluation_count(connection);
        return r ? std::string("ok") : r.error();
    };

    // No tables at all.
    EXPECT_EQ(latest_error(20), "Failed to prepare evaluation query: no such table: evaluations");
    // With no tables, each read fails at its first prepare. The latest and one-run reads share the
    // prefix of the run statement.
    EXPECT_EQ(one_error(20), "Failed to prepare evaluation query: no such table: evaluations");
    EXPECT_EQ(list_error(), "Failed to prepare query: no such table: evaluations");
    EXPECT_EQ(count_error(), "Failed to prepare count query: no such table: evaluations");

    // Runs but no hit table.
    db.exec(std::string(sql::create_evaluations));
    // Run 1 now exists, so both reads get past the run statement and fail while preparing the hit
    // statement.
    db.exec(std::string(insert_run_sql) +
            "(1, 30, '2025-01-15 10:00:00', NULL, 'GG', 2, 0, 3, 10, 2, NULL, NULL)");
    EXPECT_EQ(latest_error(20), "Failed to prepare results query: no such table: results");
    EXPECT_EQ(one_error(20), "Failed to prepare results query: no such table: results");

    // Hits whose reading overflows: the page fails, the count fails (and takes precedence), and
    // with an empty page only the count fails.
    db.exec("CREATE TABLE hits (id INTEGER PRIMARY KEY, evaluation_id, bad)");
    // abs of the smallest 64-bit integer raises an integer overflow in SQLite. Any statement that
    // evaluates this view's WHERE therefore fails while stepping, not while preparing.
    db.exec("INSERT INTO hits VALUES (1, 1, -9223372036854775808)");
    db.exec(
        "CREATE VIEW results AS SELECT id, evaluation_id, 1.5 AS score, 0 AS position, 'GGGG' AS "
        "sequence, 0 AS is_palindrome, 'scoreG' AS source FROM hits WHERE abs(bad) >= 0");
    EXPECT_EQ(latest_error(20), "Failed to count results: integer overflow");
    // Even a limit of 0 fails, because the count still scans the run's hits whatever the page
    // size.
    EXPECT_EQ(one_error(0), "Failed to count results: integer overflow");

    // A page that fails while its count succeeds.
    db.exec("DROP VIEW results");
    // Here no WHERE touches bad, so counting succeeds. Only reading the sequence column, which
    // computes abs(bad), overflows.
    db.exec(
        "CREATE VIEW results AS SELECT id, evaluation_id, 1.5 AS score, 0 AS position, "
        "CAST(abs(bad) AS TEXT) AS sequence, 0 AS is_palindrome, 'scoreG' AS source FROM hits");
    EXPECT_EQ(latest_error(20), "Failed to collect results: integer overflow");

    // Runs whose reading overflows.
    db.exec("ALTER TABLE evaluations RENAME TO runs");
    db.exec("ALTER TABLE runs ADD COLUMN bad INTEGER DEFAULT -9223372036854775808");
    // The runs now sit behind a view that overflows on every row read, so every run reader fails
    // at its step before any hit statement runs.
    db.exec("CREATE VIEW evaluations AS SELECT * FROM runs WHERE abs(bad) >= 0");
    EXPECT_EQ(latest_error(20), "Failed to retrieve evaluation: integer overflow");
    EXPECT_EQ(one_error(20), "Failed to fetch evaluation: integer overflow");
    EXPECT_EQ(list_error(), "Failed to collect results: integer overflow");
    // A count that fails while stepping has its own prefix, distinct from the failure to prepare
    // seen earlier.
    EXPECT_EQ(count_error(), "Failed to fetch evaluations count: integer overflow");
}

// Another connection holds an exclusive lock past the busy timeout (5 s): the read fails with
// SQLite's busy text and the connection stays usable.
TEST_F(QueriesTest, LockedDatabaseFailsTheRead) {
    auto connection = connect();
    auto other = raw();
    other.exec("BEGIN EXCLUSIVE");
    // The exclusive lock blocks even reading. A fresh connection must read the schema to prepare,
    // so after the busy timeout the count fails at its prepare step.
    auto count = query_evaluation_count(connection);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(), "Failed to prepare count query: database is locked");
    other.exec("ROLLBACK");
    // After the rollback the same connection reads again and gets 0, so a failed read does not
    // leave it unusable.
    auto again = query_evaluation_count(connection);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 0);
}

}  // namespace
}  // namespace morvat
