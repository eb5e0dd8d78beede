#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/search.hpp"

namespace morvat::test {
namespace {

// A search request with the page's default settings and the given extra payload fields.
std::string search(
    const std::string& fields,
    const std::string& settings =
        R"("angle":30,"maximal_score":2,"minimal_score":0,"window_range":10,"window_shift":2)") {
    return R"({"payload":{)" + settings + (fields.empty() ? "" : "," + fields) + "}}";
}

std::string bytes_json(const std::string& content) {
    std::string out = "[";
    for (unsigned char c : content) {
        if (out.size() > 1) out += ',';
        out += std::to_string(c);
    }
    return out + "]";
}

// Poly-A windows score as C hits and poly-G ones as G hits, so a run's sources show which text
// was searched.
const std::string poly_a = "AAAAAAAAAAAAAAAAAAAA";
const std::string poly_g = "GGGGGGGGGGGGGGGGGGGG";
const std::string success = R"("Successfully saved")";

// What a search leaves behind, per input combination.
TEST(SearchCommand, RunsEndToEndForEachInputChoice) {
    // "<DATA>" stands for the case's own data folder.
    const std::string fasta = ">chr1 test\n" + poly_g + "\n";
    const std::string stored = "<DATA>/seq.fa";
    const std::string saving_line = "Saving file to \"<DATA>/seq.fa\"\n";
    const std::string neither =
        json_string("Neither input_string nor valid input_object (file) is provided.");

    struct Case {
        const char* name;
        std::string fields;
        bool ok;
        std::string answer;
        std::string out;
        std::vector<std::string> events;
        std::optional<std::string> file_column;  // nullopt: no row at all
        std::string sources;                     // distinct sources of the stored hits
    };
    const std::vector<Case> cases = {
        {"typed text",
         R"("input_string":")" + poly_a + "\"",
         true,
         success,
         "Finished\n",
         {"running", "finished"},
         "NULL",
         "scoreC"},
        {"file with empty typed text",
         R"("input_string":"","file_id":"seq.fa","file":)" + bytes_json(fasta),
         true,
         success,
         saving_line + "Finished\n",
         {"running", "finished"},
         stored,
         "scoreG"},
        {"file with classic Mac line ends (CR only)",
         R"("input_string":"","file_id":"mac.fa","file":)" +
             bytes_json(">chr1 test\r" + poly_g + "\r"),
         true,
         success,
         "Saving file to \"<DATA>/mac.fa\"\nFinished\n",
         {"running", "finished"},
         "<DATA>/mac.fa",
         "scoreG"},
        {"typed text and file: file stored, text searched",
         R"("input_string":")" + poly_a + R"(","file_id":"seq.fa","file":)" + bytes_json(fasta),
         true,
         success,
         saving_line + "Finished\n",
         {"running", "finished"},
         stored,
         "scoreC"},
        {"file_id without file",
         R"("input_string":")" + poly_a + R"(","file_id":"seq.fa")",
         true,
         success,
         "Finished\n",
         {"running", "finished"},
         "NULL",
         "scoreC"},
        {"file without file_id",
         R"("input_string":")" + poly_a + R"(","file":)" + bytes_json(fasta),
         true,
         success,
         "Finished\n",
         {"running", "finished"},
         "NULL",
         "scoreC"},
        {"no hits",
         R"("input_string":"ACGTACGTACGTACGT","minimal_score":5,"maximal_score":6)",
         true,
         success,
         "Finished\n",
         {"running", "finished"},
         "NULL",
         ""},
        {"neither text nor file: row without hits",
         R"("input_string":"")",
         false,
         neither,
         "",
         {"running"},
         "NULL",
         ""},
        {"empty file name: nothing stored",
         R"("input_string":"","file_id":"","file":[65])",
         false,
         json_string("Failed to create the file: Is a directory (os error 21)"),
         "Saving file to \"<DATA>/\"\n",
         {"running"},
         std::nullopt,
         ""},
        {"stored file not UTF-8: row without hits",
         R"("input_string":"","file_id":"l1.fa","file":[62,233,10,71])",
         false,
         json_string("Failed to read file '\"<DATA>/l1.fa\"': stream did not contain valid UTF-8"),
         "Saving file to \"<DATA>/l1.fa\"\n",
         {"running"},
         "<DATA>/l1.fa",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartedApp fresh;  // each case on its own data folder
        auto in_folder = [&](std::string text) {
            for (std::size_t at; (at = text.find("<DATA>")) != std::string::npos;) {
                text.replace(at, 6, fresh.data_dir().string());
            }
            return text;
        };
        const auto run = fresh.call("morvat_search", search(c.fields));
        ASSERT_TRUE(run.answer.has_value());
        EXPECT_EQ(run.answer->ok, c.ok);
        EXPECT_EQ(run.answer->json, in_folder(c.answer));
        EXPECT_EQ(run.out, in_folder(c.out));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(fresh.event_statuses(), c.events);
        EXPECT_EQ(open_descriptors_of(fresh.data_dir() / "morvat.db"), 0);

        auto db = fresh.raw();
        if (!c.file_column) {
            EXPECT_EQ(db.integer("SELECT COUNT(*) FROM evaluations"), 0);
            continue;
        }
        ASSERT_EQ(db.integer("SELECT COUNT(*) FROM evaluations"), 1);
        EXPECT_EQ(db.text("SELECT file FROM evaluations"), in_folder(*c.file_column));
        EXPECT_EQ(db.text("SELECT group_concat(DISTINCT source) FROM results").value_or(""),
                  c.sources == "" ? "NULL" : c.sources);
    }
}

TEST(SearchCommand, StoresTheRequestsSettingsWithRadiusThree) {
    StartedApp app;
    const auto run = app.call(
        "morvat_search",
        search(
            "",
            R"("angle":45,"maximal_score":1.5,"minimal_score":0.25,"window_range":12,)"
            R"("window_shift":3,"min_position":2,"max_position":40,"radius":9,"input_string":")" +
                poly_g + "\""));
    ASSERT_TRUE(run.answer && run.answer->ok) << (run.answer ? run.answer->json : "not handled");
    auto db = app.raw();
    EXPECT_EQ(db.text("SELECT angle || '|' || radius || '|' || maximal_score || '|' || "
                      "minimal_score || '|' || "
                      "window_range || '|' || window_shift || '|' || min_position || '|' || "
                      "max_position || '|' || "
                      "input_string FROM evaluations"),
              "45.0|3.0|1.5|0.25|12.0|3.0|2|40|" + poly_g);
    // Hits are stored under the run's id with window starts inside the bounds.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM results WHERE evaluation_id <> 1 OR position < 2 OR "
                         "position >= 40"),
              0);
}

// Requests the row or the engine cannot take are refused before any event or write.
TEST(SearchCommand, RefusesUnstorableRequestsBeforeAnything) {
    StartedApp app;
    const std::string settings = R"("angle":30,"maximal_score":2,"minimal_score":0)";
    struct Case {
        const char* name;
        std::string payload_fields;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"window_shift 0", settings + R"(,"window_range":10,"window_shift":0,"input_string":"GGG")",
         "The search was not started: window_shift must be at least 1."},
        {"window_range 2^63",
         settings + R"(,"window_range":9223372036854775808,"window_shift":1,"input_string":"G")",
         "The search was not started: window_range 9223372036854775808 is too large (at most "
         "9223372036854775807)."},
        {"window_shift 2^64-1",
         settings + R"(,"window_range":10,"window_shift":18446744073709551615,"input_string":"G")",
         "The search was not started: window_shift 18446744073709551615 is too large (at most "
         "9223372036854775807)."},
        {"min_position 2^63",
         settings +
             R"(,"window_range":10,"window_shift":1,"min_position":9223372036854775808,"input_string":"G")",
         "The search was not started: min_position 9223372036854775808 is too large (at most "
         "9223372036854775807)."},
        {"max_position 2^63",
         settings +
             R"(,"window_range":10,"window_shift":1,"max_position":9223372036854775808,"input_string":"G")",
         "The search was not started: max_position 9223372036854775808 is too large (at most "
         "9223372036854775807)."},
        {"no input_string",
         settings + R"(,"window_range":10,"window_shift":1,"file_id":"x.fa","file":[71])",
         "The search was not started: the request has no input_string (send an empty text when the "
         "sequence comes from a file)."},
        {"payload that cannot be decoded", settings + R"(,"window_range":10.0,"window_shift":1)",
         "invalid args `payload` for command `morvat_search`: invalid type: floating point `10.0`, "
         "expected u64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartedApp fresh;
        const auto run = fresh.call("morvat_search", R"({"payload":{)" + c.payload_fields + "}}");
        ASSERT_TRUE(run.answer.has_value());
        EXPECT_FALSE(run.answer->ok);
        EXPECT_EQ(run.answer->json, json_string(c.error));
        EXPECT_TRUE(fresh.m_app.events().empty());
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(fresh.raw().integer("SELECT COUNT(*) FROM evaluations"), 0);
        EXPECT_FALSE(std::filesystem::exists(fresh.data_dir() / "x.fa"));
    }
    // The largest storable value itself passes the check.
    const auto run = app.call(
        "morvat_search",
        R"({"payload":{)" + settings +
            R"(,"window_range":10,"window_shift":9223372036854775807,"input_string":"GGGGGGGGGGGG"}})");
    ASSERT_TRUE(run.answer.has_value());
    EXPECT_EQ(run.answer->json, success);
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An upload named after one of the database's files would replace the stored runs (or have SQLite
// delete it as a stale journal); one named like an upload's copy in progress would be removed as a
// copy left behind, its run pointing at nothing. Both are refused before anything is emitted or
// written: the database file keeps every byte, the history its run, and the next search works.
TEST(SearchCommand, RefusesUploadsNamedAfterItsOwnFiles) {
    StartedApp app;
    const auto first = app.call("morvat_search", search(R"("input_string":")" + poly_g + "\""));
    ASSERT_TRUE(first.answer && first.answer->ok);
    const auto database = app.data_dir() / "morvat.db";
    const std::string stored = file_bytes(database);
    const auto names = folder_names(app.data_dir());
    const std::string fasta = ">chr1\n" + poly_g + "\n";
    const std::string database_files = " belongs to the results database's own files.";
    const std::string upload_copies = " has the form of Morvat's own temporary upload files.";

    const struct {
        std::string file_id;
        const std::string& refusal;
    } cases[] = {
        {"morvat.db", database_files},
        {"MORVAT.DB-journal", database_files},
        {"..\\morvat.db-wal", database_files},
        {"x/morvat.db-shm", database_files},
        {".morvat-upload-" + std::to_string(::getpid()) + "-0.part", upload_copies},
        {"x/.MORVAT-UPLOAD-1-2.PART.", upload_copies},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_id);
        const auto run = app.call(
            "morvat_search", search(R"("input_string":"","file_id":)" + json_string(c.file_id) +
                                    R"(,"file":)" + bytes_json(fasta)));
        ASSERT_TRUE(run.answer.has_value());
        EXPECT_FALSE(run.answer->ok);
        const std::string name = c.file_id.substr(c.file_id.find_last_of("\\/") + 1);
        EXPECT_EQ(run.answer->json,
                  json_string("The file was not saved: the name \"" + name + "\"" + c.refusal +
                              " Rename the file and choose it again."));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(app.event_statuses(), (std::vector<std::string>{"running", "finished"}));
        EXPECT_EQ(file_bytes(database), stored);
        EXPECT_EQ(folder_names(app.data_dir()), names);
    }
    const auto next = app.call("morvat_search", search(R"("input_string":")" + poly_a + "\""));
    ASSERT_TRUE(next.answer.has_value());
    EXPECT_EQ(next.answer->json, success);
    EXPECT_EQ(app.raw().integer("SELECT COUNT(*) FROM evaluations"), 2);
}

// A link planted in the data folder under the upload's name: the search answers the refusal, no
// run is stored and the file the link points to keeps its content.
TEST(SearchCommand, RefusesAnUploadOverALinkInTheDataFolder) {
    StartedApp app;
    const auto outside = app.m_temp / "outside.txt";
    std::ofstream(outside) << "not the user's sequence";
    const auto link = app.data_dir() / "seq.fa";
    std::filesystem::create_symlink(outside, link);

    const auto run =
        app.call("morvat_search", search(R"("input_string":"","file_id":"seq.fa","file":)" +
                                         bytes_json(">s\n" + poly_g + "\n")));
    ASSERT_TRUE(run.answer.has_value());
    EXPECT_FALSE(run.answer->ok);
    EXPECT_EQ(run.answer->json,
              json_string("The file was not saved: \"" + link.string() +
                          "\" is a symbolic link, and uploads never follow links. Remove the link "
                          "or rename the file."));
    EXPECT_EQ(app.event_statuses(), std::vector<std::string>{"running"});
    EXPECT_EQ(app.raw().integer("SELECT COUNT(*) FROM evaluations"), 0);
    EXPECT_EQ(file_bytes(outside), "not the user's sequence");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// Another connection holding the write lock past the busy timeout: the page gets the error, no
// "finished", nothing is stored, and the next search works.
TEST(SearchCommand, AnswersAWriteFailureAndKeepsRunning) {
    StartedApp app;
    auto holder = app.raw();
    holder.exec("BEGIN IMMEDIATE");
    holder.exec(
        "INSERT INTO evaluations (angle, input_string, maximal_score, minimal_score, radius, "
        "window_range, window_shift) VALUES (1, 'held', 1, 0, 3, 10, 2)");
    const auto locked = app.call("morvat_search", search(R"("input_string":")" + poly_g + "\""));
    holder.exec("ROLLBACK");

    ASSERT_TRUE(locked.answer.has_value());
    EXPECT_FALSE(locked.answer->ok);
    EXPECT_EQ(locked.answer->json, json_string("Save failed: database is locked"));
    EXPECT_EQ(app.event_statuses(), std::vector<std::string>{"running"});
    EXPECT_EQ(locked.out, "");
    EXPECT_EQ(app.raw().integer("SELECT COUNT(*) FROM evaluations"), 0);

    const auto next = app.call("morvat_search", search(R"("input_string":")" + poly_g + "\""));
    ASSERT_TRUE(next.answer.has_value());
    EXPECT_EQ(next.answer->json, success);
    EXPECT_EQ(app.event_statuses(), (std::vector<std::string>{"running", "running", "finished"}));
}

// A database file that SQLite must treat as read-only (the write version in its header above 2:
// unlike a file mode, this holds for root as well). The search is refused with the store's text
// and stores nothing; the fetch commands still answer, and once the file may be written again the
// next search runs.
TEST(SearchCommand, AnswersAReadOnlyDatabaseAndKeepsRunning) {
    StartedApp app;
    const auto set_write_version = [&](char version) {
        std::fstream file(app.data_dir() / "morvat.db",
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(18);
        file.put(version);
        ASSERT_TRUE(file.good());
    };
    set_write_version(3);

    const auto refused = app.call("morvat_search", search(R"("input_string":")" + poly_g + "\""));
    ASSERT_TRUE(refused.answer.has_value());
    EXPECT_FALSE(refused.answer->ok);
    EXPECT_EQ(refused.answer->json,
              json_string("Save failed: attempt to write a readonly database"));
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(app.event_statuses(), std::vector<std::string>{"running"});

    const auto count = app.call("fetch_count_of_evaluations", "{}");
    ASSERT_TRUE(count.answer.has_value());
    EXPECT_EQ(*count.answer, (CommandAnswer{true, "0"}));

    set_write_version(1);
    const auto next = app.call("morvat_search", search(R"("input_string":")" + poly_g + "\""));
    ASSERT_TRUE(next.answer.has_value());
    EXPECT_EQ(next.answer->json, success);
    EXPECT_EQ(app.raw().integer("SELECT COUNT(*) FROM evaluations"), 1);
}

// A batch the database refuses ends the scan: the run's row and the batches committed before
// stay, the failed batch leaves no rows, and the page gets the store's error text.
TEST(SearchCommand, StopsAtTheFirstFailedBatch) {
    StartedApp app;
    app.raw().exec(
        "CREATE TRIGGER refuse_third_batch BEFORE INSERT ON results "
        "WHEN (SELECT COUNT(*) FROM results) >= 960 BEGIN SELECT RAISE(ABORT, 'database or disk is "
        "full'); END");
    std::string sequence;
    for (int i = 0; i < 2000; ++i) sequence += "GGGA";  // 4000 G hits: batches of 480

    const auto run = app.call("morvat_search", search(R"("input_string":")" + sequence + "\""));
    ASSERT_TRUE(run.answer.has_value());
    EXPECT_FALSE(run.answer->ok);
    EXPECT_EQ(run.answer->json,
              json_string("Failed to insert into results table: database or disk is full"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(app.event_statuses(), std::vector<std::string>{"running"});
    auto db = app.raw();
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM evaluations"), 1);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM results"), 960);
}

// The handle of a started application that begins to close once `rows` hits are in its
// database (asked at the scan's batch boundaries), as the window would close while a search
// runs.
class ClosingAfterRows final : public ApplicationHandle {
public:
    ClosingAfterRows(StartedApp& app, std::int64_t rows) : m_app(app), m_rows(rows) {}

    Result<std::filesystem::path> app_data_dir() const override {
        return m_app.m_app.app_data_dir();
    }
    void emit(std::string_view event, const nlohmann::json& payload) const override {
        m_app.m_app.emit(event, payload);
    }
    bool closing() const override {
        return m_app.raw().integer("SELECT COUNT(*) FROM results") >= m_rows;
    }

private:
    StartedApp& m_app;
    std::int64_t m_rows;
};

// Closing the application stops a search at a batch boundary: the run's row and the committed
// batches stay, the hits found since are not stored, and the page gets the stop text without
// "Finished" or "finished".
TEST(SearchCommand, ClosingTheApplicationStopsTheSearchKeepingCommittedBatches) {
    std::string sequence;
    for (int i = 0; i < 2000; ++i) sequence += "GGGA";  // 4000 G hits: batches of 480
    const std::string request = search(R"("input_string":")" + sequence + "\"");
    const std::string stopped = json_string(std::string(search_stopped_text));
    auto expect_stopped_run = [&](StartedApp& app, const PageCall& run, std::int64_t rows) {
        ASSERT_TRUE(run.answer.has_value());
        EXPECT_FALSE(run.answer->ok);
        EXPECT_EQ(run.answer->json, stopped);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(app.event_statuses(), std::vector<std::string>{"running"});
        auto db = app.raw();
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM evaluations"), 1);
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM results"), rows);
    };
    {
        SCOPED_TRACE("closed before the search");
        StartedApp app;
        app.m_app.request_close();
        expect_stopped_run(app, app.call("morvat_search", request), 0);
    }
    {
        SCOPED_TRACE("closing once the first batch is stored");
        StartedApp app;
        ClosingAfterRows handle(app, 1);
        testing::internal::CaptureStdout();
        PageCall run;
        run.answer = dispatch_command("morvat_search", request, handle);
        run.out = testing::internal::GetCapturedStdout();
        expect_stopped_run(app, run, 480);
    }
}

}  // namespace
}  // namespace morvat::test
