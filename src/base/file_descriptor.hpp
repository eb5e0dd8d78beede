#pragma once

#include <cstddef>

// An owned POSIX file descriptor.

namespace morvat {

// Closes its descriptor when it goes away; errors of that close are ignored (call close() where
// they matter). Move-only. Negative values stand for "no descriptor", so the result of a failed
// open() can be held as it is. One owner, one thread at a time.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }

    // Closes the descriptor now and returns close()'s result (0, or -1 with errno set), for a
    // written file whose last errors only close reports. Holds none afterwards, also on failure.
    int close() noexcept;

    // Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// Writes all `size` bytes at `data` to `fd`, going on after short writes and interrupted calls.
// Returns 0, or the errno of the write that failed.
int write_all(int fd, const void* data, std::size_t size) noexcept;

}  // namespace morvat
