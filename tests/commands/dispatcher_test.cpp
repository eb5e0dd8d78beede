/*
 * Tests how command names and argument texts become answers, using a started application from the
 * fixture. An unknown name gives no answer and is left to the shell. A bad argument is refused
 * with an exact message before any command body runs. Accepted integers reach the body without
 * further range checks. prepare_command, which reads the request from a TextSource in pieces, must
 * give the same refusals, answers, events and stored rows as dispatch_command given the whole
 * text.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace morvat::test {
namespace {

// The request text in pieces of `piece` bytes, as a request body arrives.
class PieceSource final : public TextSource {
public:
    PieceSource(std::string text, std::size_t piece) : m_text(std::move(text)), m_piece(piece) {}
    // Appends to out rather than replacing it, and returns false only once every byte has been
    // handed out; the last piece may be shorter. For example, 5 bytes in pieces of 2 come as 2, 2
    // and 1, and the fourth call returns false.
    bool read(std::string& out) override {
        if (m_at == m_text.size()) return false;
        const std::size_t n = std::min(m_piece, m_text.size() - m_at);
        out.append(m_text, m_at, n);
        m_at += n;
        return true;
    }

private:
    std::string m_text;
    std::size_t m_piece;
    // Offset of the next byte to hand out; reaching m_text.size() ends the source.
    std::size_t m_at = 0;
};

TEST(DispatchCommand, LeavesUnknownNamesToTheShell) {
    StartedApp app;
    // Names that differ by case, by a trailing space, by a suffix or by one missing letter are all
    // unknown, so a name must match exactly.
    for (const char* name :
         {"fetch_Evaluations", "morvat_search2", "morvat_searc", "FETCH_EVALUATIONS", "",
          "fetch_count_of_evaluation", "plugin:event|listen", "fetch_latest_results "}) {
        // Having no answer at all, rather than a failed one, is how a name is left to the shell.
        EXPECT_FALSE(app.call(name, "{}").answer.has_value()) << name;
    }
    // The five names of the application are all handled.
    for (const char* name :
         {"morvat_search", "fetch_latest_results", "fetch_evaluations",
          "fetch_evaluation_and_results_history", "fetch_count_of_evaluations"}) {
        // An empty object is enough for each known name to produce an answer, whether a result or
        // a refusal.
        EXPECT_TRUE(app.call(name, "{}").answer.has_value()) << name;
    }
}

// Integer arguments: the first bad one (in extraction order) is answered before the body runs.
TEST(DispatchCommand, RefusesBadIntegerArguments) {
    StartedApp app;
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    // The expected texts show the rules. limit is read before offset, and only the first bad key
    // is reported. A syntax error such as the trailing comma is charged to the first key read. An
    // exponent such as 2e1 counts as a floating point number, not an integer. One past either end
    // of the i64 range is an invalid value rather than an invalid type. A misspelled evaluation_id
    // is reported as a missing evaluationId even though limit is also bad.
    const Case cases[] = {
        {"fetch_evaluations", "{}",
         "invalid args `limit` for command `fetch_evaluations`: command fetch_evaluations missing "
         "required key limit"},
        {"fetch_evaluations", R"({"limit":20})",
         "invalid args `offset` for command `fetch_evaluations`: command fetch_evaluations missing "
         "required key offset"},
        {"fetch_latest_results", R"({"limit":null,"offset":0})",
         "invalid args `limit` for command `fetch_latest_results`: invalid type: null, expected "
         "i64"},
        {"fetch_latest_results", R"({"limit":"20","offset":0})",
         "invalid args `limit` for command `fetch_latest_results`: invalid type: string \"20\", "
         "expected i64"},
        {"fetch_latest_results", R"({"limit":20.0,"offset":0})",
         "invalid args `limit` for command `fetch_latest_results`: invalid type: floating point "
         "`20.0`, expected i64"},
        {"fetch_latest_results", R"({"limit":2e1,"offset":0})",
         "invalid args `limit` for command `fetch_latest_results`: invalid type: floating point "
         "`20.0`, expected i64"},
        {"fetch_latest_results", R"({"limit":9223372036854775808,"offset":0})",
         "invalid args `limit` for command `fetch_latest_results`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        {"fetch_latest_results", R"({"limit":20,"offset":-9223372036854775809})",
         "invalid args `offset` for command `fetch_latest_results`: invalid value: integer "
         "`-9223372036854775809`, expected i64"},
        {"fetch_latest_results", R"({"limit":[20],"offset":{}})",
         "invalid args `limit` for command `fetch_latest_results`: invalid type: sequence, "
         "expected i64"},
        {"fetch_latest_results", R"({"limit":20,"offset":0,})",
         "invalid args `limit` for command `fetch_latest_results`: trailing comma at line 1 column "
         "24"},
        {"fetch_evaluation_and_results_history", R"({"evaluationId":null,"limit":20,"offset":0})",
         "invalid args `evaluationId` for command `fetch_evaluation_and_results_history`: invalid "
         "type: null, expected i64"},
        {"fetch_evaluation_and_results_history", R"({"evaluation_id":1,"limit":"x"})",
         "invalid args `evaluationId` for command `fetch_evaluation_and_results_history`: command "
         "fetch_evaluation_and_results_history missing required key evaluationId"},
        {"morvat_search", R"({"payload":{}})",
         "invalid args `payload` for command `morvat_search`: missing field `angle`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        const auto run = app.call(c.command, c.args);
        ASSERT_TRUE(run.answer.has_value());
        // A refusal still has an answer: ok is false and the json field holds the message as a
        // JSON string literal.
        EXPECT_FALSE(run.answer->ok);
        EXPECT_EQ(run.answer->json, json_string(c.error));
        // Read as it arrives, the text is refused the same way, before anything runs.
        PieceSource source(c.args, 2);
        const auto prepared = prepare_command(c.command, source);
        ASSERT_TRUE(prepared.has_value());
        EXPECT_EQ(prepared->answer, run.answer);
    }
    // None of the refused calls produced an event, which shows each refusal came before any body
    // ran.
    EXPECT_TRUE(app.m_app.events().empty());
}

TEST(DispatchCommand, HandsAcceptedIntegersToTheBodyUnchecked) {
    StartedApp app;
    // One stored run gives the fetches something to return; in a fresh store it gets id 1.
    app.raw().exec(
        "INSERT INTO evaluations (angle, input_string, maximal_score, minimal_score, radius, "
        "window_range, window_shift, created_at) VALUES (30, 'ACGT', 2, 0, 3, 10, 2, '2026-01-01 "
        "00:00:00')");
    struct Case {
        const char* command;
        const char* args;
        const char* answer;
    };
    // limit given twice answers the same as limit 0. Spaces around tokens and the unknown
    // appHandle key are accepted. The count reads no arguments, so even a text that is not JSON is
    // accepted.
    const Case cases[] = {
        // A negative limit means "no limit" to the database.
        {"fetch_evaluations", R"({"limit":-1,"offset":0})",
         R"([{"id":1,"created_at":"2026-01-01 00:00:00","input_string":"ACGT"}])"},
        {"fetch_evaluations", R"({"offset":-9223372036854775808,"limit":1,"limit":0})", "[]"},
        {"fetch_evaluations", R"( { "limit" : 5 , "offset" : 1 , "appHandle" : "ignored" } )",
         "[]"},
        {"fetch_count_of_evaluations", "not even JSON", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto run = app.call(c.command, c.args);
        ASSERT_TRUE(run.answer.has_value());
        EXPECT_TRUE(run.answer->ok);
        EXPECT_EQ(run.answer->json, c.answer);
    }
}

TEST(PrepareCommand, AStreamedSearchAnswersAndStoresWhatTheWholeTextDoes) {
    std::string file = ">test\n";
    // Forty copies of the same line give a sequence long enough for many 25-wide windows.
    for (int i = 0; i < 40; ++i) file += "GGGTTAGGGTTAGGGTTAGGGCCCTAACCCTAACCCTAACCC\n";
    std::string numbers;
    // The file goes into the request as a JSON array of its byte values, separated by commas.
    for (unsigned char c : file) numbers += (numbers.empty() ? "" : ",") + std::to_string(c);
    const std::string request =
        R"({"payload":{"input_string":"","file_id":"t.fa","file":[)" + numbers +
        R"(],"window_range":25,"window_shift":1,"minimal_score":1.5,"maximal_score":3,"angle":30}})";
    // Every hit of a run, without the run's id, in a fixed order.
    const std::string hits_of =
        "SELECT group_concat(position || ':' || sequence || ':' || score || ':' || is_palindrome "
        "|| ':' || source, ';') FROM (SELECT * FROM results WHERE evaluation_id = ";

    StartedApp whole;
    const auto expected = whole.call("morvat_search", request);
    ASSERT_TRUE(expected.answer.has_value());
    ASSERT_TRUE(expected.answer->ok) << expected.answer->json;

    StartedApp streamed;
    // Pieces of 61 bytes cut the request, and the byte list inside it, at arbitrary places.
    PieceSource source(request, 61);
    auto prepared = prepare_command("morvat_search", source);
    ASSERT_TRUE(prepared.has_value());
    // No answer yet means the arguments were accepted and only run is left to call.
    ASSERT_FALSE(prepared->answer.has_value());
    // Nothing happens before the run: decoding has no effect of its own.
    EXPECT_TRUE(streamed.m_app.events().empty());
    // Preparing must not touch the store; the run is the first thing to insert an evaluation.
    EXPECT_EQ(streamed.raw().integer("SELECT COUNT(*) FROM evaluations"), 0);
    // The search writes to standard output; it is captured and thrown away so it stays out of the
    // test log.
    testing::internal::CaptureStdout();
    const CommandAnswer answer = prepared->run(streamed.m_app);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, *expected.answer);
    // Both applications must have received the same search-status events in the same order.
    EXPECT_EQ(streamed.event_statuses(), whole.event_statuses());
    const std::string order = " ORDER BY source, position)";
    // Each fresh store gives its only run id 1, so the same query selects the matching run in
    // both.
    const auto rows = streamed.raw().text(hits_of + "1" + order);
    ASSERT_TRUE(rows.has_value());
    // More than 10 separators means more than 11 hits, so the comparison below is not between two
    // empty results.
    EXPECT_GT(std::count(rows->begin(), rows->end(), ';'), 10);
    EXPECT_EQ(rows, whole.raw().text(hits_of + "1" + order));
}

TEST(PrepareCommand, RefusesArgumentsWithTheWholeTextsAnswerAndPreparesEveryCommand) {
    StartedApp app;
    // An empty payload, a file value that is not a byte (256), JSON that stops after a key, and
    // extra text after a complete object.
    for (const std::string args :
         {R"({"payload":{}})", R"({"payload":{"angle":30,"file":[1,256]}})", R"({"payload":)",
          R"({"payload":{"angle":30,"maximal_score":2,"minimal_score":0,"window_range":10,)"
          R"("window_shift":2}} x)"}) {
        SCOPED_TRACE(args);
        const auto whole = app.call("morvat_search", args);
        PieceSource source(args, 3);
        const auto prepared = prepare_command("morvat_search", source);
        ASSERT_TRUE(prepared.has_value());
        ASSERT_TRUE(prepared->answer.has_value());
        // A refused preparation has no run to call.
        EXPECT_FALSE(prepared->run);
        EXPECT_EQ(*prepared->answer, *whole.answer);
    }
    EXPECT_TRUE(app.m_app.events().empty());
    // Only the search's request is worth streaming; every command of the application can be
    // prepared all the same, and an unknown name is left to the shell.
    for (const char* name : {"fetch_evaluations", "fetch_count_of_evaluations", "morvat_searc"}) {
        // Only the search reads its arguments as a stream; the other commands and an unknown name
        // do not.
        EXPECT_FALSE(reads_streamed_arguments(name)) << name;
    }
    EXPECT_TRUE(reads_streamed_arguments("morvat_search"));
    PieceSource count("{}", 1);
    const auto counted = prepare_command("fetch_count_of_evaluations", count);
    ASSERT_TRUE(counted.has_value());
    ASSERT_TRUE(counted->run);
    // A fresh store has no evaluations, so the prepared count answers 0.
    EXPECT_EQ(counted->run(app.m_app), (CommandAnswer{true, "0"}));
    PieceSource unknown("{}", 1);
    // An unknown name cannot be prepared either; it is left to the shell as dispatch_command
    // leaves it.
    EXPECT_FALSE(prepare_command("morvat_searc", unknown).has_value());
}

}  // namespace
}  // namespace morvat::test
