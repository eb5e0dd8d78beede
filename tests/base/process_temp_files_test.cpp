#include "base/process_temp_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/file_descriptor.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace morvat {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view prefix = ".app-upload-";
constexpr std::string_view suffix = ".part";

std::string temp_name(pid_t pid, int n) {
    return std::string(prefix) + std::to_string(pid) + "-" + std::to_string(n) +
           std::string(suffix);
}

std::set<std::string> folder_entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Only regular files of the exact form whose process has ended go; a running process's file
// stays, this process's own included, and so does everything that merely resembles the form.
TEST(ProcessTempFiles, RemovesOnlyWhatEndedProcessesLeft) {
    test::RunningProcess running;
    const pid_t ended = test::ended_process_id();
    const std::string own = process_temp_file_name(prefix, 3, suffix);
    ASSERT_EQ(own, temp_name(::getpid(), 3));

    enum class Kind { file, folder, link };
    const struct {
        std::string name;
        Kind kind;
        bool removed;
    } entries[] = {
        {temp_name(ended, 0), Kind::file, true},
        {temp_name(ended, 12), Kind::file, true},
        {temp_name(running.pid(), 0), Kind::file, false},
        {own, Kind::file, false},
        {temp_name(ended, 1), Kind::folder, false},
        {temp_name(ended, 2), Kind::link, false},
        {temp_name(ended, 4) + ".fa", Kind::file, false},
        {std::string(prefix) + std::to_string(ended) + std::string(suffix), Kind::file, false},
        {std::string(prefix) + std::to_string(ended) + "-" + std::string(suffix), Kind::file,
         false},
        {std::string(prefix) + "0" + std::to_string(ended) + "-0" + std::string(suffix), Kind::file,
         false},
        {std::string(prefix) + "0-0" + std::string(suffix), Kind::file, false},
        {std::string(prefix) + "x-0" + std::string(suffix), Kind::file, false},
        {"seq.fa", Kind::file, false},
    };
    test::TempDir tmp;
    const fs::path folder = tmp / "data";
    fs::create_directory(folder);
    std::ofstream(tmp / "outside.txt") << "OUTSIDE";
    std::set<std::string> kept;
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case Kind::file:
                std::ofstream(folder / entry.name) << "partial";
                break;
            case Kind::folder:
                fs::create_directory(folder / entry.name);
                break;
            case Kind::link:
                fs::create_symlink(tmp / "outside.txt", folder / entry.name);
                break;
        }
        if (!entry.removed) kept.insert(entry.name);
    }

    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
    EXPECT_EQ(remove_temp_files_of_ended_processes(dir.get(), prefix, suffix), 2u);
    EXPECT_EQ(folder_entries(folder), kept);
    EXPECT_EQ(folder_entries(tmp.path()), (std::set<std::string>{"data", "outside.txt"}));

    // The caller's descriptor stays open and usable: a later call finds what was left since.
    std::ofstream(folder / temp_name(ended, 5)) << "partial";
    EXPECT_EQ(remove_temp_files_of_ended_processes(dir.get(), prefix, suffix), 1u);
    EXPECT_EQ(folder_entries(folder), kept);
}

}  // namespace
}  // namespace morvat
