// The dump folder and dump files: the user's alone from their creation, never reached through
// a planted link, never someone else's folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "crash/private_files.hpp"
#include "support/temp_dir.hpp"

namespace morvat::crash {
namespace {

namespace fs = std::filesystem;

// Runs the test under a mask that would let anyone read new files and enter new folders.
class PrivateFiles : public ::testing::Test {
protected:
    void SetUp() override { m_mask = umask(0); }
    void TearDown() override { umask(m_mask); }

    static mode_t mode_of(const fs::path& path) {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    test::TempDir m_temp;
    mode_t m_mask = 0;
};

TEST_F(PrivateFiles, TheDumpFolderIsTheUsersAlone) {
    // Taken: created 0700, or an own folder restricted to 0700.
    auto created = m_temp / "Crashes";
    ASSERT_TRUE(open_private_folder(created)) << "missing folder";
    EXPECT_EQ(mode_of(created), 0700u);

    auto open_to_all = m_temp / "open";
    fs::create_directory(open_to_all);
    chmod(open_to_all.c_str(), 0777);
    auto opened = open_private_folder(open_to_all);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(mode_of(open_to_all), 0700u);

    // Refused, and nothing changed: a link to a folder, a file, a folder under a missing one.
    auto target = m_temp / "elsewhere";
    fs::create_directory(target);
    chmod(target.c_str(), 0755);
    fs::create_directory_symlink(target, m_temp / "link");
    std::ofstream(m_temp / "file") << "x";
    struct Case {
        fs::path path;
        const char* reason;
    };
    const Case refused[] = {
        {m_temp / "link", "is not a folder (or is a symbolic link)"},
        {m_temp / "file", "is not a folder (or is a symbolic link)"},
        {m_temp / "missing" / "Crashes", "cannot be created"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        auto folder = open_private_folder(c.path);
        ASSERT_FALSE(folder);
        EXPECT_NE(folder.error().find(c.path.string()), std::string::npos) << folder.error();
        EXPECT_NE(folder.error().find(c.reason), std::string::npos) << folder.error();
    }
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_FALSE(fs::exists(m_temp / "missing"));
}

TEST_F(PrivateFiles, AnotherUsersFolderIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    auto foreign = m_temp / "Crashes";
    fs::create_directory(foreign);
    chmod(foreign.c_str(), 0777);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    auto folder = open_private_folder(foreign);
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("belongs to another user"), std::string::npos) << folder.error();
    EXPECT_EQ(mode_of(foreign), 0777u);
}

// The shared "Crashes" folder may be another user's, or a link planted there; so may the user's
// own fallback. Whatever was planted, the dump goes to a folder of the user's alone, and nothing
// planted is followed or changed.
TEST_F(PrivateFiles, TheDumpFolderFallsBackToOneOfTheUsersOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
    const std::string own = "Crashes-" + std::to_string(geteuid());
    // Someone else's folder open to all, or a link to a folder open to all.
    auto foreign = [](const fs::path& path) {
        fs::create_directory(path);
        chmod(path.c_str(), 0777);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    };
    auto link = [](const fs::path& path) {
        auto target = path.parent_path() / (path.filename().string() + ".target");
        fs::create_directory(target);
        chmod(target.c_str(), 0777);
        fs::create_directory_symlink(target, path);
    };
    struct Case {
        const char* name;
        void (*plant_shared)(const fs::path&);  // at "Crashes", or nothing
        void (*plant_own)(const fs::path&);     // at "Crashes-<uid>", or nothing
        const char* used;                       // "Crashes", "own" or "fresh"
    };
    const Case cases[] = {
        {"nothing planted", nullptr, nullptr, "Crashes"},
        {"shared folder another user's", foreign, nullptr, "own"},
        {"shared folder a link", link, nullptr, "own"},
        {"own folder another user's as well", foreign, foreign, "fresh"},
        {"own folder a link", foreign, link, "fresh"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto temp = m_temp / std::to_string(n++);
        fs::create_directory(temp);
        if (c.plant_shared) c.plant_shared(temp / "Crashes");
        if (c.plant_own) c.plant_own(temp / own);
        std::map<fs::path, mode_t> planted;
        for (const auto& entry : fs::directory_iterator(temp))
            planted[entry.path()] = mode_of(entry);

        auto folder = open_dump_folder(temp / "Crashes");
        ASSERT_TRUE(folder) << folder.error();
        const std::string used = c.used;
        if (used == "fresh") {
            EXPECT_EQ(folder->path.parent_path(), temp);
            EXPECT_TRUE(folder->path.filename().string().starts_with(own + "-"));
            EXPECT_EQ(folder->path.filename().string().size(), own.size() + 7);
        } else {
            EXPECT_EQ(folder->path, temp / (used == "own" ? own : used));
        }
        EXPECT_EQ(folder->made_for_one_dump, used == "fresh");
        // The folder used is the user's real folder, 0700; the descriptor is that folder.
        struct stat by_path {};
        struct stat by_descriptor {};
        ASSERT_EQ(lstat(folder->path.c_str(), &by_path), 0);
        ASSERT_EQ(fstat(folder->folder.get(), &by_descriptor), 0);
        EXPECT_TRUE(S_ISDIR(by_path.st_mode));
        EXPECT_EQ(by_path.st_uid, geteuid());
        EXPECT_EQ(by_path.st_mode & 07777, 0700u);
        EXPECT_EQ(by_path.st_ino, by_descriptor.st_ino);
        // Whatever was planted is as it was.
        for (const auto& [path, mode] : planted) {
            if (path == folder->path) continue;
            EXPECT_EQ(mode_of(path), mode) << path;
            if (fs::is_symlink(path)) {
                EXPECT_EQ(mode_of(fs::read_symlink(path)), 0777u) << path;
            }
        }
    }

    // Refused only when no folder can be had at all; the reason names each one tried.
    auto missing = m_temp / "missing" / "Crashes";
    auto folder = open_dump_folder(missing);
    ASSERT_FALSE(folder);
    for (const auto& tried : {missing.string(), missing.string() + "-" + std::to_string(geteuid())})
        EXPECT_NE(folder.error().find(tried + " cannot be created"), std::string::npos)
            << folder.error();
    EXPECT_NE(folder.error().find("no new dump folder can be made"), std::string::npos)
        << folder.error();
    EXPECT_FALSE(fs::exists(m_temp / "missing"));
}

TEST_F(PrivateFiles, ADumpFileIsPrivateFromItsCreationAndNeverReplacesAnything) {
    auto folder = open_private_folder(m_temp / "Crashes");
    ASSERT_TRUE(folder) << folder.error();
    auto file = create_private_file(folder->get(), "a.dmp");
    ASSERT_TRUE(file) << file.error();
    // Private as created, before anything else happens to it.
    struct stat info {};
    ASSERT_EQ(fstat(file->get(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(write_all(file->get(), "MDMP", 4), 0);

    // Refused: the same name again, and links planted at a name, to a file or to nowhere.
    auto outside = m_temp / "outside";
    std::ofstream(outside) << "kept";
    fs::create_symlink(outside, m_temp / "Crashes" / "to-file.dmp");
    fs::create_symlink(m_temp / "created-through-link", m_temp / "Crashes" / "to-nowhere.dmp");
    for (const char* name : {"a.dmp", "to-file.dmp", "to-nowhere.dmp"}) {
        SCOPED_TRACE(name);
        auto again = create_private_file(folder->get(), name);
        ASSERT_FALSE(again);
        EXPECT_NE(again.error().find(name), std::string::npos) << again.error();
    }
    std::ifstream kept(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    EXPECT_FALSE(fs::exists(m_temp / "created-through-link"));
    EXPECT_EQ(fs::file_size(m_temp / "Crashes" / "a.dmp"), 4u);
}

}  // namespace
}  // namespace morvat::crash
