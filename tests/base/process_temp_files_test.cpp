#include "base/process_temp_files.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_descriptor.hpp"
#include "support/processes.hpp"
#include "support/refused_locks.hpp"
#include "support/temp_dir.hpp"

namespace morvat {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view prefix = ".app-upload-";
constexpr std::string_view suffix = ".part";

std::string temp_name(pid_t pid, std::uint64_t n) {
    return std::string(prefix) + std::to_string(pid) + "-" + std::to_string(n) +
           std::string(suffix);
}

std::set<std::string> folder_entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

FileDescriptor open_folder(const fs::path& folder) {
    return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether someone holds the file locked, seen through an open file of this test's own, as another
// process sees it.
bool is_locked(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw std::runtime_error("cannot open " + path.string());
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return false;
    if (errno != EWOULDBLOCK) throw std::runtime_error("cannot lock " + path.string());
    return true;
}

// Sets the process's umask while it lives.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t m_old;
};

const TempFileCreation creations[] = {TempFileCreation::unnamed_first, TempFileCreation::named};

const char* creation_name(TempFileCreation creation) {
    return creation == TempFileCreation::named ? "named" : "unnamed first";
}

// Only regular files of the exact form that nobody holds locked go, whatever process their name
// gives: this process's own and a running one's (its id may have passed to another program) as
// well as an ended one's. A locked file stays though its process cannot be seen from here (a
// writer in another PID namespace or on another host), and so does everything that merely
// resembles the form.
TEST(ProcessTempFiles, RemovesOnlyTheFilesNobodyHoldsLocked) {
    test::RunningProcess running;
    const pid_t ended = test::ended_process_id();
    const std::string own = process_temp_file_name(prefix, 3, suffix);
    ASSERT_EQ(own, temp_name(::getpid(), 3));

    enum class Kind { file, locked_file, folder, link, fifo };
    const struct {
        std::string name;
        Kind kind;
        bool removed;
    } entries[] = {
        {temp_name(ended, 0), Kind::file, true},
        {temp_name(running.pid(), 0), Kind::file, true},
        {own, Kind::file, true},
        {temp_name(ended, 12), Kind::locked_file, false},
        {temp_name(running.pid(), 1), Kind::locked_file, false},
        {temp_name(ended, 1), Kind::folder, false},
        {temp_name(ended, 2), Kind::link, false},
        {temp_name(ended, 3), Kind::fifo, false},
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
    std::vector<std::unique_ptr<test::LockingProcess>> writers;
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case Kind::file:
                std::ofstream(folder / entry.name) << "partial";
                break;
            case Kind::locked_file:
                std::ofstream(folder / entry.name) << "partial";
                writers.push_back(std::make_unique<test::LockingProcess>(folder / entry.name));
                break;
            case Kind::folder:
                fs::create_directory(folder / entry.name);
                break;
            case Kind::link:
                fs::create_symlink(tmp / "outside.txt", folder / entry.name);
                break;
            case Kind::fifo:
                ASSERT_EQ(::mkfifo((folder / entry.name).c_str(), 0600), 0);
                break;
        }
        if (!entry.removed) kept.insert(entry.name);
    }

    FileDescriptor dir = open_folder(folder);
    ASSERT_TRUE(dir);
    EXPECT_EQ(remove_abandoned_temp_files(dir.get(), prefix, suffix), 3u);
    EXPECT_EQ(folder_entries(folder), kept);
    EXPECT_EQ(read_all(folder / temp_name(ended, 12)), "partial");
    EXPECT_EQ(folder_entries(tmp.path()), (std::set<std::string>{"data", "outside.txt"}));
    EXPECT_EQ(read_all(tmp / "outside.txt"), "OUTSIDE");

    // The caller's descriptor stays open and usable: a later call finds what was left since, and
    // a writer that ended left its file to be removed.
    std::ofstream(folder / temp_name(ended, 5)) << "partial";
    writers.clear();
    kept.erase(temp_name(ended, 12));
    kept.erase(temp_name(running.pid(), 1));
    EXPECT_EQ(remove_abandoned_temp_files(dir.get(), prefix, suffix), 3u);
    EXPECT_EQ(folder_entries(folder), kept);
}

// The writer's file is locked from the moment it has its name until it has been renamed, also
// after the writing descriptor was closed; creation never opens or replaces a name already there,
// and a file the writer gives up is removed. Both ways of creating it behave alike.
TEST(ProcessTempFiles, WriterHoldsItsFileLockedUntilTheRename) {
    const UmaskScope scoped_umask(027);
    for (const TempFileCreation creation : creations) {
        SCOPED_TRACE(creation_name(creation));
        test::TempDir tmp;
        std::ofstream(tmp / "outside.txt") << "OUTSIDE";
        FileDescriptor dir = open_folder(tmp.path());
        ASSERT_TRUE(dir);

        LockedTempFile first = LockedTempFile::create(dir.get(), prefix, suffix, 0666, creation);
        ASSERT_TRUE(first) << std::strerror(errno);
        const std::string own_form = std::string(prefix) + std::to_string(::getpid()) + "-";
        ASSERT_TRUE(first.name().starts_with(own_form)) << first.name();
        ASSERT_TRUE(first.name().ends_with(suffix)) << first.name();
        const fs::path first_path = tmp / first.name();
        struct stat info {};
        ASSERT_EQ(::lstat(first_path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0640u);  // 0666 less the umask
        EXPECT_TRUE(is_locked(first_path));

        // The next names of the counter are taken, one of them by a link: both stay as they are.
        const std::string number = first.name().substr(
            own_form.size(), first.name().size() - own_form.size() - suffix.size());
        const std::uint64_t n = std::stoull(number);
        const std::string planted_file = temp_name(::getpid(), n + 1);
        const std::string planted_link = temp_name(::getpid(), n + 2);
        std::ofstream(tmp / planted_file) << "PLANTED";
        fs::create_symlink(tmp / "outside.txt", tmp / planted_link);
        LockedTempFile second = LockedTempFile::create(dir.get(), prefix, suffix, 0600, creation);
        ASSERT_TRUE(second) << std::strerror(errno);
        EXPECT_EQ(second.name(), temp_name(::getpid(), n + 3));
        ASSERT_EQ(::lstat((tmp / second.name()).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(read_all(tmp / planted_file), "PLANTED");
        EXPECT_TRUE(fs::is_symlink(tmp / planted_link));
        EXPECT_EQ(read_all(tmp / "outside.txt"), "OUTSIDE");
        fs::remove(tmp / planted_file);
        fs::remove(tmp / planted_link);

        // Written and closed, the file is still held, and a cleaner leaves it.
        ASSERT_EQ(write_all(first.fd(), "ACGT", 4), 0);
        ASSERT_EQ(first.close_file(), 0);
        EXPECT_EQ(first.fd(), -1);
        EXPECT_TRUE(is_locked(first_path));
        EXPECT_EQ(remove_abandoned_temp_files(dir.get(), prefix, suffix), 0u);
        EXPECT_EQ(read_all(first_path), "ACGT");

        // A rename that fails keeps the file held; one that succeeds lets it go.
        const int failed_rename = first.rename_over("missing/seq.fa");
        const int rename_error = errno;
        EXPECT_EQ(failed_rename, -1);
        EXPECT_EQ(rename_error, ENOENT);
        EXPECT_TRUE(first);
        EXPECT_TRUE(is_locked(first_path));
        ASSERT_EQ(first.rename_over("seq.fa"), 0) << std::strerror(errno);
        EXPECT_FALSE(first);
        EXPECT_EQ(read_all(tmp / "seq.fa"), "ACGT");
        EXPECT_FALSE(is_locked(tmp / "seq.fa"));

        // One given up is removed, written or not.
        ASSERT_EQ(write_all(second.fd(), "GG", 2), 0);
        second = LockedTempFile();
        EXPECT_EQ(folder_entries(tmp.path()), (std::set<std::string>{"outside.txt", "seq.fa"}));
    }
}

// On a file system that refuses locks as unsupported, a writer still gets its file, unlocked, and
// renames it byte for byte; the cleaner, which removes only what it can lock, removes nothing
// there, neither the writer's file nor one a killed writer left. Any other failure of the lock
// still stops the creation and leaves nothing behind.
TEST(ProcessTempFiles, WritesUnlockedWhereLocksAreNotSupported) {
    const pid_t ended = test::ended_process_id();
    std::string content;
    for (int byte = 0; byte < 256; ++byte) content += static_cast<char>(byte);
    const struct {
        const char* name;
        int error;
        bool written;
    } cases[] = {
        // unsupported: written without the lock
        {"ENOLCK", ENOLCK, true},
        {"EOPNOTSUPP", EOPNOTSUPP, true},
        // anything else: no file
        {"EINVAL", EINVAL, false},
        {"EIO", EIO, false},
    };
    for (const auto& c : cases) {
        for (const TempFileCreation creation : creations) {
            SCOPED_TRACE(std::string(c.name) + ", " + creation_name(creation));
            test::TempDir tmp;
            FileDescriptor dir = open_folder(tmp.path());
            ASSERT_TRUE(dir);
            const std::string abandoned = temp_name(ended, 0);
            std::ofstream(tmp / abandoned) << "partial";
            const test::RefusedTempFileLocks refused(c.error);

            LockedTempFile temp = LockedTempFile::create(dir.get(), prefix, suffix, 0600, creation);
            const int create_error = errno;
            if (!c.written) {
                EXPECT_FALSE(temp);
                EXPECT_EQ(create_error, c.error);
                EXPECT_EQ(folder_entries(tmp.path()), std::set<std::string>{abandoned});
                continue;
            }
            ASSERT_TRUE(temp) << std::strerror(create_error);
            ASSERT_TRUE(temp.name().starts_with(std::string(prefix) + std::to_string(::getpid())));
            EXPECT_FALSE(is_locked(tmp / temp.name()));
            ASSERT_EQ(write_all(temp.fd(), content.data(), content.size()), 0);
            ASSERT_EQ(temp.close_file(), 0);

            EXPECT_EQ(remove_abandoned_temp_files(dir.get(), prefix, suffix), 0u);
            EXPECT_EQ(folder_entries(tmp.path()), (std::set<std::string>{abandoned, temp.name()}));
            ASSERT_EQ(temp.rename_over("seq.fa"), 0) << std::strerror(errno);
            EXPECT_FALSE(temp);
            EXPECT_EQ(read_all(tmp / "seq.fa"), content);
            EXPECT_EQ(read_all(tmp / abandoned), "partial");

            // One given up is removed all the same.
            LockedTempFile given_up =
                LockedTempFile::create(dir.get(), prefix, suffix, 0600, creation);
            ASSERT_TRUE(given_up) << std::strerror(errno);
            given_up = LockedTempFile();
            EXPECT_EQ(folder_entries(tmp.path()), (std::set<std::string>{abandoned, "seq.fa"}));
        }
    }
}

// Writers and cleaners at work in one folder: no cleaner ever takes a file a writer holds, so every
// rename succeeds with what was just written, while the files left unlocked are all removed.
TEST(ProcessTempFiles, CleanersNeverTakeAWritersFile) {
    constexpr int writer_count = 4;
    constexpr int cleaner_count = 3;
    constexpr int iterations = 1000;
    constexpr int abandoned_every = 25;
    const pid_t ended = test::ended_process_id();
    for (const TempFileCreation creation : creations) {
        SCOPED_TRACE(creation_name(creation));
        test::TempDir tmp;
        FileDescriptor dir = open_folder(tmp.path());
        ASSERT_TRUE(dir);

        std::atomic<int> failures{0};
        std::atomic<int> writers_done{0};
        std::atomic<std::size_t> removed{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < writer_count; ++w) {
            threads.emplace_back([&, w] {
                const std::string destination = "out-" + std::to_string(w);
                for (int i = 0; i < iterations; ++i) {
                    const std::string content = std::to_string(w) + ":" + std::to_string(i);
                    LockedTempFile temp =
                        LockedTempFile::create(dir.get(), prefix, suffix, 0600, creation);
                    if (!temp || write_all(temp.fd(), content.data(), content.size()) != 0 ||
                        temp.close_file() != 0 || temp.rename_over(destination) != 0 ||
                        read_all(tmp / destination) != content) {
                        ++failures;
                    }
                    if (i % abandoned_every == 0) {
                        std::ofstream(tmp / temp_name(ended, 1000000 * (w + 1) + i)) << content;
                    }
                }
                ++writers_done;
            });
        }
        for (int c = 0; c < cleaner_count; ++c) {
            threads.emplace_back([&] {
                while (writers_done.load() < writer_count)
                    removed += remove_abandoned_temp_files(dir.get(), prefix, suffix);
            });
        }
        for (auto& thread : threads) thread.join();
        removed += remove_abandoned_temp_files(dir.get(), prefix, suffix);

        EXPECT_EQ(failures.load(), 0);
        // Created under its name, a writer's file may go before its writer locked it; the writer
        // then takes the next name. Created unnamed, it never does.
        const std::size_t abandoned = writer_count * (iterations / abandoned_every);
        if (creation == TempFileCreation::unnamed_first)
            EXPECT_EQ(removed.load(), abandoned);
        else
            EXPECT_GE(removed.load(), abandoned);
        std::set<std::string> expected;
        for (int w = 0; w < writer_count; ++w) {
            expected.insert("out-" + std::to_string(w));
            EXPECT_EQ(read_all(tmp / ("out-" + std::to_string(w))),
                      std::to_string(w) + ":" + std::to_string(iterations - 1));
        }
        EXPECT_EQ(folder_entries(tmp.path()), expected);
    }
}

constexpr int no_pid_namespace = 77;

// Starts a child that runs `body` as process 1 of a new PID namespace, where no process outside can
// be seen, and returns a process id to wait for (wait_for): its exit status is what `body`
// returned, or no_pid_namespace where no namespace may be made. Call it only while the test runs no
// other thread: the child goes on in a copy of this process's memory.
pid_t start_in_new_pid_namespace(const std::function<int()>& body) {
    const pid_t middle = ::fork();
    if (middle != 0) return middle;
    // Without the capability a new user namespace grants it, where those are allowed.
    if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
        ::_exit(no_pid_namespace);
    const pid_t inner = ::fork();
    if (inner < 0) ::_exit(no_pid_namespace);
    if (inner == 0) ::_exit(body());
    int status = 0;
    ::waitpid(inner, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The exit status of a child started by start_in_new_pid_namespace; -1 when it did not exit.
int wait_for(pid_t child) {
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A cleaner in a PID namespace of its own sees none of the processes outside it: a writer's file
// there is still kept, only the unlocked one goes.
TEST(ProcessTempFiles, KeepsTheFileOfAWriterInAnotherPidNamespace) {
    test::TempDir tmp;
    FileDescriptor dir = open_folder(tmp.path());
    ASSERT_TRUE(dir);
    LockedTempFile writing = LockedTempFile::create(dir.get(), prefix, suffix, 0600);
    ASSERT_TRUE(writing) << std::strerror(errno);
    const std::string abandoned = temp_name(::getpid(), 1u << 30);
    std::ofstream(tmp / abandoned) << "partial";

    constexpr int writer_visible = 78;
    const pid_t writer = ::getpid();
    const int status = wait_for(start_in_new_pid_namespace([&] {
        if (::kill(writer, 0) == 0 || errno != ESRCH) return writer_visible;
        remove_abandoned_temp_files(dir.get(), prefix, suffix);
        return 0;
    }));
    if (status == no_pid_namespace) GTEST_SKIP() << "a new PID namespace is not permitted here";
    ASSERT_NE(status, writer_visible) << "the writer is visible in the new namespace";
    ASSERT_EQ(status, 0);

    EXPECT_EQ(folder_entries(tmp.path()), std::set<std::string>{writing.name()});
    EXPECT_TRUE(is_locked(tmp / writing.name()));
}

}  // namespace
}  // namespace morvat
