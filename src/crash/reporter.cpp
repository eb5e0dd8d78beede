#include "crash/reporter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/utf8.hpp"
#include "crash/crash_context.hpp"
#include "crash/minidump.hpp"
#include "crash/private_files.hpp"

extern char** environ;

namespace morvat::crash {
namespace {

using namespace std::chrono_literals;

// Messages on the socket (SOCK_SEQPACKET keeps each one whole).
enum MessageKind : std::uint32_t { message_ping = 1, message_dump = 2 };

struct DumpRequest {
    std::uint32_t kind;
    CrashContext context;
};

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

std::filesystem::path temp_folder() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : folder;
}

// A local socket's address holds at most 107 bytes of path, too few for a socket in a deep
// temporary folder. A longer path is reached through its folder: the folder is opened (O_PATH)
// and the socket named /proc/self/fd/<n>/<name>, which the kernel resolves to the same file in
// the same folder, under the same permissions. Unlike a socket outside the file system, only the
// user can reach it; unlike changing the working folder, it is safe in a process with threads.
struct LocalAddress {
    sockaddr_un addr{};
    FileDescriptor folder;  // a long path's folder, open while the address is in use
};

Result<LocalAddress> local_address(const std::filesystem::path& path) {
    LocalAddress out;
    out.addr.sun_family = AF_UNIX;
    std::string name = path.native();
    if (path.filename().empty()) return make_error("invalid reporter socket path");
    if (name.size() >= sizeof out.addr.sun_path) {
        out.folder =
            FileDescriptor(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!out.folder) {
            return make_error("cannot open the folder of " + path.string() + ": " +
                              std::strerror(errno));
        }
        name = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + path.filename().string();
        if (name.size() >= sizeof out.addr.sun_path)
            return make_error("invalid reporter socket path");
    }
    std::memcpy(out.addr.sun_path, name.c_str(), name.size() + 1);
    return out;
}

// --- reporter side ---

struct WrittenDump {
    FileDescriptor folder;
    std::string name;
    std::string content;
};

// Writes the dump of `pid` into the dump folder. The dump is the crashed process's memory, so the
// folder and the file are the user's alone from the moment they exist.
Result<WrittenDump> write_dump(const ReporterConfig& config, pid_t pid,
                               const CrashContext& context) {
    auto content = build_minidump(pid, context);
    if (!content) return std::move(content).take_error();
    auto folder = open_private_folder(config.dump_folder);
    if (!folder) return std::move(folder).take_error();
    WrittenDump dump{std::move(*folder), new_uuid_hyphenated() + ".dmp", std::move(*content)};
    auto file = create_private_file(dump.folder.get(), dump.name);
    if (!file) return std::move(file).take_error();
    if (const int error = write_all(file->get(), dump.content.data(), dump.content.size())) {
        ::unlinkat(dump.folder.get(), dump.name.c_str(), 0);
        return make_error(std::string("cannot write the dump: ") + std::strerror(error));
    }
    return dump;
}

// Serves one application on `socket_path`. Ok when serving ended normally.
Result<void> serve(const ReporterConfig& config, const std::filesystem::path& socket_path) {
    auto address = local_address(socket_path);
    if (!address) return std::move(address).take_error();
    ::unlink(socket_path.c_str());
    FileDescriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener) return make_error(std::string("socket: ") + std::strerror(errno));
    // Only our own user may connect.
    mode_t old_mask = ::umask(0077);
    int bound =
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address->addr), sizeof address->addr);
    ::umask(old_mask);
    if (bound != 0 || ::listen(listener.get(), 4) != 0) {
        std::string reason = std::strerror(errno);
        return make_error("cannot listen on " + socket_path.string() + ": " + reason);
    }
    // The socket file goes with the listener, whichever way serving ends.
    struct SocketFile {
        const std::filesystem::path& path;
        ~SocketFile() { ::unlink(path.c_str()); }
    } socket_file{socket_path};
    const int stale_ms = static_cast<int>(config.stale_timeout.count());

    // Only the application that started us (our parent, same user) is served.
    FileDescriptor connection;
    pid_t peer_pid = 0;
    while (!connection) {
        pollfd p{listener.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, stale_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        FileDescriptor caller(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!caller) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(caller.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
            cred.uid == ::getuid() && cred.pid == ::getppid()) {
            connection = std::move(caller);
            peer_pid = cred.pid;
        }
    }

    for (;;) {
        pollfd p{connection.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, stale_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) break;  // stale
        if (ready < 0) return make_error(std::string("poll: ") + std::strerror(errno));
        DumpRequest request{};
        iovec iov{&request, sizeof request};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(connection.get(), &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the application went away
        // The crashed application waits until its end of this pipe is closed.
        FileDescriptor crashed_waits;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c), sizeof(int));
                crashed_waits = FileDescriptor(received);
            }
        }
        if (request.kind == message_ping && !crashed_waits) continue;
        if (request.kind != message_dump || n != static_cast<ssize_t>(sizeof request) ||
            !crashed_waits) {
            continue;
        }

        auto dump = write_dump(config, peer_pid, request.context);
        // Let the crashed application go on dying; everything needed is in the file now.
        crashed_waits = FileDescriptor();
        if (dump) {
            if (config.dump_callback)
                config.dump_callback(dump->content, config.dump_folder / dump->name);
            ::unlinkat(dump->folder.get(), dump->name.c_str(), 0);
        } else {
            std::fprintf(stderr, "crash reporter: %s\n", dump.error().c_str());
        }
        break;
    }
    return {};
}

// --- application side ---

// Connects to the reporter's socket, retrying every 50 ms until `timeout` or until `stop` (may
// be null) turns true.
Result<FileDescriptor> connect_with_retry(const std::filesystem::path& path,
                                          std::chrono::milliseconds timeout,
                                          const std::atomic<bool>* stop) {
    auto address = local_address(path);
    if (!address) return std::move(address).take_error();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (!fd) return make_error(std::string("socket: ") + std::strerror(errno));
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address->addr),
                      sizeof address->addr) == 0) {
            return fd;
        }
        if (std::chrono::steady_clock::now() + 50ms > deadline ||
            (stop != nullptr && stop->load())) {
            return make_error("the crash reporter did not answer in time");
        }
        std::this_thread::sleep_for(50ms);
    }
}

struct Launched {
    FileDescriptor socket;
    pid_t pid = 0;
    std::filesystem::path socket_path;
};

// Starts a reporter and connects to it.
Result<Launched> launch_reporter(const ReporterLink::LaunchSettings& settings,
                                 const std::atomic<bool>* stop) {
    Launched out;
    out.socket_path = temp_folder() / ("temp-socket-" + new_uuid_simple());
    std::string name = settings.program_name;
    std::string argument = settings.server_argument + "=" + out.socket_path.string();
    std::vector<std::string> extra = settings.extra_arguments;
    std::vector<char*> argv{name.data(), argument.data()};
    for (auto& arg : extra) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Through /proc/self/exe: the program this process runs, even after an update has replaced
    // or removed the file at its path.
    if (int rc = posix_spawn(&out.pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
        rc != 0) {
        return make_error(std::string("cannot start the crash reporter: ") + std::strerror(rc));
    }
    auto fd = connect_with_retry(out.socket_path, settings.connect_timeout, stop);
    if (!fd) {
        // A reporter we cannot reach is of no use; ended and reaped now, it leaves nothing behind.
        ::kill(out.pid, SIGKILL);
        while (::waitpid(out.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::unlink(out.socket_path.c_str());
        return std::move(fd).take_error();
    }
    out.socket = std::move(*fd);
    // Where Yama restricts ptrace, the reporter needs our leave; elsewhere this fails harmlessly.
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(out.pid), 0, 0, 0);
    return out;
}

// True when `pid` has ended and is reaped now (or was reaped by someone else).
bool reaped(pid_t pid) {
    pid_t r;
    do {
        r = ::waitpid(pid, nullptr, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

ReporterConfig default_reporter_config() {
    ReporterConfig config;
    config.dump_folder = temp_folder() / "Crashes";
    return config;
}

ReporterConfig set_minidump_callback(ReporterConfig config, DumpCallback callback) {
    config.dump_callback = std::move(callback);
    return config;
}

bool is_reporter_process(const ReporterConfig& config, std::span<const std::string> arguments) {
    for (const auto& arg : arguments) {
        if (arg.starts_with(config.server_argument)) return true;
    }
    return false;
}

struct ReporterLink::Watch {
    std::atomic<bool> stop{false};
    FileDescriptor wake{::eventfd(0, EFD_CLOEXEC)};  // written to stop the thread
    std::thread thread;
};

ReporterLink::ReporterLink(LaunchSettings settings, FileDescriptor socket, pid_t reporter_pid,
                           std::filesystem::path socket_path)
    : m_settings(std::move(settings)),
      m_socket(std::move(socket)),
      m_reporter_pid(reporter_pid),
      m_socket_path(std::move(socket_path)),
      m_watch(std::make_unique<Watch>()) {
    m_watch->thread = std::thread([this] { watch(); });
}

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
    m_watch->stop = true;
    std::uint64_t one = 1;
    (void)!::write(m_watch->wake.get(), &one, sizeof one);
    m_watch->thread.join();
    std::erase_if(m_ended, reaped);
    // m_socket closes last, once no thread can send on it.
}

void ReporterLink::watch() {
    using clock = std::chrono::steady_clock;
    const auto interval = m_settings.ping_interval;
    constexpr auto longest_pause = std::chrono::milliseconds(60000);
    bool connected = true;
    auto next_ping = clock::now() + interval;
    auto next_start = clock::now();
    auto pause = interval;

    while (!m_watch->stop) {
        auto now = clock::now();
        auto until = connected ? next_ping : next_start;
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(until - now, clock::duration::zero()));
        // Ended reporters not reaped yet are looked at again within one ping interval.
        if (!m_ended.empty()) wait = std::min(wait, interval);
        pollfd fds[2] = {{m_watch->wake.get(), POLLIN, 0},
                         {connected ? m_socket.get() : -1, POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(wait.count(), 60000)));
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
            if (!reaped_now) m_ended.push_back(pid);
            // A killed reporter could not remove its socket file.
            ::unlink(m_socket_path.c_str());
            next_start = now;
        }
        std::erase_if(m_ended, reaped);

        // No new reporter once a crash is being handled: the process is about to end.
        if (connected || now < next_start || g_handling_crash.load()) continue;
        auto launched = launch_reporter(m_settings, &m_watch->stop);
        if (!launched) {
            next_start = clock::now() + pause;
            pause = std::min(pause * 2, longest_pause);
            continue;
        }
        // Atomically in place of the old connection: a crash handler sending right now uses
        // either the old (dead) one or the new one, never a closed or reused number.
        ::dup3(launched->socket.get(), m_socket.get(), O_CLOEXEC);
        m_reporter_pid = launched->pid;
        m_socket_path = std::move(launched->socket_path);
        connected = true;
        pause = interval;
        next_ping = clock::now() + interval;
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
        return make_error(std::string("sigaltstack: ") + std::strerror(errno));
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
            return make_error(std::string("sigaction: ") + std::strerror(errno));
        }
    }
    m_handlers_installed = true;
    return {};
}

CrashReporterGuard start_reporter(ReporterConfig config, std::span<const std::string> arguments) {
    for (const auto& arg : arguments) {
        if (!arg.starts_with(config.server_argument)) continue;
        auto eq = arg.find('=');
        std::filesystem::path socket_path = eq == std::string::npos ? "" : arg.substr(eq + 1);
        auto served = serve(config, socket_path);
        if (!served) return std::move(served).take_error();
        std::fflush(nullptr);
        // The client's threads may still run; end without running destructors under them.
        std::_Exit(0);
    }

    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("cannot determine the running executable: " + ec.message());
    ReporterLink::LaunchSettings settings{config.server_argument, config.connect_timeout,
                                          config.stale_timeout / 2, exe.string(),
                                          std::move(config.extra_arguments)};
    auto first = launch_reporter(settings, nullptr);
    if (!first) return std::move(first).take_error();
    std::unique_ptr<ReporterLink> link(new ReporterLink(
        std::move(settings), std::move(first->socket), first->pid, std::move(first->socket_path)));
    if (auto installed = link->install_handlers(); !installed)
        return std::move(installed).take_error();
    link->keep(std::move(config.dump_callback));
    return link;
}

Attachment minidump_attachment(std::string_view content, const std::filesystem::path& path) {
    Attachment attachment;
    attachment.content = std::string(content);
    auto name = path.filename().string();
    attachment.filename = name.empty() ? "minidump.dmp" : utf8::to_text_lossy(name);
    attachment.attachment_type = "event.minidump";
    return attachment;
}

void mark_crash_reporter_scope() {
    auto& hub = Hub::current();
    if (!hub.is_active()) return;
    hub.configure_scope([](Scope& scope) { scope.extra["event.process"] = "crash-reporter"; });
}

void capture_minidump_event(std::string_view content, const std::filesystem::path& path) {
    auto& hub = Hub::current();
    Json event = {{"level", "fatal"}};
    if (!hub.is_active()) {
        hub.capture_event(std::move(event));
        return;
    }
    ScopeGuard scope;
    hub.configure_scope([&](Scope& s) {
        s.extra.erase("event.process");
        s.attachments.push_back(minidump_attachment(content, path));
    });
    hub.capture_event(std::move(event));
}

void on_minidump_received(const CrashReportingClient& client, std::string_view content,
                          const std::filesystem::path& path) {
    capture_minidump_event(content, path);
    (void)client.flush(std::chrono::seconds(5));
}

CrashReporterGuard start_crash_reporter(const CrashReportingClient& client,
                                        std::span<const std::string> arguments,
                                        std::vector<std::string> extra_arguments) {
    auto copy = std::make_shared<CrashReportingClient>(client);
    auto config =
        set_minidump_callback(default_reporter_config(),
                              [copy](std::string_view content, const std::filesystem::path& path) {
                                  on_minidump_received(*copy, content, path);
                              });
    config.extra_arguments = std::move(extra_arguments);
    bool reporter = is_reporter_process(config, arguments);
    if (reporter) mark_crash_reporter_scope();
    auto guard = start_reporter(std::move(config), arguments);
    if (reporter) {
        // Serving failed. Going on would open a second application window; end instead.
        std::fprintf(stderr, "crash reporter: %s\n", guard ? "not served" : guard.error().c_str());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return guard;
}

}  // namespace morvat::crash
