/*
 * Tests the four fetch commands against an empty store, a store filled with chosen edge values,
 * and stores whose reads or opening fail. Answers are compared as exact JSON texts, so key order,
 * number formatting and nulls are all fixed. After every call the test counts the process's open
 * descriptors on the database file and expects none, so each command must close its connection
 * whether it succeeds or fails.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace morvat::test {
namespace {

TEST(FetchCommands, AnswerAnEmptyStore) {
    StartedApp app;
    struct Case {
        const char* command;
        const char* args;
        bool ok;
        const char* answer;
    };
    // On an empty store the latest results answer null and the count answers 0, while the history
    // of a run that does not exist is refused with the database's no-rows text.
    const Case cases[] = {
        {"fetch_latest_results", R"({"limit":20,"offset":0})", true, "null"},
        {"fetch_evaluations", R"({"limit":20,"offset":0})", true, "[]"},
        {"fetch_count_of_evaluations", "{}", true, "0"},
        {"fetch_evaluation_and_results_history", R"({"evaluationId":1,"limit":20,"offset":0})",
         false, R"("Failed to fetch evaluation: Query returned no rows")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto run = app.call(c.command, c.args);
        ASSERT_TRUE(run.answer.has_value());
        EXPECT_EQ(run.answer->ok, c.ok);
        EXPECT_EQ(run.answer->json, c.answer);
        // No descriptor may remain on the database file after a call, on success or on failure.
        EXPECT_EQ(open_descriptors_of(app.data_dir() / "morvat.db"), 0);
    }
}

// Exact answer texts: key order, whole floats with ".0", exponents, null for absent values.
TEST(FetchCommands, AnswerAFilledStoreWithExactJson) {
    StartedApp app;
    {
        auto db = app.raw();
        // Three runs with edge values: a NULL file, a path containing a double quote, non-ASCII
        // text, 1e16, a negative score, NULL positions and an empty input.
        db.exec(
            "INSERT INTO evaluations (id, angle, file, input_string, maximal_score, minimal_score, "
            "radius, "
            "window_range, window_shift, min_position, max_position, created_at) VALUES "
            "(1, 30, NULL, 'GGGACGTACGTT', 2, 0, 3, 10, 2, NULL, 50, '2026-01-02 03:04:05'), "
            "(2, 22.5, '/data/s\"q.fa', 'AC\u00e9', 1e16, -0.5, 3, 25, 1, 0, NULL, '2026-01-03 "
            "00:00:00'), "
            "(3, 30, NULL, '', 2, 0, 3, 10, 2, NULL, NULL, '2025-12-31 23:59:59')");
        db.exec(
            "INSERT INTO results (id, evaluation_id, score, position, sequence, is_palindrome, "
            "source) VALUES "
            "(1, 1, 1.5, 12, 'GGGA', 1, 'scoreG'), (2, 1, -0.75, 3, 'CCCT', 0, 'scoreC'), "
            "(3, 2, 1e16, 0, 'AC', 0, 'scoreG'), (4, 2, 2, 1, 'C\u00e9', 1, 'scoreG')");
    }

    // Whole-number settings print with ".0" because they are floats, while max_position prints as
    // an integer; null stands for each absent value.
    const std::string run1 =
        R"({"id":1,"input_string":"GGGACGTACGTT","window_range":10.0,"angle":30.0,"radius":3.0,)"
        R"("window_shift":2.0,"minimal_score":0.0,"maximal_score":2.0,"file":null,"min_position":null,"max_position":50})";
    // Hits are ordered by position rather than id: id 2 at position 3 comes before id 1 at
    // position 12.
    const std::string run1_hits =
        R"([{"id":2,"evaluation_id":1,"position":3,"sequence":"CCCT","score":-0.75,"is_palindrome":false,"source":"scoreC"},)"
        R"({"id":1,"evaluation_id":1,"position":12,"sequence":"GGGA","score":1.5,"is_palindrome":true,"source":"scoreG"}])";
    const std::string run2_hits =
        R"([{"id":3,"evaluation_id":2,"position":0,"sequence":"AC","score":1e16,"is_palindrome":false,"source":"scoreG"},)"
        R"({"id":4,"evaluation_id":2,"position":1,"sequence":"Cé","score":2.0,"is_palindrome":true,"source":"scoreG"}])";

    struct Case {
        const char* command;
        const char* args;
        std::string answer;
    };
    // The latest run is chosen by created_at: run 3 has the highest id but an older date, so run 2
    // is answered. total_results counts all of a run's hits whatever limit and offset are, and
    // limit 0 gives an empty scores list. fetch_evaluations lists the newest first and cuts run
    // 1's input text to 8 characters; an offset of 3 is past the end, so it gives [].
    const Case cases[] = {
        {"fetch_latest_results", R"({"limit":20,"offset":0})",
         R"({"created_at":"2026-01-03 00:00:00","total_results":2,"evaluation":null,"scores":)" +
             run2_hits + "}"},
        {"fetch_latest_results", R"({"limit":1,"offset":1})",
         R"({"created_at":"2026-01-03 00:00:00","total_results":2,"evaluation":null,"scores":[)" +
             run2_hits.substr(run2_hits.find(",{") + 1) + "}"},
        {"fetch_evaluation_and_results_history", R"({"evaluationId":1,"limit":20,"offset":0})",
         R"({"created_at":null,"total_results":2,"evaluation":)" + run1 + R"(,"scores":)" +
             run1_hits + "}"},
        {"fetch_evaluation_and_results_history", R"({"evaluationId":2,"limit":0,"offset":0})",
         R"({"created_at":null,"total_results":2,"evaluation":{"id":2,"input_string":"ACé","window_range":25.0,)"
         R"("angle":22.5,"radius":3.0,"window_shift":1.0,"minimal_score":-0.5,"maximal_score":1e16,)"
         R"("file":"/data/s\"q.fa","min_position":0,"max_position":null},"scores":[]})"},
        {"fetch_evaluation_and_results_history", R"({"evaluationId":3,"limit":20,"offset":0})",
         R"({"created_at":null,"total_results":0,"evaluation":{"id":3,"input_string":"","window_range":10.0,)"
         R"("angle":30.0,"radius":3.0,"window_shift":2.0,"minimal_score":0.0,"maximal_score":2.0,"file":null,)"
         R"("min_position":null,"max_position":null},"scores":[]})"},
        {"fetch_evaluations", R"({"limit":20,"offset":0})",
         R"([{"id":2,"created_at":"2026-01-03 00:00:00","input_string":"ACé"},)"
         R"({"id":1,"created_at":"2026-01-02 03:04:05","input_string":"GGGACGTA"},)"
         R"({"id":3,"created_at":"2025-12-31 23:59:59","input_string":""}])"},
        {"fetch_evaluations", R"({"limit":20,"offset":3})", "[]"},
        {"fetch_count_of_evaluations", "{}", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        const auto run = app.call(c.command, c.args);
        ASSERT_TRUE(run.answer.has_value());
        EXPECT_TRUE(run.answer->ok) << run.answer->json;
        EXPECT_EQ(run.answer->json, c.answer);
        EXPECT_EQ(open_descriptors_of(app.data_dir() / "morvat.db"), 0);
    }
}

// A read the database refuses is answered with the read's error text; the application goes on.
TEST(FetchCommands, AnswerAFailedReadWithItsErrorText) {
    StartedApp app;
    // A blob stored in a text column makes the next read of that column fail.
    app.raw().exec(
        "INSERT INTO evaluations (angle, input_string, maximal_score, minimal_score, radius, "
        "window_range, window_shift) VALUES (30, X'00', 2, 0, 3, 10, 2)");
    const auto run = app.call("fetch_evaluations", R"({"limit":20,"offset":0})");
    ASSERT_TRUE(run.answer.has_value());
    EXPECT_FALSE(run.answer->ok);
    EXPECT_EQ(
        run.answer->json,
        R"("Failed to collect results: Invalid column type Blob at index: 2, name: input_string")");

    // A data folder whose database cannot be opened.
    std::filesystem::remove_all(app.data_dir());
    const auto missing = app.call("fetch_count_of_evaluations", "{}");
    ASSERT_TRUE(missing.answer.has_value());
    EXPECT_FALSE(missing.answer->ok);
    EXPECT_EQ(missing.answer->json, R"("Failed to open database: unable to open database file")");
}

}  // namespace
}  // namespace morvat::test
