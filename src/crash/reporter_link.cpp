#include "crash/reporter_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/os_error.hpp"
#include "crash/protocol.hpp"
#include "crash/reporter_socket.hpp"

extern char** environ;

namespace morvat::crash {
namespace {

using namespace std::chrono_literals;

// The pause before the next reporter after one that ended before it answered (or could not be
// started). Short, so that a reporter that failed once is followed well within the start-up's
// wait; doubling, so that one that can never listen (a temporary folder it cannot write to) is
// started at most three times in the start-up's 3 s (0.5 + 1 + 2 s of pauses exceed them) and
// then ever more rarely, down to once a minute.
constexpr auto first_pause = 500ms;
constexpr auto longest_pause = 60000ms;
// How often a reporter started is looked for on its socket.
constexpr auto connect_poll = 50ms;

constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
constexpr std::size_t crash_signal_count = std::size(crash_signals);

// State the signal handler reads. Written only while no handler is installed.
std::atomic<int> g_reporter_socket{-1};
struct sigaction g_previous_actions[crash_signal_count];
std::atomic<bool> g_handling_crash{false};
// Static so that the handler needs no large stack frame on the small alternate stack.
DumpRequest g_request;
void* g_alt_stack = nullptr;
std::size_t g_alt_stack_size = 0;

void restore_default(int signo) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}

// The crash handler. It runs in a process that is broken in unknown ways, so it may only:
// - call async-signal-safe system calls (sendmsg, pipe2, read, close, sigaction, prctl,
//   syscall(gettid/tgkill)), never malloc, stdio, locks or C++ library code that may allocate;
// - touch static storage set up before the handlers were installed;
// - wait for the reporter (a blocking read on a pipe the reporter closes when the dump is
//   written), then give the signal back to the default action.
// A second crashing thread waits here until the first one has ended the process.
void on_crash_signal(int signo, siginfo_t* info, void* raw_context) {
    if (g_handling_crash.exchange(true)) {
        for (;;) pause();
    }
    int reporter = g_reporter_socket.load();
    if (reporter >= 0) {
        // The reporter reads our memory with ptrace; make sure the kernel allows it.
        prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        auto* uc = static_cast<ucontext_t*>(raw_context);
        g_request.kind = message_dump;
        std::memcpy(&g_request.context.siginfo, info, sizeof(siginfo_t));
        g_request.context.tid = static_cast<pid_t>(syscall(SYS_gettid));
        std::memcpy(&g_request.context.context, uc, sizeof(ucontext_t));
        if (uc->uc_mcontext.fpregs != nullptr) {
            std::memcpy(&g_request.context.float_state, uc->uc_mcontext.fpregs,
                        sizeof(g_request.context.float_state));
        }
        int done[2];
        if (pipe2(done, O_CLOEXEC) == 0) {
            iovec iov{&g_request, sizeof g_request};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
            std::memset(control, 0, sizeof control);
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(cmsg), &done[1], sizeof(int));
            ssize_t sent;
            do {
                sent = sendmsg(reporter, &msg, MSG_NOSIGNAL);
            } while (sent < 0 && errno == EINTR);
            close(done[1]);
            if (sent > 0) {
                char byte;
                while (read(done[0], &byte, 1) < 0 && errno == EINTR) {
                }
            }
            close(done[0]);
        }
    }
    restore_default(signo);
    // A fault raised by the hardware happens again when the handler returns; a signal sent by
    // kill/raise/abort must be sent again to take its default action.
    if (info->si_code <= 0) {
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signo);
    }
}

// The process that listens at the other end of a connected local socket, as the kernel saw it
// when that process called listen(); 0 when the kernel does not say.
ucred peer_of(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return ucred{};
    return peer;
}

// True when `pid` has ended and is reaped now (or was reaped by someone else).
bool reaped(pid_t pid) {
    pid_t r;
    do {
        r = ::waitpid(pid, nullptr, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid || (r < 0 && errno == ECHILD);
}

// A reporter of no use, ended and reaped now, leaves nothing behind.
void discard(pid_t pid, const std::filesystem::path& socket_path) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::unlink(socket_path.c_str());
}

// Launches a reporter listening at a new socket path; it answers once it has started up, which
// on a busy machine may take seconds.
Result<PendingReporter> spawn_reporter(const ReporterLink::LaunchSettings& settings) {
    PendingReporter out;
    out.socket_path = temporary_folder() / ("temp-socket-" + new_uuid_simple());
    // A reporter that cannot serve says why on its end of a socket pair rather than on standard
    // error, where every replacement would say it again. Both ends close on exec; the spawn's
    // dup2 onto the same number keeps this reporter's end open in this reporter alone, so no
    // other process started meanwhile holds it.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return make_error("cannot start the crash reporter: socketpair: " +
                          describe_os_error(errno));
    }
    out.reasons = FileDescriptor(pair[0]);
    const FileDescriptor theirs(pair[1]);
    std::string name = settings.program_name;
    std::string argument = settings.server_argument + "=" + out.socket_path.string();
    std::vector<std::string> extra = settings.extra_arguments;
    std::string reason = settings.reason_argument + "=" + std::to_string(theirs.get());
    std::vector<char*> argv{name.data(), argument.data()};
    for (auto& arg : extra) argv.push_back(arg.data());
    argv.push_back(reason.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
        return make_error("cannot start the crash reporter: " + describe_os_error(rc));
    }
    int rc = posix_spawn_file_actions_adddup2(&actions, theirs.get(), theirs.get());
    // Through /proc/self/exe: the program this process runs, even after an update has replaced
    // or removed the file at its path.
    if (rc == 0) {
        rc = posix_spawn(&out.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return make_error("cannot start the crash reporter: " + describe_os_error(rc));
    out.started = std::chrono::steady_clock::now();
    return out;
}

// What a reporter that ended before it answered said of why it could not serve; empty when it
// said nothing (killed, or ended before it could say). Made one line, as it is told in one.
std::string reason_of_ended(const PendingReporter& reporter) {
    char buffer[1024];
    ssize_t n;
    do {
        n = ::recv(reporter.reasons.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return text;
}

// One try to reach a started reporter on its socket.
//
// Anyone who may write to the temporary folder can listen at a socket path before the reporter
// does, and would then be sent the crashed process's registers and the pipe end that holds it.
// So the connection is used only when the process listening is the one started, under this user.
// Any other is hung up on before anything is sent, and that reporter is ended.
struct ConnectAttempt {
    enum Outcome { connected, not_yet, failed } outcome = not_yet;
    FileDescriptor socket;  // connected only
    std::string failure;    // failed only: the reporter has been ended (or has ended) and reaped
    std::string reporter_reason;  // failed only: the reporter's own reason, when it gave one

    // A reporter of no use: one still running is ended and reaped; its socket file goes.
    static ConnectAttempt give_up(const PendingReporter& reporter, std::string why, bool running,
                                  std::string reporter_reason = {}) {
        if (running) {
            discard(reporter.pid, reporter.socket_path);
        } else {
            ::unlink(reporter.socket_path.c_str());
        }
        return {failed, FileDescriptor(), std::move(why), std::move(reporter_reason)};
    }
};

ConnectAttempt try_connect(const PendingReporter& reporter) {
    auto address = local_address(reporter.socket_path);
    if (!address) return ConnectAttempt::give_up(reporter, address.error(), true);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return ConnectAttempt::give_up(reporter, "socket: " + describe_os_error(errno), true);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address->addr), sizeof address->addr) !=
        0) {
        // Not listening yet, unless it never will.
        if (reaped(reporter.pid)) {
            std::string reason = reason_of_ended(reporter);
            std::string why = "the crash reporter ended before it answered";
            if (!reason.empty()) why += ": " + reason;
            return ConnectAttempt::give_up(reporter, std::move(why), false, std::move(reason));
        }
        return {};
    }
    const ucred peer = peer_of(fd.get());
    if (peer.pid != reporter.pid || peer.uid != ::geteuid()) {
        fd = FileDescriptor();
        return ConnectAttempt::give_up(
            reporter,
            "the crash reporter's socket was answered by process " + std::to_string(peer.pid) +
                " (user " + std::to_string(peer.uid) + "), not by the reporter started",
            true);
    }
    // Where Yama restricts ptrace, the reporter needs our leave; elsewhere this fails harmlessly.
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(reporter.pid), 0, 0, 0);
    return {ConnectAttempt::connected, std::move(fd), {}, {}};
}

// Said on standard error when the application starts without a reporter answering (`awaited`
// when one started still may), again only for a reporter's own reason not said yet, and once
// more when one answers later.
void tell_dumps_unavailable(const std::string& why, bool awaited) {
    std::fprintf(stderr, "morvat: crash dumps are not available yet: %s; %s\n", why.c_str(),
                 awaited ? "a crash reporter is awaited in the background"
                         : "new crash reporters are tried in the background");
    std::fflush(stderr);
}

void tell_dumps_available() {
    std::fprintf(stderr, "morvat: the crash reporter answered; crash dumps are available\n");
    std::fflush(stderr);
}

}  // namespace

struct ReporterLink::Watch {
    std::atomic<bool> stop{false};
    FileDescriptor wake{::eventfd(0, EFD_CLOEXEC)};  // written to stop the thread
    std::thread thread;
};

ReporterLink::ReporterLink(LaunchSettings settings)
    : m_settings(std::move(settings)),
      // Unconnected until a reporter answers: a crash handler's send on it fails at once.
      m_socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)),
      m_pause(first_pause),
      m_watch(std::make_unique<Watch>()) {}

ReporterLink::~ReporterLink() {
    if (m_handlers_installed) {
        for (std::size_t i = 0; i < crash_signal_count; ++i) {
            sigaction(crash_signals[i], &g_previous_actions[i], nullptr);
        }
        g_reporter_socket = -1;
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
        std::free(g_alt_stack);
        g_alt_stack = nullptr;
    }
    if (m_watch->thread.joinable()) {
        m_watch->stop = true;
        std::uint64_t one = 1;
        (void)!::write(m_watch->wake.get(), &one, sizeof one);
        m_watch->thread.join();
    }
    // A reporter that never answered has no connection to lose, so it would not end by itself.
    if (m_pending) discard(m_pending->pid, m_pending->socket_path);
    std::erase_if(m_ended, reaped);
    // m_socket closes last, once no thread can send on it.
}

void ReporterLink::adopt(FileDescriptor socket) {
    // Atomically in place of the old connection: a crash handler sending right now uses either
    // the old (dead or unconnected) one or the new one, never a closed or reused number.
    ::dup3(socket.get(), m_socket.get(), O_CLOEXEC);
    m_socket_path = std::move(m_pending->socket_path);
    m_reporter_pid = m_pending->pid;
    m_pending.reset();
    m_pause = first_pause;
    if (m_told_unavailable && !m_told_available) {
        tell_dumps_available();
        m_told_available = true;
    }
}

void ReporterLink::start_later(std::chrono::steady_clock::time_point now) {
    m_next_start = now + m_pause;
    m_pause = std::min<std::chrono::steady_clock::duration>(m_pause * 2, longest_pause);
}

void ReporterLink::connect_first() {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + m_settings.connect_timeout;
    m_next_start = clock::now();
    std::string why;     // the last reporter's failure
    std::string reason;  // and its own reason
    for (;;) {
        if (!m_pending && clock::now() >= m_next_start) {
            auto spawned = spawn_reporter(m_settings);
            if (spawned) {
                m_pending = std::move(*spawned);
            } else {
                why = spawned.error();
                reason.clear();
                start_later(clock::now());
            }
        }
        if (m_pending) {
            auto attempt = try_connect(*m_pending);
            if (attempt.outcome == ConnectAttempt::connected) {
                adopt(std::move(attempt.socket));
                return;
            }
            if (attempt.outcome == ConnectAttempt::failed) {
                // Ended or impostor: another reporter on a new path, after the pause.
                why = std::move(attempt.failure);
                reason = std::move(attempt.reporter_reason);
                m_pending.reset();
                start_later(clock::now());
            }
        }
        // A next start past the deadline is the watching thread's: start-up waits no longer.
        const auto next = m_pending ? clock::now() + connect_poll : m_next_start;
        if (next > deadline) break;
        std::this_thread::sleep_until(next);
    }
    // The application goes on; the watching thread keeps waiting for this reporter, or starts
    // others, as it does for one that ends later.
    if (m_pending) {
        why = "the crash reporter did not answer within " +
              std::to_string(m_settings.connect_timeout.count()) + " ms";
        reason.clear();
    }
    tell_dumps_unavailable(why, m_pending.has_value());
    m_told_unavailable = true;
    m_told_reason = std::move(reason);
}

void ReporterLink::watch() {
    using clock = std::chrono::steady_clock;
    const auto interval = m_settings.ping_interval;
    bool connected = m_reporter_pid.load() != 0;
    auto next_ping = clock::now() + interval;

    while (!m_watch->stop) {
        auto now = clock::now();
        clock::duration wait = connected   ? next_ping - now
                               : m_pending ? clock::duration(connect_poll)
                                           : m_next_start - now;
        // Ended reporters not reaped yet are looked at again within one ping interval.
        if (!m_ended.empty()) wait = std::min<clock::duration>(wait, interval);
        const auto wait_ms =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, clock::duration::zero()));
        pollfd fds[2] = {{m_watch->wake.get(), POLLIN, 0},
                         {connected ? m_socket.get() : -1, POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(wait_ms.count(), 60000)));
        if (m_watch->stop) break;

        pid_t pid = m_reporter_pid.load();
        bool ended = false;  // the current reporter is gone
        bool reaped_now = false;
        if (connected && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // The reporter never sends anything: a readable socket means it has closed its end.
            char byte;
            ssize_t n = ::recv(m_socket.get(), &byte, 1, MSG_DONTWAIT);
            ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
        now = clock::now();
        if (connected && !ended && now >= next_ping) {
            std::uint32_t ping = message_ping;
            // Without waiting: a stopped reporter's full queue must not hold this thread.
            ssize_t sent = ::send(m_socket.get(), &ping, sizeof ping, MSG_NOSIGNAL | MSG_DONTWAIT);
            ended = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
            next_ping = now + interval;
        }
        if (connected && !ended && reaped(pid)) ended = reaped_now = true;
        if (connected && ended) {
            connected = false;
            m_reporter_pid = 0;
            if (!reaped_now) m_ended.push_back(pid);
            // A killed reporter could not remove its socket file.
            ::unlink(m_socket_path.c_str());
            m_next_start = now;
        }
        std::erase_if(m_ended, reaped);

        // No new reporter once a crash is being handled: the process is about to end.
        if (connected || g_handling_crash.load()) continue;
        if (m_pending) {
            auto attempt = try_connect(*m_pending);
            if (attempt.outcome == ConnectAttempt::connected) {
                adopt(std::move(attempt.socket));
                connected = true;
                next_ping = clock::now() + interval;
            } else if (attempt.outcome == ConnectAttempt::failed) {
                m_pending.reset();
                start_later(now);
                // Each replacement of a reporter that can never listen fails for the same
                // reason: it is said once, and again only when it changes.
                if (m_told_unavailable && !m_told_available && !attempt.reporter_reason.empty() &&
                    attempt.reporter_reason != m_told_reason) {
                    tell_dumps_unavailable(attempt.failure, false);
                    m_told_reason = std::move(attempt.reporter_reason);
                }
            } else if (now - m_pending->started > longest_pause) {
                // Started a minute ago and still not listening: stuck, or stopped.
                discard(m_pending->pid, m_pending->socket_path);
                m_pending.reset();
                start_later(now);
            }
            continue;
        }
        if (now < m_next_start) continue;
        auto spawned = spawn_reporter(m_settings);
        if (spawned) {
            m_pending = std::move(*spawned);
        } else {
            start_later(now);
        }
    }
}

Result<void> ReporterLink::install_handlers() {
    if (g_reporter_socket.load() >= 0) return make_error("crash handlers are already installed");
    g_alt_stack_size = std::max<std::size_t>(16384, SIGSTKSZ);
    g_alt_stack = std::malloc(g_alt_stack_size);
    if (g_alt_stack == nullptr) return make_error("no memory for the signal stack");
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = g_alt_stack_size;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(g_alt_stack);
        g_alt_stack = nullptr;
        return make_error("sigaltstack: " + describe_os_error(errno));
    }
    g_reporter_socket = m_socket.get();
    g_handling_crash = false;
    for (std::size_t i = 0; i < crash_signal_count; ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_crash_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(crash_signals[i], &action, &g_previous_actions[i]) != 0) {
            for (std::size_t k = 0; k < i; ++k)
                sigaction(crash_signals[k], &g_previous_actions[k], nullptr);
            g_reporter_socket = -1;
            return make_error("sigaction: " + describe_os_error(errno));
        }
    }
    m_handlers_installed = true;
    return {};
}

Result<std::unique_ptr<ReporterLink>> ReporterLink::start(LaunchSettings settings) {
    std::unique_ptr<ReporterLink> link(new ReporterLink(std::move(settings)));
    if (!link->m_socket) return make_error("socket: " + describe_os_error(errno));
    if (!link->m_watch->wake) return make_error("eventfd: " + describe_os_error(errno));
    link->connect_first();
    if (auto installed = link->install_handlers(); !installed)
        return std::move(installed).take_error();
    link->m_watch->thread = std::thread([raw = link.get()] { raw->watch(); });
    return link;
}

}  // namespace morvat::crash
