#pragma once

// A file system that does not support flock, played through the temp files' lock seam: some
// network and FUSE mounts answer every lock with ENOLCK or EOPNOTSUPP, and none is at hand where
// the tests run.

#include <atomic>
#include <cerrno>

#include "base/process_temp_files.hpp"

namespace morvat::test {

// While it lives, every lock a temp file's writer or cleaner takes in this process fails with
// `error`. Locks taken with flock directly (a test's own checks, other processes) are untouched.
// One at a time; create it while no temp file is being created or cleaned.
class RefusedTempFileLocks {
public:
    explicit RefusedTempFileLocks(int error) {
        s_error.store(error);
        set_temp_file_lock_call([](int, int) {
            errno = s_error.load();
            return -1;
        });
    }
    ~RefusedTempFileLocks() { set_temp_file_lock_call(nullptr); }
    RefusedTempFileLocks(const RefusedTempFileLocks&) = delete;
    RefusedTempFileLocks& operator=(const RefusedTempFileLocks&) = delete;

private:
    static inline std::atomic<int> s_error{0};
};

}  // namespace morvat::test
