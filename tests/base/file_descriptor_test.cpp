/*
 * Checks that FileDescriptor closes each descriptor exactly once: when destroyed, when a move
 * assigns over it, or through close(), while a moved-from or released one closes nothing. Pipe
 * ends serve as real descriptors, and is_open checks them.
 */
#include "base/file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace morvat {
namespace {

// fcntl fails with EBADF only for a descriptor that is not open; any other outcome counts as open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Each descriptor is closed exactly once, by whoever holds it last.
TEST(FileDescriptor, ClosesWhatItHoldsOnce) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int read_end = ends[0];
    const int write_end = ends[1];
    {
        FileDescriptor reader(read_end);
        FileDescriptor moved(std::move(reader));
        EXPECT_FALSE(reader);
        EXPECT_EQ(moved.get(), read_end);

        FileDescriptor writer(write_end);
        moved = std::move(writer);  // the read end is closed here
        EXPECT_FALSE(is_open(read_end));
        EXPECT_TRUE(is_open(write_end));
        EXPECT_EQ(moved.close(), 0);
        EXPECT_FALSE(moved);
        EXPECT_FALSE(is_open(write_end));
        EXPECT_EQ(moved.close(), 0);  // nothing left to close
    }

    ASSERT_EQ(::pipe(ends), 0);
    { FileDescriptor scoped(ends[0]); }
    EXPECT_FALSE(is_open(ends[0]));
    const int kept = FileDescriptor(ends[1]).release();
    EXPECT_TRUE(is_open(kept));
    ::close(kept);

    // A failed open gives -1, which the wrapper tests as false.
    FileDescriptor failed_open(::open("/nonexistent/file", O_RDONLY));
    EXPECT_FALSE(failed_open);
}

}  // namespace
}  // namespace morvat
