#pragma once

// Processes for tests of what belongs to a running process and what a process that ended left
// behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace morvat::test {

// A child process that runs, doing nothing, until the object goes away; it is then ended and
// reaped. Throws std::runtime_error when it cannot be started.
class RunningProcess {
public:
    RunningProcess() {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid < 0) throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            // Waits until the parent closes its end (or ends itself).
            ::close(pipe_fds[1]);
            char byte;
            while (::read(pipe_fds[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(pipe_fds[0]);
        m_hold = pipe_fds[1];
    }
    ~RunningProcess() {
        ::close(m_hold);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
};

// A child process that opens the existing file at `path` on its own and holds it locked (flock,
// exclusive), as a writer of another process does, until the object goes away; it is then killed,
// which lets go of the lock, and reaped. The lock is held once the constructor returns. Throws
// std::runtime_error when the child cannot be started or cannot lock the file.
class LockingProcess {
public:
    explicit LockingProcess(const std::filesystem::path& path) {
        const std::string file = path.string();
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid < 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            throw std::runtime_error("fork failed");
        }
        if (m_pid == 0) {
            // Ended by a signal only: waiting for a pipe to close would also wait for every later
            // child that inherited its end.
            ::close(ready[0]);
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            const char locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            while (::write(ready[1], &locked, 1) < 0 && errno == EINTR) {
            }
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char locked = 'n';
        while (::read(ready[0], &locked, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        if (locked != 'y') {
            end();
            throw std::runtime_error("the child could not lock " + file);
        }
    }
    ~LockingProcess() { end(); }
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;

private:
    void end() {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

    pid_t m_pid = -1;
};

// The id of a child process that has ended and been reaped, so no process has it (until the
// system hands it out again, which takes tens of thousands of new processes).
inline pid_t ended_process_id() {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

}  // namespace morvat::test
