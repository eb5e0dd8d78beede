#pragma once

// Temporary files written in a folder, "<prefix><pid>-<n><suffix>", that their writer holds locked
// (flock, exclusive) for as long as they have that name. Those a writer left behind when it ended
// in the middle of a write (killed, crashed) are the ones nobody holds locked any more, which every
// process sharing the folder can tell, also one in another PID namespace, which cannot see the
// writer's process, or on another host sharing the folder (where flock is emulated with record
// locks, as on NFS). The process id in the name only keeps writers' names apart.
//
// Where the folder's file system does not support locks (flock fails with ENOLCK or EOPNOTSUPP:
// some network and FUSE mounts), writers write without the lock. Nothing there can be locked, so
// nothing there is ever removed: a file left by a writer that ended stays until someone removes
// it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_descriptor.hpp"

namespace morvat {

// The name of this process's temporary file number `n`: `prefix`, the process id, "-", `n` and
// `suffix`. Any thread.
std::string process_temp_file_name(std::string_view prefix, std::uint64_t n,
                                   std::string_view suffix);

// How LockedTempFile::create makes the file.
enum class TempFileCreation {
    // Unnamed in the folder (O_TMPFILE), locked, then linked under its name, so it never has its
    // name unlocked. Where the file system refuses unnamed files or /proc is missing, as `named`.
    unnamed_first,
    // Created under its name, then locked and kept only if the name still names it, since a cleaner
    // may remove it before the lock is taken. The way taken where unnamed files are refused; tests
    // choose it to check that way on every system.
    named,
};

// A temporary file "<prefix><pid>-<n><suffix>" being written in a folder, locked from the moment it
// has its name until it is renamed over its destination or removed (unlocked where the file system
// has no locks), so remove_abandoned_temp_files never takes it. It holds two descriptors of the one
// open file: the writing one, which the owner may close first to learn of write errors that some
// file systems report only then, and one that keeps the lock until the rename. Removes the file
// when it goes away still holding it. Move-only; one owner, one thread at a time; the folder's
// descriptor, which the owner keeps, must stay open while it holds a file.
class LockedTempFile {
public:
    LockedTempFile() noexcept = default;
    LockedTempFile(LockedTempFile&& other) noexcept = default;
    LockedTempFile& operator=(LockedTempFile&& other) noexcept;
    LockedTempFile(const LockedTempFile&) = delete;
    LockedTempFile& operator=(const LockedTempFile&) = delete;
    ~LockedTempFile();

    // A new, empty, locked file open for writing in the folder open as `dir`, under the first free
    // name of this process's counter (names already there, links included, are never opened),
    // with the permissions `mode` less the umask; not locked where the file system does not
    // support locks. On failure the result holds no file and errno tells why (EEXIST when 100
    // names in a row were taken). Any thread.
    static LockedTempFile create(int dir, std::string_view prefix, std::string_view suffix,
                                 mode_t mode,
                                 TempFileCreation creation = TempFileCreation::unnamed_first);

    // Whether it holds a file (created, and neither renamed nor removed since).
    explicit operator bool() const noexcept { return m_lock.get() >= 0; }

    // The file's name in the folder.
    const std::string& name() const noexcept { return m_name; }

    // The descriptor to write through; -1 once closed.
    int fd() const noexcept { return m_file.get(); }

    // Closes the writing descriptor and returns close()'s result (0, or -1 with errno set). The
    // file keeps its name and its lock.
    int close_file() noexcept;

    // Renames the file over `destination` in the same folder (replacing the directory entry, a
    // link included, never writing through it), then lets it go: closes what is still open, the
    // lock last. Returns 0, or -1 with errno set and the file still held.
    int rename_over(const std::string& destination) noexcept;

    // Removes the file while it is still locked and lets it go; nothing when it holds none. Keeps
    // errno.
    void remove() noexcept;

private:
    int m_dir = -1;
    std::string m_name;
    FileDescriptor m_file;
    FileDescriptor m_lock;
};

// Removes from the folder open as `dir` (a descriptor the caller keeps) every regular file named
// "<prefix><pid>-<n><suffix>" that nobody holds locked, whatever process its name says: its writer
// ended without renaming or removing it. A file a writer holds stays, wherever that writer runs,
// and so does every file it cannot lock (all of them where the file system has no locks);
// links, folders and every other name are never touched. Failures are ignored: what cannot be
// removed now is tried again at the next call. Returns how many files were removed. Any thread;
// reads the folder while others may create, rename and remove files in it.
std::size_t remove_abandoned_temp_files(int dir, std::string_view prefix, std::string_view suffix);

// Test seam, not part of normal use: the call with which writers and the cleaner take the files'
// locks (flock's signature), replaced so tests can play a file system that refuses locks, which
// none of the machines they run on has. nullptr puts flock back. Set it only while no temp file is
// being created or cleaned in the process.
using TempFileLockCall = int (*)(int fd, int operation);
void set_temp_file_lock_call(TempFileLockCall call) noexcept;

}  // namespace morvat
