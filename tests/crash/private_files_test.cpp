// The dump folder and dump files: the user's alone from their creation, never reached through
// a planted link, never someone else's folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
