#include "base/process_temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <utility>

namespace morvat {
namespace {

constexpr int name_attempts = 100;

// One counter for every prefix: the names only have to differ.
std::atomic<std::uint64_t> next_temp_number{0};

std::atomic<TempFileLockCall> lock_call{nullptr};

// flock, or what a test put in its place.
int lock_file(int fd, int operation) {
    const TempFileLockCall call = lock_call.load(std::memory_order_relaxed);
    return call != nullptr ? call(fd, operation) : ::flock(fd, operation);
}

// Whether `name` has the form "<prefix><pid>-<n><suffix>" exactly as process_temp_file_name writes
// it. Nothing else is ever opened, let alone removed.
bool has_temp_file_form(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view pid_text = name.substr(0, dash);
    const std::string_view number_text = name.substr(dash + 1);
    // Digits without a leading zero, as the names are written.
    auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
               (text.size() == 1 || text[0] != '0');
    };
    if (!digits(pid_text) || !digits(number_text)) return false;
    pid_t pid = 0;
    const auto [end, error] =
        std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    return error == std::errc() && end == pid_text.data() + pid_text.size() && pid > 0;
}

// Whether `name` in `dir` names the open file `fd` itself, without following a link.
bool names_file(int dir, const std::string& name, int fd) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 &&
           ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Whether a lock failed because the file system has no locks to give rather than because someone
// holds the file: a network mount without its lock service answers ENOLCK, a driver without locks
// EOPNOTSUPP (ENOTSUP is the same number here). There the writer goes on unlocked instead of
// leaving the folder unusable; no cleaner can lock its file either, so none removes it. EINVAL is
// not taken for it: flock gives it for an invalid operation, which is never asked for here, and a
// file left unlocked after an unexplained failure might still be locked, and removed, by a
// cleaner whose lock works.
bool locks_unsupported(int error) noexcept {
    static_assert(ENOTSUP == EOPNOTSUPP);
    return error == ENOLCK || error == EOPNOTSUPP;
}

// Locks the writer's file: 0 when it is locked or the file system has no locks, else the errno.
int lock_own_file(int fd) {
    if (lock_file(fd, LOCK_EX | LOCK_NB) == 0 || locks_unsupported(errno)) return 0;
    return errno;
}

// The locked file under its new name in `name`, or the errno of the failure. The file is locked
// before it gets a name, so no cleaner ever sees it unlocked (where nothing can be locked, no
// cleaner removes anything); linkat fails on a name that exists, link or not, which keeps the name
// this writer's own.
int create_unnamed(int dir, std::string_view prefix, std::string_view suffix, mode_t mode,
                   FileDescriptor& file, std::string& name) {
    FileDescriptor created(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!created) return errno;
    if (const int error = lock_own_file(created.get())) return error;
    // linkat(AT_EMPTY_PATH) needs a capability on most kernels; the descriptor's /proc entry does
    // not.
    const std::string open_file = "/proc/self/fd/" + std::to_string(created.get());
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        name = process_temp_file_name(prefix, next_temp_number.fetch_add(1), suffix);
        if (::linkat(AT_FDCWD, open_file.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            file = std::move(created);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// As create_unnamed, for file systems without unnamed files: the file has its name a moment before
// it is locked, and a cleaner may remove it in that moment (a writer of another PID namespace may
// even create the same name again), so it counts only if, once locked, the name still names it.
int create_named(int dir, std::string_view prefix, std::string_view suffix, mode_t mode,
                 FileDescriptor& file, std::string& name) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        name = process_temp_file_name(prefix, next_temp_number.fetch_add(1), suffix);
        FileDescriptor created(::openat(
            dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!created) {
            if (errno == EEXIST) continue;
            return errno;
        }
        const int error = lock_own_file(created.get());
        if (error == 0) {
            if (names_file(dir, name, created.get())) {
                file = std::move(created);
                return 0;
            }
            continue;
        }
        // A cleaner holds it and is removing it: the next name. Any other failure is the file
        // system's; the empty file goes again, unless it is no longer this one.
        if (error == EWOULDBLOCK) continue;
        if (names_file(dir, name, created.get())) ::unlinkat(dir, name.c_str(), 0);
        return error;
    }
    return EEXIST;
}

}  // namespace

std::string process_temp_file_name(std::string_view prefix, std::uint64_t n,
                                   std::string_view suffix) {
    std::string name(prefix);
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(n);
    name += suffix;
    return name;
}

LockedTempFile& LockedTempFile::operator=(LockedTempFile&& other) noexcept {
    if (this != &other) {
        remove();
        m_dir = other.m_dir;
        m_name = std::move(other.m_name);
        m_file = std::move(other.m_file);
        m_lock = std::move(other.m_lock);
    }
    return *this;
}

LockedTempFile::~LockedTempFile() { remove(); }

LockedTempFile LockedTempFile::create(int dir, std::string_view prefix, std::string_view suffix,
                                      mode_t mode, TempFileCreation creation) {
    LockedTempFile temp;
    temp.m_dir = dir;
    int error = EEXIST;
    if (creation == TempFileCreation::unnamed_first)
        error = create_unnamed(dir, prefix, suffix, mode, temp.m_lock, temp.m_name);
    // Whatever stopped the unnamed way (a file system without O_TMPFILE, an old kernel that takes
    // the flag for O_DIRECTORY, no /proc) the named way is tried, and its failure is the one
    // reported: an error of the folder itself (permissions, space) is the same for both.
    if (creation == TempFileCreation::named || (error != 0 && error != EEXIST))
        error = create_named(dir, prefix, suffix, mode, temp.m_lock, temp.m_name);
    if (error == 0) {
        // The lock belongs to the open file, not to a descriptor: it lasts while either is open.
        temp.m_file = FileDescriptor(::fcntl(temp.m_lock.get(), F_DUPFD_CLOEXEC, 0));
        if (!temp.m_file) error = errno;
    }
    if (error != 0) temp.remove();
    errno = error;
    return temp;
}

int LockedTempFile::close_file() noexcept { return m_file.close(); }

int LockedTempFile::rename_over(const std::string& destination) noexcept {
    if (!m_lock) {
        errno = EBADF;
        return -1;
    }
    if (::renameat(m_dir, m_name.c_str(), m_dir, destination.c_str()) != 0) return -1;
    m_file.close();
    m_lock.close();
    return 0;
}

void LockedTempFile::remove() noexcept {
    if (!m_lock) return;
    const int saved = errno;
    // Still locked (or where nothing can be locked, so no cleaner removes anything), the name
    // names this file and no other: no cleaner can have removed it and nobody else can have created
    // that name again.
    ::unlinkat(m_dir, m_name.c_str(), 0);
    m_file.close();
    m_lock.close();
    errno = saved;
}

std::size_t remove_abandoned_temp_files(int dir, std::string_view prefix, std::string_view suffix) {
    // The listing gets a descriptor of its own, so the caller's keeps its state and stays open.
    FileDescriptor listed(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed) return 0;
    DIR* entries = ::fdopendir(listed.get());
    if (entries == nullptr) return 0;
    listed.release();  // closedir closes it

    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (!has_temp_file_form(name, prefix, suffix)) continue;
        // Devices and pipes are not even opened where the listing already tells them apart.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        // Open for writing where allowed: where flock is emulated with record locks (NFS, a
        // folder shared with another host) only such a descriptor can take an exclusive lock.
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        FileDescriptor file(::openat(dir, name.c_str(), O_RDWR | flags));
        if (!file) file = FileDescriptor(::openat(dir, name.c_str(), O_RDONLY | flags));
        if (!file) continue;
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        // The writer holds its lock until the file has lost this name; a writer that ended let go
        // of it with its last descriptor. Where the file system has no locks (ENOLCK, EOPNOTSUPP)
        // its writers go without, and nothing there is ever removed.
        if (lock_file(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Between the open and the lock the writer may have renamed the file and let go, and a new
        // writer may have created the same name since: only the file locked here may go.
        if (!names_file(dir, name, file.get())) continue;
        if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
        // Closing `file` lets go of the lock only now: until the name is gone, no other cleaner
        // gets past the check above for this file and then removes a newer file of the same name.
    }
    ::closedir(entries);
    return removed;
}

void set_temp_file_lock_call(TempFileLockCall call) noexcept {
    lock_call.store(call, std::memory_order_relaxed);
}

}  // namespace morvat
