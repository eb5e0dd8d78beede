/*
 * Tests the upload side of the search command. stored_file_name cuts a file_id down to its last
 * component. save_uploaded_file writes bytes into the data folder that an ApplicationHandle
 * reports. remove_abandoned_uploads clears leftover copies, and resolve_input picks the typed text
 * or a stored file. The save tests pin the exact stdout line and error text. They also count the
 * entries in the folder afterwards, so that a leftover in-progress copy or a write outside the
 * folder would fail them. Support helpers set up temporary folders, helper processes, refused
 * locks, and a file-size limit that makes writing fail.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/app_handle.hpp"
#include "commands/quoted_text.hpp"
#include "commands/uploads.hpp"
#include "support/processes.hpp"
#include "support/refused_locks.hpp"
#include "support/temp_dir.hpp"

namespace morvat {
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Creates or truncates `path` and writes `content` unchanged, since binary mode performs no
// newline translation.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Both '/' and '\' count as separators. A drive prefix is dropped only when a letter precedes the
// colon, so "1:x.fa" and a non-ASCII character before the colon stay as they are. A trailing
// separator leaves an empty name, and ".." is kept as it stands.
TEST(StoredFileName, KeepsTheLastComponentOnly) {
    struct Case {
        const char* file_id;
        const char* name;
    };
    const Case cases[] = {
        {"seq.fa", "seq.fa"},
        {"..\\..\\x.fa", "x.fa"},
        {"C:\\Windows\\x.fa", "x.fa"},
        {"dir/x.fa", "x.fa"},
        {"/etc/x.fa", "x.fa"},
        {"a/b\\c/x.fa", "x.fa"},
        {"C:x.fa", "x.fa"},
        {"1:x.fa", "1:x.fa"},
        {"", ""},
        {"dir/", ""},
        {"..", ".."},
        {"\xC3\xA9:x", "\xC3\xA9:x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored_file_name(c.file_id), c.name) << c.file_id;
    }
}

TEST(SaveUploadedFile, StoresTheContentDirectlyInTheDataFolder) {
    struct Case {
        std::string file_id;
        std::string content;
        // A null stored_name means the save must fail with exactly `error` and leave the folder
        // empty.
        const char* stored_name;  // nullptr: creation fails with `error`
        std::string error;
    };
    const Case cases[] = {
        {"seq.fa", ">s\nGGGACGT\r\n", "seq.fa", ""},
        {"..\\..\\x.fa", "ACGT", "x.fa", ""},
        {"C:\\Windows\\x.fa", "ACGT", "x.fa", ""},
        {"dir/x.fa", "ACGT", "x.fa", ""},
        {"empty.fa", "", "empty.fa", ""},
        {"", "ACGT", nullptr, "Failed to create the file: Is a directory (os error 21)"},
        {"..", "ACGT", nullptr, "Failed to create the file: Is a directory (os error 21)"},
        {"sub/", "ACGT", nullptr, "Failed to create the file: Is a directory (os error 21)"},
        {std::string("a\0b", 3), "ACGT", nullptr,
         "Failed to create the file: file name contained an unexpected NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_id);
        // A fresh temporary folder for each case, so the entry counts below see only this case's
        // output.
        test::TempDir tmp;
        const fs::path folder = tmp.path() / "data";
        fs::create_directory(folder);
        FolderApplicationHandle app(folder);
        const std::string& file_id = c.file_id;

        CaptureStdout();
        auto result = save_uploaded_file(file_id, bytes_of(c.content), app);
        const std::string out = GetCapturedStdout();

        // The "Saving file to" line is printed before the file is created, so it also appears for
        // names that then fail. For example, "" names the folder itself and fails as a directory.
        const fs::path target = folder / stored_file_name(file_id);
        EXPECT_EQ(out, "Saving file to " + quote_path(target) + "\n");
        if (c.stored_name) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(*result, folder / c.stored_name);
            EXPECT_EQ(read_all(*result), c.content);
            // Exactly one entry remains in the folder, so no in-progress copy is left beside the
            // stored file.
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.error);
            // On failure, nothing at all is left in the folder.
            EXPECT_TRUE(fs::is_empty(folder));
        }
    }
}

// The second save is shorter than the first. Reading back exactly "ACG" shows the old file is
// replaced whole, not overwritten at its start.
TEST(SaveUploadedFile, ReplacesAFileOfTheSameName) {
    test::TempDir tmp;
    FolderApplicationHandle app(tmp.path());
    CaptureStdout();
    ASSERT_TRUE(save_uploaded_file("seq.fa", bytes_of("GGGGGGGGGGGG"), app).ok());
    auto second = save_uploaded_file("seq.fa", bytes_of("ACG"), app);
    GetCapturedStdout();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(read_all(*second), "ACG");
}

TEST(SaveUploadedFile, CreatesAMissingFolderWithItsParents) {
    test::TempDir tmp;
    // Three missing levels below the temporary folder, one of them containing an apostrophe to
    // exercise the quoting of the printed path.
    const fs::path folder = tmp.path() / "o'hara" / "share" / "com.morvat.desktop";
    FolderApplicationHandle app(folder);
    CaptureStdout();
    auto result = save_uploaded_file("seq.fa", bytes_of("ACGT"), app);
    const std::string out = GetCapturedStdout();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_all(folder / "seq.fa"), "ACGT");
    // The apostrophe of the folder shows escaped in the diagnostics line.
    EXPECT_NE(out.find("/o\\'hara/share/com.morvat.desktop/seq.fa\"\n"), std::string::npos) << out;
}

// A plain file stands where a parent folder should be, so creating the folder fails with ENOTDIR.
// That failure goes to stderr, the save still prints its line and goes on, and creating the file
// then fails with the same error.
TEST(SaveUploadedFile, ReportsAFolderThatCannotBeCreatedAndGoesOn) {
    test::TempDir tmp;
    write_file(tmp / "plain", "not a folder");
    const fs::path folder = tmp.path() / "plain" / "data";
    FolderApplicationHandle app(folder);
    CaptureStdout();
    CaptureStderr();
    auto result = save_uploaded_file("seq.fa", bytes_of("ACGT"), app);
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(err, "Failed to create directory " + quote_path(folder) +
                       ": Not a directory (os error 20)\n");
    EXPECT_EQ(out, "Saving file to " + quote_path(folder / "seq.fa") + "\n");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to create the file: Not a directory (os error 20)");
}

TEST(SaveUploadedFile, KeepsTheOlderFileWhenWritingFails) {
    test::TempDir tmp;
    FolderApplicationHandle app(tmp.path());
    write_file(tmp / "seq.fa", "OLD");
    // A file size limit makes the system refuse the write past 4 bytes, as a full disk would.
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    CaptureStdout();
    auto result = save_uploaded_file("seq.fa", bytes_of("ACGTACGTAC"), app);
    GetCapturedStdout();
    // The limit and the handler are restored before any ASSERT, because a failing ASSERT returns
    // from the test and would otherwise leave them in force.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to write the file: File too large (os error 27)");
    // The partly written copy is gone; the file of that name is the one stored before.
    EXPECT_EQ(read_all(tmp / "seq.fa"), "OLD");
    // A single entry means the partly written copy was removed after the failed write.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Names of the results database's files and of the uploads' own copies in progress are refused
// before anything is printed or written, whatever path or case they come with; names that merely
// resemble them are stored.
TEST(SaveUploadedFile, RefusesTheNamesOfItsOwnFiles) {
    // stored means the save must succeed. database and copy are the two refusal messages.
    enum class Name { stored, database, copy };
    const struct {
        const char* file_id;
        Name kind;
    } cases[] = {
        // the database's
        {"morvat.db", Name::database},
        {"morvat.db-journal", Name::database},
        {"morvat.db-wal", Name::database},
        {"morvat.db-shm", Name::database},
        {"morvat.db-mj5F3A09C1", Name::database},
        {"MORVAT.DB", Name::database},
        {"Morvat.Db-Journal", Name::database},
        {"..\\..\\morvat.db", Name::database},
        {"C:morvat.db-wal", Name::database},
        {"dir/morvat.db-shm", Name::database},
        {"morvat.db. ", Name::database},
        // the uploads' copies: the names writers take, and the rest of the family
        {".morvat-upload-4242-7.part", Name::copy},
        {".MORVAT-UPLOAD-4242-7.PART", Name::copy},
        {"dir/.morvat-upload-1-0.part", Name::copy},
        {"..\\.Morvat-Upload-99-12.Part. .", Name::copy},
        {".morvat-upload-007-x.part", Name::copy},
        {".morvat-upload-.part", Name::copy},
        // stored
        {"morvat.db.fa", Name::stored},
        {"morvat.dbx", Name::stored},
        {"my-morvat.db", Name::stored},
        {"morvat.fa-journal", Name::stored},
        {"morvat.db/seq.fa", Name::stored},
        {"morvat-upload-4242-7.part", Name::stored},
        {".morvat-uploads-4242-7.part", Name::stored},
        {".morvat-upload-4242-7.part.fa", Name::stored},
        {"x.morvat-upload-4242-7.part", Name::stored},
        {".morvat-upload-4242-7.parts", Name::stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_id);
        test::TempDir tmp;
        FolderApplicationHandle app(tmp.path());
        // A database file is present in every case, so the test can check that no upload name ever
        // touches it.
        write_file(tmp / "morvat.db", "the stored runs");

        CaptureStdout();
        auto result = save_uploaded_file(c.file_id, bytes_of(">x\nGGGG\n"), app);
        const std::string out = GetCapturedStdout();

        const std::string name = stored_file_name(c.file_id);
        // refuse_upload_name is applied to the name after stored_file_name, so a path or drive
        // prefix does not change the verdict. The cases show the matching ignores case and
        // trailing dots and spaces. Any name of the form .morvat-upload-…part counts as a copy,
        // whatever sits between the dashes.
        EXPECT_EQ(refuse_upload_name(name).has_value(), c.kind != Name::stored);
        EXPECT_EQ(read_all(tmp / "morvat.db"), "the stored runs");
        if (c.kind == Name::stored) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(read_all(tmp / name), ">x\nGGGG\n");
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(),
                  "The file was not saved: the name " + quote_text(name) +
                      (c.kind == Name::database
                           ? " belongs to the results database's own files."
                           : " has the form of Morvat's own temporary upload files.") +
                      " Rename the file and choose it again.");
        // A refused name prints nothing, not even the "Saving file to" line.
        EXPECT_EQ(out, "");
        // Only the database file is in the folder, so nothing was written for a refused name.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
}

// Whatever an attacker planted under the name in the data folder, nothing outside the folder is
// opened for writing: a link (to a file, to a missing file) and a FIFO are refused, and a hard
// link to an outside file is replaced in the folder, the outside file left alone.
TEST(SaveUploadedFile, NeverWritesThroughWhatIsPlantedUnderTheName) {
    const std::string content = ">x\nGGGG\n";
    enum class Planted { link_to_file, link_to_missing, link_to_folder, fifo, hard_link };
    const struct {
        const char* name;
        Planted planted;
        bool stored;
        // Null for the case that is stored. Otherwise, the text that follows the quoted target
        // path in the error.
        const char* refusal;  // after "The file was not saved: " and the quoted path
    } cases[] = {
        {"link to a file outside", Planted::link_to_file, false,
         " is a symbolic link, and uploads never follow links. Remove the link or rename the "
         "file."},
        {"link to a missing file outside", Planted::link_to_missing, false,
         " is a symbolic link, and uploads never follow links. Remove the link or rename the "
         "file."},
        {"link to a folder outside", Planted::link_to_folder, false,
         " is a symbolic link, and uploads never follow links. Remove the link or rename the "
         "file."},
        {"FIFO", Planted::fifo, false, " is not a regular file. Remove it or rename the file."},
        {"hard link to a file outside", Planted::hard_link, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const fs::path folder = tmp / "data";
        const fs::path outside = tmp / "outside";
        fs::create_directories(folder);
        fs::create_directories(outside);
        write_file(outside / "secret.txt", "SECRET");
        const fs::path target = folder / "seq.fa";
        switch (c.planted) {
            case Planted::link_to_file:
                fs::create_symlink(outside / "secret.txt", target);
                break;
            case Planted::link_to_missing:
                fs::create_symlink(outside / "new.txt", target);
                break;
            case Planted::link_to_folder:
                fs::create_directory_symlink(outside, target);
                break;
            case Planted::fifo:
                ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
                break;
            case Planted::hard_link:
                fs::create_hard_link(outside / "secret.txt", target);
                break;
        }
        FolderApplicationHandle app(folder);

        CaptureStdout();
        auto result = save_uploaded_file("seq.fa", bytes_of(content), app);
        GetCapturedStdout();

        // Outside the folder nothing changed and nothing appeared.
        EXPECT_EQ(read_all(outside / "secret.txt"), "SECRET");
        // One entry means the missing-file link did not lead to a new file being created in the
        // outside folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        // Only the planted entry or the stored file is in the folder: no copy in progress is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        if (c.stored) {
            ASSERT_TRUE(result.ok()) << result.error();
            // symlink_status does not follow links. The hard-link case must end with the name
            // holding a new regular file whose content is the upload, while the outside file still
            // reads "SECRET".
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            EXPECT_EQ(read_all(target), content);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "The file was not saved: " + quote_path(target) + c.refusal);
            // The planted link or FIFO is still there, not replaced by a regular file.
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(target)));
        }
    }
}

// A process killed in the middle of an upload leaves its copy in the data folder, no longer locked.
// The next save, and the next start-up, remove every copy nobody holds, whatever process its name
// gives (one that ended, or a running one the id has passed to); a copy a writer holds is still
// being written and stays, also when its process cannot be seen from here (another PID namespace).
TEST(SaveUploadedFile, RemovesTheCopiesNoWriterHolds) {
    // A live process whose id appears in one copy's name. A running pid alone must not keep a
    // copy.
    test::RunningProcess running;
    const pid_t ended = test::ended_process_id();
    // For example, pid 4242 and n 7 give ".morvat-upload-4242-7.part".
    auto copy_of = [](pid_t pid, int n) {
        return ".morvat-upload-" + std::to_string(pid) + "-" + std::to_string(n) + ".part";
    };
    const struct {
        const char* name;
        // The same scenario is run once through a save and once through start-up cleanup, since
        // both must remove the same copies.
        std::function<void(const ApplicationHandle&)> use;
    } uses[] = {
        {"saving an upload",
         [](const ApplicationHandle& app) {
             CaptureStdout();
             auto saved = save_uploaded_file("seq.fa", bytes_of("ACGT"), app);
             GetCapturedStdout();
             EXPECT_TRUE(saved.ok()) << saved.error();
         }},
        {"start-up", [](const ApplicationHandle& app) { remove_abandoned_uploads(app); }},
    };
    for (const auto& use : uses) {
        SCOPED_TRACE(use.name);
        test::TempDir tmp;
        FolderApplicationHandle app(tmp.path());
        write_file(tmp / copy_of(ended, 0), "half an upload");
        write_file(tmp / copy_of(running.pid(), 0), "half an upload, its id reused");
        write_file(tmp / copy_of(ended, 1), "an upload on its way");
        write_file(tmp / "old.fa", ">old\nGGGG\n");
        // Holds a lock on the (ended, 1) copy. Its pid is ended, so only the lock can keep this
        // copy from removal.
        test::LockingProcess writer(tmp / copy_of(ended, 1));

        use.use(app);

        EXPECT_FALSE(fs::exists(tmp / copy_of(ended, 0)));
        EXPECT_FALSE(fs::exists(tmp / copy_of(running.pid(), 0)));
        EXPECT_EQ(read_all(tmp / copy_of(ended, 1)), "an upload on its way");
        // A stored file that does not have the copy form is never touched by the cleanup.
        EXPECT_EQ(read_all(tmp / "old.fa"), ">old\nGGGG\n");
    }
}

// A data folder on a file system that refuses locks (some network and FUSE mounts): the upload is
// stored byte for byte all the same, and since neither the save nor start-up can lock anything
// there, a copy a killed writer left stays.
TEST(SaveUploadedFile, StoresTheFileWhereTheFolderRefusesLocks) {
    // The content includes CRLF and every byte value from 0 to 255, so any translation or
    // truncation on the write path would show.
    const pid_t ended = test::ended_process_id();
    const std::string copy = ".morvat-upload-" + std::to_string(ended) + "-0.part";
    std::string content = ">x\r\nGGGG\n";
    for (int byte = 0; byte < 256; ++byte) content += static_cast<char>(byte);
    for (const int error : {ENOLCK, EOPNOTSUPP}) {
        SCOPED_TRACE(error);
        test::TempDir tmp;
        FolderApplicationHandle app(tmp.path());
        write_file(tmp / copy, "half an upload");
        // For its lifetime, locking the temporary copy fails with `error`. The save must treat
        // that as no lock, not as a failure.
        const test::RefusedTempFileLocks refused(error);

        CaptureStdout();
        auto saved = save_uploaded_file("seq.fa", bytes_of(content), app);
        GetCapturedStdout();
        remove_abandoned_uploads(app);

        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(*saved, tmp / "seq.fa");
        EXPECT_EQ(read_all(tmp / "seq.fa"), content);
        // With locks refused, the cleanup cannot tell whether a writer holds the old copy, so it
        // keeps it.
        EXPECT_EQ(read_all(tmp / copy), "half an upload");
        // The two entries are the stored seq.fa and the old copy. No copy from this save is left
        // behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
    }
}

// A data folder that cannot be determined is an error text like every other failure of the save;
// the process goes on.
TEST(SaveUploadedFile, AnswersAnUnknownDataFolderWithAnErrorText) {
    // A handle whose app_data_dir always fails. emit does nothing.
    class NoFolderHandle final : public ApplicationHandle {
    public:
        Result<fs::path> app_data_dir() const override {
            return make_error("neither XDG_DATA_HOME nor HOME is set");
        }
        void emit(std::string_view, const nlohmann::json&) const override {}
    };
    CaptureStdout();
    auto result = save_uploaded_file("seq.fa", bytes_of("ACGT"), NoFolderHandle{});
    // Nothing is printed, because no target path exists to show.
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_FALSE(result.ok());
    // The handle's own text is kept after a fixed lead-in.
    EXPECT_EQ(result.error(),
              "Failed to resolve save directory: neither XDG_DATA_HOME nor HOME is set");
}

// resolve_input returns typed text whenever it is present and non-empty, even when the stored file
// is missing, and whitespace-only text counts as typed. Empty or absent text falls back to the
// file, whose bytes come back unchanged, including a byte order mark and CRLF. A file that is not
// valid UTF-8, a missing file, a symbolic link or a folder each give an error naming the quoted
// path.
TEST(ResolveInput, ChoosesTheTypedTextOrTheStoredFile) {
    test::TempDir tmp;
    const fs::path fasta = tmp / "seq.fa";
    write_file(fasta, "\xEF\xBB\xBF>s\r\nGGGA\r\n");
    const fs::path latin1 = tmp / "latin1.fa";
    write_file(latin1, ">caf\xE9\nGGG\n");
    const fs::path missing = tmp / "missing.fa";
    const fs::path link = tmp / "link.fa";
    fs::create_symlink(fasta, link);
    const std::string neither = "Neither input_string nor valid input_object (file) is provided.";

    struct Case {
        const char* name;
        std::optional<std::string> input;
        std::optional<fs::path> stored;
        bool ok;
        std::string expected;  // the text, or the error
    };
    const Case cases[] = {
        {"typed text wins over the file", "ACGT", missing, true, "ACGT"},
        {"spaces count as typed text", "  ", fasta, true, "  "},
        {"empty text and no file", "", std::nullopt, false, neither},
        {"no text and no file", std::nullopt, std::nullopt, false, neither},
        {"file kept as is", "", fasta, true, "\xEF\xBB\xBF>s\r\nGGGA\r\n"},
        {"absent text reads the file", std::nullopt, fasta, true, "\xEF\xBB\xBF>s\r\nGGGA\r\n"},
        {"Latin-1 file", std::nullopt, latin1, false,
         "Failed to read file '" + quote_path(latin1) + "': stream did not contain valid UTF-8"},
        {"missing file", std::nullopt, missing, false,
         "Failed to read file '" + quote_path(missing) +
             "': No such file or directory (os error 2)"},
        {"symbolic link is not followed", std::nullopt, link, false,
         "Failed to read file '" + quote_path(link) +
             "': Too many levels of symbolic links (os error 40)"},
        {"folder instead of file", std::nullopt, tmp.path(), false,
         "Failed to read file '" + quote_path(tmp.path()) + "': Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = resolve_input(c.input, c.stored);
        ASSERT_EQ(result.ok(), c.ok);
        EXPECT_EQ(c.ok ? *result : result.error(), c.expected);
    }
}

}  // namespace
}  // namespace morvat
