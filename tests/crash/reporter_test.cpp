// The crash-dump reporter end to end: this test executable doubles as the application under
// test ("--probe=<what>") and, like the real program, as its own reporter
// ("--crash-reporter-server=<socket>"). Both report to a loopback server whose address they
// get in MORVAT_TEST_DSN, or the reporter from its "--probe-dsn=" argument; TMPDIR points them
// at the test's own temporary folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <thread>

#include "base/stop.hpp"
#include "crash/client.hpp"
#include "crash/reporter.hpp"
#include "crash/reporter_socket.hpp"
#include "support/deadline.hpp"
#include "support/envelope_server.hpp"
#include "support/temp_dir.hpp"

namespace morvat::crash {
namespace {

using namespace std::chrono_literals;

// The stand-in listener's wait for its next message, for poll(2).
int poll_deadline_ms() { return static_cast<int>(test::deadline(60s).count()); }

constexpr std::string_view probe_dsn_switch = "--probe-dsn=";

ClientOptions probe_options(std::span<const std::string> arguments,
                            const char* dsn_variable = "MORVAT_TEST_DSN") {
    ClientOptions options;
    const char* dsn = std::getenv(dsn_variable);
    options.dsn = dsn ? dsn : "";
    for (const auto& arg : arguments) {
        if (arg.starts_with(probe_dsn_switch)) options.dsn = arg.substr(probe_dsn_switch.size());
    }
    options.release = "morvat-desktop@0.1.0";
    options.auto_session_tracking = true;
    return options;
}

// Under MORVAT_TEST_REPORTER_STARTS=<file> the probe notes when its start-up begins ("application
// <ms>") and every reporter when it starts ("reporter <ms>"), on the monotonic clock all processes
// share; one write each, appended.
void note_start(const char* what) {
    const char* file = std::getenv("MORVAT_TEST_REPORTER_STARTS");
    if (file == nullptr) return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const std::string line = std::string(what) + " " + std::to_string(now.count()) + "\n";
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

// Read at run time, so the compiler cannot see (and drop) the bad write.
volatile std::uintptr_t g_bad_address = 0x10;

[[gnu::noinline]] void crash_by_bad_write() {
    *reinterpret_cast<volatile int*>(g_bad_address) = 42;
}

// The application side of a probe run: the same start-up as the program's, then `what`.
int run_probe(const std::string& what, std::span<const std::string> arguments) {
    // "segv-forwarded": the address is in a variable the reporter does not read; the reporter
    // learns it only from the argument handed on to it.
    const bool forwarded = what == "segv-forwarded";
    auto guard =
        init(probe_options(arguments, forwarded ? "MORVAT_TEST_FORWARDED_DSN" : "MORVAT_TEST_DSN"));
    std::vector<std::string> reporter_arguments;
    if (forwarded) {
        reporter_arguments.push_back(std::string(probe_dsn_switch) + guard.client().options().dsn);
    }
    note_start("application");
    auto reporter = start_crash_reporter(guard.client(), arguments, reporter_arguments);
    if (!reporter) {
        std::fprintf(stderr, "probe: reporter not started: %s\n", reporter.error().c_str());
        return 3;
    }
    // A reporter that did not answer within the start-up's wait may still come.
    if (pid_t pid = (*reporter)->reporter_pid()) {
        std::printf("reporter %d\n", pid);
    } else {
        std::printf("no reporter yet\n");
    }
    std::fflush(stdout);
    if (what == "segv-thread" || forwarded) {
        std::thread([] { crash_by_bad_write(); }).join();
    } else if (what == "abort") {
        std::abort();
    } else if (what == "stop") {
        stop_process("Failed to initialize the database", "disk I/O error");
    } else if (what == "wait") {
        // Tells of every new reporter, and crashes when standard input says "crash".
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            pid_t shown = (*reporter)->reporter_pid();
            while (!done) {
                if (pid_t now = (*reporter)->reporter_pid(); now != shown) {
                    if (now != 0) std::printf("reporter %d\n", now);
                    std::fflush(stdout);
                    shown = now;
                }
                std::this_thread::sleep_for(10ms);
            }
        });
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "crash") crash_by_bad_write();
        }
        done = true;
        watcher.join();
    }
    // "exit": the start-up routine's release order.
    { auto released = std::move(reporter); }
    guard.close();
    return 0;
}

// Another process answering the reporter's socket: started as the reporter, this process leaves
// the socket to a child of its own, which listens there, takes whatever connects and, once the
// connection is gone, writes to `record` the started process's pid and what arrived:
// "started <pid> impostor <pid> messages <n> dumps <n> descriptors <n>".
int run_impostor(const std::string& socket_path, const std::string& record) {
    const pid_t started = getpid();
    pid_t child = fork();
    if (child != 0) {
        // The started process waits for its child, unless the application ends it first.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return 0;
    }
    int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    unlink(socket_path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 4) != 0) {
        _exit(4);
    }
    int messages = 0;
    int dumps = 0;
    int descriptors = 0;
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, poll_deadline_ms()) == 1) {
        int connection = accept(listener, nullptr, nullptr);
        for (;;) {
            pollfd c{connection, POLLIN, 0};
            if (poll(&c, 1, poll_deadline_ms()) != 1) break;
            auto message = receive_message(connection);
            if (!message) break;
            ++messages;
            dumps += message->request.kind == message_dump;
            // Closing it lets a crashed application go on dying.
            descriptors += static_cast<bool>(message->attached);
        }
    }
    std::ofstream(record + ".part")
        << "started " << started << " impostor " << getpid() << " messages " << messages
        << " dumps " << dumps << " descriptors " << descriptors << "\n";
    std::rename((record + ".part").c_str(), record.c_str());
    _exit(0);
}

struct ProcessResult {
    pid_t pid = 0;
    int status = 0;
    std::string output;
};

class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Orphaned reporters come back to us, so we can see how they end.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // A probe that ended early must fail the test, not end it.
        signal(SIGPIPE, SIG_IGN);
    }

    // Runs this executable with `args`; returns the probe's wait status and its output, and
    // the reporter's wait status (it ends after the probe).
    std::pair<ProcessResult, int> run(const std::vector<std::string>& args,
                                      const char* dsn_variable = "MORVAT_TEST_DSN") {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            unsetenv("MORVAT_TEST_DSN");
            setenv(dsn_variable, m_server.dsn().c_str(), 1);
            setenv("TMPDIR", m_temp.path().c_str(), 1);
            std::vector<char*> argv;
            std::string exe = "/proc/self/exe";
            argv.push_back(exe.data());
            std::vector<std::string> copies = args;
            for (auto& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv("/proc/self/exe", argv.data());
            _exit(127);
        }
        close(out[1]);
        ProcessResult probe;
        probe.pid = pid;
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) probe.output.append(buf, n);
        close(out[0]);
        waitpid(pid, &probe.status, 0);
        // Any further child is the reporter, re-parented to us.
        int reporter_status = -1;
        pid_t other = waitpid(-1, &reporter_status, 0);
        if (other <= 0) reporter_status = -1;
        return {probe, reporter_status};
    }

    // A probe that runs until told otherwise: it prints "reporter <pid>" for every reporter it
    // is linked to and reads commands on its standard input.
    struct LiveProbe {
        pid_t pid = 0;
        int input = -1;
        int output = -1;
        std::string pending;
    };

    // Starts this executable with `args`, the temporary folder `tmpdir` and the file-creation
    // mask `mask`; its standard error (and its reporters') goes to `errors` when one is named.
    LiveProbe start(const std::vector<std::string>& args, const std::filesystem::path& tmpdir,
                    mode_t mask = 022, const std::filesystem::path& errors = {}) {
        int in[2];
        int out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGPIPE, SIG_DFL);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            if (!errors.empty()) {
                int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (fd >= 0) dup2(fd, STDERR_FILENO);
            }
            setenv("MORVAT_TEST_DSN", m_server.dsn().c_str(), 1);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            umask(mask);
            std::vector<std::string> copies = args;
            std::vector<char*> argv{const_cast<char*>("/proc/self/exe")};
            for (auto& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv("/proc/self/exe", argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        return {pid, in[1], out[0], {}};
    }

    // The next reporter the probe tells of; 0 when it tells of none within a minute.
    static pid_t next_reporter(LiveProbe& probe) {
        const auto deadline = std::chrono::steady_clock::now() + test::deadline(60s);
        for (;;) {
            if (auto end = probe.pending.find('\n'); end != std::string::npos) {
                std::string line = probe.pending.substr(0, end);
                probe.pending.erase(0, end + 1);
                if (line.starts_with("reporter ")) return std::atoi(line.c_str() + 9);
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{probe.output, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
            char buf[256];
            ssize_t n = read(probe.output, buf, sizeof buf);
            if (n <= 0) return 0;
            probe.pending.append(buf, static_cast<std::size_t>(n));
        }
    }

    static void crash(LiveProbe& probe) { EXPECT_EQ(write(probe.input, "crash\n", 6), 6); }

    // Where a crash's dump lay while the reporter sent it, and what the file and its folder were.
    struct HeldDump {
        std::filesystem::path path;  // empty when no dump file was found
        struct stat file {};
        struct stat folder {};
    };

    // Crashes the probe while the service holds its answer (the reporter keeps its dump until the
    // service has answered), and finds the dump file anywhere under `root`, links not followed.
    HeldDump crash_and_find_dump(LiveProbe& probe, const std::filesystem::path& root) {
        HeldDump held;
        m_server.hold();
        crash(probe);
        if (!m_server.wait_for(1, test::deadline(60s))) {
            m_server.release();
            ADD_FAILURE() << "nothing sent";
            return held;
        }
        auto envelope = parse_envelope(m_server.requests()[0].body);
        const EnvelopeItem* dump = envelope ? envelope->find_item("attachment") : nullptr;
        if (dump != nullptr) {
            std::string name = dump->headers["filename"];
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (entry.path().filename() == name) held.path = entry.path();
            }
            if (!held.path.empty()) {
                lstat(held.path.c_str(), &held.file);
                lstat(held.path.parent_path().c_str(), &held.folder);
            }
        }
        m_server.release();
        EXPECT_NE(dump, nullptr) << "no dump attached";
        return held;
    }

    // Waits for the probe to end; returns its wait status and its last reporter's (which ends
    // after the probe).
    static std::pair<int, int> wait_for_end(LiveProbe& probe) {
        close(probe.input);
        int status = 0;
        waitpid(probe.pid, &status, 0);
        close(probe.output);
        int reporter_status = -1;
        if (waitpid(-1, &reporter_status, 0) <= 0) reporter_status = -1;
        return {status, reporter_status};
    }

    int dumps_received() const {
        int dumps = 0;
        for (const auto& e : envelopes()) {
            for (const auto& item : e.items)
                dumps += item.headers.value("attachment_type", "") == "event.minidump";
        }
        return dumps;
    }

    std::vector<Envelope> envelopes() const {
        std::vector<Envelope> out;
        for (const auto& request : m_server.requests()) {
            auto envelope = parse_envelope(request.body);
            EXPECT_TRUE(envelope);
            if (envelope) out.push_back(*envelope);
        }
        return out;
    }

    test::EnvelopeServer m_server;
    test::TempDir m_temp;
};

// The state letter of a process ('Z' for a zombie), or 0 once it is gone (reaped).
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    auto close_paren = stat.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= stat.size()
               ? 0
               : stat[close_paren + 2];
}

// Waits (checking every 20 ms) until `condition` holds; false if it does not within a minute.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + test::deadline(60s);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buf;
    while (auto n = fread(buf.data(), 1, buf.size(), pipe)) output.append(buf.data(), n);
    pclose(pipe);
    return output;
}

TEST_F(ReporterTest, CrashOnASecondThreadIsSentAsAFatalEventWithItsDump) {
    auto [probe, reporter] = run({"--probe=segv-thread"});
    ASSERT_TRUE(WIFSIGNALED(probe.status)) << probe.output;
    EXPECT_EQ(WTERMSIG(probe.status), SIGSEGV);
    ASSERT_TRUE(WIFEXITED(reporter));
    EXPECT_EQ(WEXITSTATUS(reporter), 0);

    // The reporter flushed before it ended: the event is there now.
    auto all = envelopes();
    const Envelope* crash = nullptr;
    for (const auto& e : all) {
        if (e.find_item("event")) crash = &e;
    }
    ASSERT_NE(crash, nullptr);
    auto event = *crash->find_item("event")->payload_json();
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "morvat-desktop@0.1.0");
    EXPECT_FALSE(event.contains("extra") && event["extra"].contains("event.process"));
    std::vector<const EnvelopeItem*> attachments;
    for (const auto& item : crash->items) {
        if (item.type() == "attachment") attachments.push_back(&item);
    }
    ASSERT_EQ(attachments.size(), 1u);
    const auto& dump = *attachments[0];
    EXPECT_EQ(dump.headers["attachment_type"], "event.minidump");
    EXPECT_FALSE(dump.headers.contains("content_type"));
    std::string filename = dump.headers["filename"];
    EXPECT_EQ(filename.size(), 36u + 4u);
    EXPECT_TRUE(filename.ends_with(".dmp"));
    ASSERT_GE(dump.payload.size(), 4u);
    EXPECT_EQ(dump.payload.substr(0, 4), "MDMP");
    // The crash ends the reporter's session as crashed, in the same envelope.
    ASSERT_NE(crash->find_item("session"), nullptr);
    EXPECT_EQ(crash->find_item("session")->payload_json()->at("status"), "crashed");

    // The dump file and the socket are gone.
    EXPECT_FALSE(std::filesystem::exists(m_temp / "Crashes" / filename));
    for (const auto& entry : std::filesystem::directory_iterator(m_temp.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("temp-socket-")) << entry.path();
    }

    // A real reader understands it: the crashing thread is the second thread, the signal SIGSEGV.
    auto path = m_temp / "sent.dmp";
    std::ofstream(path, std::ios::binary) << dump.payload;
    std::string yaml = run_command("obj2yaml " + path.string() + " 2>&1");
    ASSERT_NE(yaml.find("--- !minidump"), std::string::npos) << yaml.substr(0, 2000);
    auto exception = yaml.find("Type:            Exception");
    ASSERT_NE(exception, std::string::npos) << yaml.substr(0, 4000);
    auto section = yaml.substr(exception, 300);
    EXPECT_NE(section.find("Exception Code:  0xB\n"), std::string::npos) << section;  // SIGSEGV
    EXPECT_NE(section.find("Exception Flags: 0x1\n"), std::string::npos) << section;  // SEGV_MAPERR
    EXPECT_NE(section.find("Exception Address: 0x10\n"), std::string::npos) << section;
    auto tid_at = section.find("Thread ID:");
    ASSERT_NE(tid_at, std::string::npos) << section;
    auto tid = std::strtoul(section.c_str() + tid_at + std::strlen("Thread ID:"), nullptr, 0);
    // Not the main thread (whose id is the process id), but one of the dumped threads.
    EXPECT_NE(tid, static_cast<unsigned long>(probe.pid));
    char listed[64];
    std::snprintf(listed, sizeof listed, "Thread Id:       0x%lX\n", tid);
    EXPECT_NE(yaml.find(listed), std::string::npos);
    std::snprintf(listed, sizeof listed, "Thread Id:       0x%X\n",
                  static_cast<unsigned>(probe.pid));
    EXPECT_NE(yaml.find(listed), std::string::npos);
    for (const char* stream :
         {"ThreadList", "ModuleList", "MemoryList", "SystemInfo", "LinuxCPUInfo", "LinuxProcStatus",
          "LinuxCMDLine", "LinuxEnviron", "LinuxAuxv", "LinuxMaps"}) {
        EXPECT_NE(yaml.find(std::string("Type:            ") + stream + "\n"), std::string::npos)
            << stream;
    }
    EXPECT_NE(yaml.find("Processor Arch:  AMD64"), std::string::npos);
    EXPECT_NE(yaml.find("Platform ID:     Linux"), std::string::npos);
    // The executable is a module with its ELF build id ("BpEL" record).
    auto module = yaml.find("crash_reporter_test'\n");
    ASSERT_NE(module, std::string::npos);
    EXPECT_EQ(yaml.substr(module, 200).find("CodeView Record: 4C457042"),
              yaml.substr(module, 200).find("CodeView Record:"));
    EXPECT_NE(yaml.substr(module, 200).find("CodeView Record: 4C457042"), std::string::npos);
}

TEST_F(ReporterTest, AbortIsReportedAndTheProcessStillDiesOfIt) {
    auto [probe, reporter] = run({"--probe=abort"});
    ASSERT_TRUE(WIFSIGNALED(probe.status));
    EXPECT_EQ(WTERMSIG(probe.status), SIGABRT);
    EXPECT_EQ(WEXITSTATUS(reporter), 0);
    EXPECT_EQ(dumps_received(), 1);
}

TEST_F(ReporterTest, TheReporterSendsTheDumpWhereItsExtraArgumentsSay) {
    auto [probe, reporter] = run({"--probe=segv-forwarded"}, "MORVAT_TEST_FORWARDED_DSN");
    ASSERT_TRUE(WIFSIGNALED(probe.status)) << probe.output;
    ASSERT_TRUE(WIFEXITED(reporter)) << reporter;
    EXPECT_EQ(WEXITSTATUS(reporter), 0);
    EXPECT_EQ(dumps_received(), 1);
}

TEST_F(ReporterTest, ClosingTheApplicationEndsTheReporterAndSendsTheSession) {
    auto [probe, reporter] = run({"--probe=exit"});
    ASSERT_TRUE(WIFEXITED(probe.status));
    EXPECT_EQ(WEXITSTATUS(probe.status), 0);
    ASSERT_TRUE(WIFEXITED(reporter)) << reporter;
    EXPECT_EQ(WEXITSTATUS(reporter), 0);

    std::vector<Json> sessions;
    for (const auto& e : envelopes()) {
        EXPECT_EQ(e.find_item("event"), nullptr);
        for (const auto& item : e.items) {
            if (item.type() == "session") sessions.push_back(*item.payload_json());
        }
    }
    // Only the application's session: the reporter sends none of its own without a crash.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["status"], "exited");
    EXPECT_EQ(sessions[0]["init"], true);
    EXPECT_EQ(sessions[0]["attrs"]["release"], "morvat-desktop@0.1.0");
}

TEST_F(ReporterTest, AProcessStopIsReportedBeforeTheProcessEnds) {
    auto [probe, reporter] = run({"--probe=stop"});
    ASSERT_TRUE(WIFEXITED(probe.status));
    EXPECT_EQ(WEXITSTATUS(probe.status), stop_exit_code);
    // Read right after the process ended: the stop hook flushed before exiting.
    std::vector<Json> events;
    for (const auto& e : envelopes()) {
        if (auto* item = e.find_item("event")) events.push_back(*item->payload_json());
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "fatal");
    EXPECT_EQ(events[0]["message"]["formatted"],
              "Failed to initialize the database: disk I/O error");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"],
              "Failed to initialize the database: disk I/O error");
    EXPECT_EQ(WEXITSTATUS(reporter), 0);
}

// Reporting keeps working for the whole session whatever ends the reporter, and no ended
// reporter is left a zombie. Stopping the application (SIGSTOP, a debugger) for longer than the
// 5 s stale time-out makes the reporter give up on it, so that case takes a real 5 s.
TEST_F(ReporterTest, AnEndedReporterIsReapedAndReplacedSoALaterCrashStillArrives) {
    struct Case {
        const char* name;
        void (*end_reporter)(pid_t probe, pid_t reporter);
    };
    const Case cases[] = {
        {"reporter killed", [](pid_t, pid_t reporter) { kill(reporter, SIGKILL); }},
        {"application stopped past the stale time-out",
         [](pid_t probe, pid_t reporter) {
             kill(probe, SIGSTOP);
             // The reporter ends; the stopped application cannot reap it yet.
             EXPECT_TRUE(eventually([&] { return process_state(reporter) == 'Z'; }));
             kill(probe, SIGCONT);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clear_requests();
        auto probe = start({"--probe=wait"}, m_temp.path());
        pid_t first = next_reporter(probe);
        ASSERT_GT(first, 0);
        c.end_reporter(probe.pid, first);
        pid_t second = next_reporter(probe);
        ASSERT_GT(second, 0) << "no new reporter";
        EXPECT_NE(second, first);
        EXPECT_TRUE(eventually([&] { return process_state(first) == 0; }))
            << "the ended reporter is a zombie";

        crash(probe);
        auto [status, reporter] = wait_for_end(probe);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        ASSERT_TRUE(WIFEXITED(reporter));
        EXPECT_EQ(WEXITSTATUS(reporter), 0);
        EXPECT_EQ(dumps_received(), 1);
    }
}

// What standard error hears when the start-up's wait ends with a reporter still starting.
constexpr std::string_view awaited_line =
    "morvat: crash dumps are not available yet: the crash reporter did not answer within 3000 ms; "
    "a crash reporter is awaited in the background\n";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// On a busy machine the first reporter may take longer to start than the start-up waits for it
// (3 s). The application goes on all the same, says once that dumps are not available yet, waits
// on for that reporter (or starts another when it ends without answering), says once when one
// answers, and a crash from then on arrives with its dump. One that ends at once is replaced
// after a short pause; whether the replacement answers within the start-up's wait depends on the
// machine's load, so either nothing is said, or the same two lines as for a slow one.
TEST_F(ReporterTest, AFirstReporterSlowToAnswerIsWaitedForOrReplaced) {
    const std::string awaited(awaited_line);
    const std::string ended =
        "morvat: crash dumps are not available yet: the crash reporter ended before it "
        "answered; new crash reporters are tried in the background\n";
    const std::string answered = "morvat: the crash reporter answered; crash dumps are available\n";
    struct Case {
        const char* name;
        const char* first;  // what the first reporter does (see main)
        // What standard error may hear: a line why dumps are not available yet, then the
        // answer; or nothing.
        std::vector<std::string> unavailable;
        bool may_be_silent;
        bool first_one_answers;
    };
    const Case cases[] = {
        {"answers after the start-up's wait", "slow", {awaited}, false, true},
        {"ends after the start-up's wait without answering",
         "slow-then-end",
         {awaited},
         false,
         false},
        // The start-up's wait ends while the replacement starts, or (on a very busy machine)
        // before it is started.
        {"ends at once", "end", {awaited, ended}, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clear_requests();
        const auto marker = m_temp / ("first-" + std::to_string(n));
        const auto errors = m_temp / ("stderr-" + std::to_string(n++));
        setenv("MORVAT_TEST_FIRST_REPORTER", (std::string(c.first) + ":" + marker.string()).c_str(),
               1);
        auto probe = start({"--probe=wait"}, m_temp.path(), 022, errors);
        unsetenv("MORVAT_TEST_FIRST_REPORTER");
        const pid_t reporter = next_reporter(probe);
        ASSERT_GT(reporter, 0) << read_text(errors);
        const pid_t first = std::atoi(read_text(marker).c_str());
        ASSERT_GT(first, 0) << "the first reporter did not start";
        EXPECT_EQ(reporter == first, c.first_one_answers);

        crash(probe);
        auto [status, last_reporter] = wait_for_end(probe);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        EXPECT_EQ(dumps_received(), 1);
        (void)last_reporter;

        const std::string said = read_text(errors);
        if (!(c.may_be_silent && said.empty())) {
            EXPECT_TRUE(std::ranges::any_of(c.unavailable, [&](const std::string& line) {
                return said == line + answered;
            })) << said;
        }
        // No reporter is left behind: neither the first one nor a zombie of it.
        EXPECT_TRUE(eventually([&] { return process_state(first) == 0; })) << c.name;
    }
}

// Another process may listen at the reporter's socket path before the reporter does. The
// application hangs up on it: it is sent nothing, neither a ping nor, at the crash, the crash
// context and the pipe end; a new reporter is started instead and the crash arrives through it.
TEST_F(ReporterTest, ASocketAnsweredByAnotherProcessIsSentNothing) {
    auto record = m_temp / "impostor";
    setenv("MORVAT_TEST_IMPOSTOR", record.c_str(), 1);
    auto probe = start({"--probe=wait"}, m_temp.path());
    unsetenv("MORVAT_TEST_IMPOSTOR");
    pid_t reporter = next_reporter(probe);
    ASSERT_GT(reporter, 0);
    crash(probe);
    close(probe.input);
    int status = 0;
    waitpid(probe.pid, &status, 0);
    close(probe.output);

    std::string line;
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(record);
        return static_cast<bool>(std::getline(in, line));
    })) << "the impostor was never reached";
    int started = 0;
    int impostor = 0;
    int messages = -1;
    int dumps = -1;
    int descriptors = -1;
    ASSERT_EQ(
        std::sscanf(line.c_str(), "started %d impostor %d messages %d dumps %d descriptors %d",
                    &started, &impostor, &messages, &dumps, &descriptors),
        5)
        << line;
    // The impostor came back to us once its parent was ended; reaped here, it is not taken for
    // the reporter below.
    waitpid(impostor, nullptr, 0);
    int reporter_status = -1;
    if (waitpid(-1, &reporter_status, 0) <= 0) reporter_status = -1;

    EXPECT_NE(reporter, started) << "the application kept the impostor";
    EXPECT_EQ(messages, 0);
    EXPECT_EQ(dumps, 0);
    EXPECT_EQ(descriptors, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    ASSERT_TRUE(WIFEXITED(reporter_status)) << reporter_status;
    EXPECT_EQ(WEXITSTATUS(reporter_status), 0);
    EXPECT_EQ(dumps_received(), 1);
}

// A local socket's address holds about 108 bytes; the socket still lies in a deeper temporary
// folder, under its usual name, and dumps still arrive.
TEST_F(ReporterTest, ATemporaryFolderWithALongPathStillGetsDumps) {
    auto deep = m_temp / (std::string(60, 'a') + "/" + std::string(60, 'b'));
    std::filesystem::create_directories(deep);
    ASSERT_GT((deep / "temp-socket-0123456789abcdef0123456789abcdef").native().size(),
              sizeof(sockaddr_un::sun_path));

    auto probe = start({"--probe=wait"}, deep);
    ASSERT_GT(next_reporter(probe), 0);
    std::vector<std::string> sockets;
    for (const auto& entry : std::filesystem::directory_iterator(deep)) {
        auto name = entry.path().filename().string();
        if (entry.is_socket() && name.starts_with("temp-socket-")) sockets.push_back(name);
    }
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].size(), 12u + 32u);

    crash(probe);
    auto [status, reporter] = wait_for_end(probe);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WEXITSTATUS(reporter), 0);
    EXPECT_EQ(dumps_received(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(deep / "Crashes"));
}

// A dump is the crashed process's memory: under a mask that would let anyone read new files, an
// existing dump folder open to all, the folder becomes the user's alone and the dump is readable
// by the user only while it exists.
TEST_F(ReporterTest, DumpsAreReadableByTheUserOnly) {
    auto crashes = m_temp / "Crashes";
    std::filesystem::create_directory(crashes);
    ASSERT_EQ(chmod(crashes.c_str(), 0755), 0);

    auto probe = start({"--probe=wait"}, m_temp.path(), 0);
    ASSERT_GT(next_reporter(probe), 0);
    auto dump = crash_and_find_dump(probe, m_temp.path());
    ASSERT_EQ(dump.path.parent_path(), crashes);
    EXPECT_TRUE(S_ISREG(dump.file.st_mode));
    EXPECT_EQ(dump.file.st_mode & 07777, 0600u);
    EXPECT_EQ(dump.file.st_uid, geteuid());
    EXPECT_TRUE(S_ISDIR(dump.folder.st_mode));
    EXPECT_EQ(dump.folder.st_mode & 07777, 0700u);

    auto [status, reporter] = wait_for_end(probe);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WEXITSTATUS(reporter), 0);
    EXPECT_FALSE(std::filesystem::exists(dump.path));
}

// On a machine whose temporary folder is shared, "Crashes" belongs to the first user who crashed,
// or to anyone who made it in advance. The next user's dumps still arrive, from a private folder
// of that user's own; one planted in that user's name too is passed over for a new one, which goes
// with the dump.
TEST_F(ReporterTest, DumpsOfAUserWhoDoesNotOwnTheSharedFolderStillArrive) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
    const std::string own = "Crashes-" + std::to_string(geteuid());
    auto give_away = [](const std::filesystem::path& path) {
        std::filesystem::create_directory(path);
        ASSERT_EQ(chmod(path.c_str(), 0777), 0);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    };
    struct Case {
        const char* name;
        bool plant_own_link;  // "Crashes-<uid>" a link to a folder open to all
        bool fresh_folder;    // the dump lies in a folder made for it
    };
    const Case cases[] = {
        {"shared folder another user's", false, false},
        {"and a link planted in the user's name", true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clear_requests();
        auto temp = m_temp / std::to_string(n++);
        std::filesystem::create_directory(temp);
        give_away(temp / "Crashes");
        auto elsewhere = temp / "elsewhere";
        if (c.plant_own_link) {
            std::filesystem::create_directory(elsewhere);
            ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
            std::filesystem::create_directory_symlink(elsewhere, temp / own);
        }

        auto probe = start({"--probe=wait"}, temp, 0);
        ASSERT_GT(next_reporter(probe), 0);
        auto dump = crash_and_find_dump(probe, temp);
        ASSERT_FALSE(dump.path.empty()) << "no dump written";
        auto folder = dump.path.parent_path();
        if (c.fresh_folder) {
            EXPECT_EQ(folder.parent_path(), temp);
            EXPECT_TRUE(folder.filename().string().starts_with(own + "-")) << folder;
        } else {
            EXPECT_EQ(folder, temp / own);
        }
        EXPECT_TRUE(S_ISREG(dump.file.st_mode));
        EXPECT_EQ(dump.file.st_mode & 07777, 0600u);
        EXPECT_TRUE(S_ISDIR(dump.folder.st_mode));
        EXPECT_EQ(dump.folder.st_mode & 07777, 0700u);
        EXPECT_EQ(dump.folder.st_uid, geteuid());

        auto [status, reporter] = wait_for_end(probe);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WEXITSTATUS(reporter), 0);
        EXPECT_EQ(dumps_received(), 1);
        EXPECT_FALSE(std::filesystem::exists(dump.path));
        EXPECT_EQ(std::filesystem::exists(folder), !c.fresh_folder) << folder;
        // Nothing planted was written into or changed.
        EXPECT_TRUE(std::filesystem::is_empty(temp / "Crashes"));
        struct stat shared {};
        ASSERT_EQ(lstat((temp / "Crashes").c_str(), &shared), 0);
        EXPECT_EQ(shared.st_mode & 07777, 0777u);
        EXPECT_EQ(shared.st_uid, 65534u);
        if (c.plant_own_link) {
            EXPECT_TRUE(std::filesystem::is_symlink(temp / own));
            EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        }
    }
}

TEST_F(ReporterTest, AReporterThatCannotListenEndsItself) {
    auto [probe, reporter] =
        run({"--crash-reporter-server=" + (m_temp / "missing" / "sock").string()});
    ASSERT_TRUE(WIFEXITED(probe.status));
    EXPECT_EQ(WEXITSTATUS(probe.status), 1);
    (void)reporter;
}

// What the probe and its reporters noted under MORVAT_TEST_REPORTER_STARTS (see note_start): when
// the application's start-up began, and when each reporter started.
struct Starts {
    long long application = -1;
    std::vector<long long> reporters;
};

Starts read_starts(const std::filesystem::path& path) {
    Starts out;
    std::ifstream in(path);
    std::string what;
    long long ms = 0;
    while (in >> what >> ms) {
        if (what == "application") out.application = ms;
        if (what == "reporter") out.reporters.push_back(ms);
    }
    return out;
}

// A reporter that can never listen (here in a temporary folder where nobody, root included, may
// make a file) ends at once, and so does every replacement. The start-up starts only a few: its
// pauses (0.5, 1, 2 s) exceed its 3 s after the third, whatever the machine's speed. Standard
// error hears once why dumps are not available, with the reporter's own reason, and nothing more
// from the replacements the watching thread goes on starting; the application runs on and ends
// normally.
TEST_F(ReporterTest, AReporterThatCanNeverListenIsStartedOnlyAFewTimesAndItsReasonSaidOnce) {
    const auto starts = m_temp / "starts";
    const auto errors = m_temp / "stderr";
    setenv("MORVAT_TEST_REPORTER_STARTS", starts.c_str(), 1);
    auto probe = start({"--probe=wait"}, "/proc", 022, errors);
    unsetenv("MORVAT_TEST_REPORTER_STARTS");
    // The fifth starts after the watching thread has seen the fourth (its own) fail.
    ASSERT_TRUE(eventually([&] { return read_starts(starts).reporters.size() >= 5; }))
        << read_text(errors);
    auto [status, reporter] = wait_for_end(probe);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    (void)reporter;

    const Starts noted = read_starts(starts);
    ASSERT_GE(noted.application, 0);
    const auto during_start_up = std::ranges::count_if(
        noted.reporters, [&](long long ms) { return ms < noted.application + 3000; });
    EXPECT_LE(during_start_up, 3) << "of " << noted.reporters.size();
    // One line, with the reporter's own reason (the system's words for why it could not make its
    // socket); on a machine so busy that a reporter was still starting when the start-up's wait
    // ended, after the line that says so.
    const std::string said = read_text(errors);
    const std::string why =
        said.starts_with(awaited_line) ? said.substr(awaited_line.size()) : said;
    EXPECT_TRUE(why.starts_with("morvat: crash dumps are not available yet: the crash reporter "
                                "ended before it answered: cannot listen on a socket in /proc: ") &&
                why.ends_with("; new crash reporters are tried in the background\n") &&
                std::ranges::count(why, '\n') == 1)
        << said;
    // The application's session ended as a normal close does.
    std::vector<Json> sessions;
    for (const auto& e : envelopes()) {
        for (const auto& item : e.items) {
            if (item.type() == "session") sessions.push_back(*item.payload_json());
        }
    }
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["status"], "exited");
}

// The reporter's own side of the socket: this test process plays its application (it is the
// reporter's parent, the only peer it serves).
TEST_F(ReporterTest, TheReporterEndsWhenItsApplicationGoesSilentOrAway) {
    auto socket_path = m_temp / "temp-socket-0123456789abcdef0123456789abcdef";
    auto start_reporter_process = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TMPDIR", m_temp.path().c_str(), 1);
            std::string arg = "--crash-reporter-server=" + socket_path.string();
            execl("/proc/self/exe", "crash_reporter_test", arg.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    auto connect_to_reporter = [&] {
        // A process start can take long on a busy machine: the deadline is generous.
        const auto deadline = std::chrono::steady_clock::now() + test::deadline(60s);
        while (std::chrono::steady_clock::now() < deadline) {
            int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
            close(fd);
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    };
    auto exited_with = [](pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // Silent for the stale time-out (5 s): it gives up, exits 0 and removes its socket. How long
    // it waits is not measured here (the test process may be held up between its steps on a busy
    // machine); the pinged reporter below shows that a second of silence does not end it.
    pid_t silent = start_reporter_process();
    int fd = connect_to_reporter();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exited_with(silent), 0);
    EXPECT_FALSE(std::filesystem::exists(socket_path));
    close(fd);

    // Pings keep it serving past the time-out; closing the connection ends it.
    pid_t pinged = start_reporter_process();
    fd = connect_to_reporter();
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 7; ++i) {
        std::uint32_t ping = 1;
        ASSERT_EQ(send(fd, &ping, sizeof ping, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof ping));
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(waitpid(pinged, nullptr, WNOHANG), 0) << "the reporter ended while pinged";
    close(fd);
    EXPECT_EQ(exited_with(pinged), 0);
    EXPECT_FALSE(std::filesystem::exists(socket_path));
}

TEST(ReporterGlue, TheReporterScopeMarkAndTheDumpAttachment) {
    test::EnvelopeServer server;
    ClientOptions options;
    options.dsn = server.dsn();
    auto guard = init(options);
    mark_crash_reporter_scope();
    Hub::current().capture_event({{"message", {{"formatted", "other"}}}});
    capture_minidump_event("MDMP", "/tmp/Crashes/2f1c.dmp");
    ASSERT_TRUE(guard.client().flush(test::deadline(60s)));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto other = *parse_envelope(requests[0].body)->find_item("event")->payload_json();
    EXPECT_EQ(other["extra"]["event.process"], "crash-reporter");
    auto dump_envelope = *parse_envelope(requests[1].body);
    auto dump_event = *dump_envelope.find_item("event")->payload_json();
    EXPECT_FALSE(dump_event.contains("extra") && dump_event["extra"].contains("event.process"));
    EXPECT_EQ(attachment_from_item(*dump_envelope.find_item("attachment")).filename, "2f1c.dmp");
    guard.close();

    // File names: none in the path, and bytes that are no UTF-8.
    EXPECT_EQ(minidump_attachment("x", "/tmp/Crashes/").filename, "minidump.dmp");
    EXPECT_EQ(minidump_attachment("x", "/tmp/a\xff.dmp").filename, "a\xEF\xBF\xBD.dmp");
}

}  // namespace
}  // namespace morvat::crash

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    for (const std::string& arg : arguments) {
        if (arg.starts_with("--crash-reporter-server")) {
            morvat::crash::note_start("reporter");
            // The first reporter started under MORVAT_TEST_IMPOSTOR=<record> is an impostor.
            if (const char* record = std::getenv("MORVAT_TEST_IMPOSTOR")) {
                int marker = open((std::string(record) + ".taken").c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (marker >= 0) {
                    close(marker);
                    return morvat::crash::run_impostor(arg.substr(arg.find('=') + 1), record);
                }
            }
            // Under MORVAT_TEST_FIRST_REPORTER=<what>:<marker> the first reporter started writes
            // its pid to the marker, then is slow to start ("slow": it answers after the
            // application's 3 s wait), slow and ends without answering ("slow-then-end"), or ends
            // at once ("end").
            if (const char* first = std::getenv("MORVAT_TEST_FIRST_REPORTER")) {
                const std::string setting = first;
                const std::string what = setting.substr(0, setting.find(':'));
                const std::string marker = setting.substr(setting.find(':') + 1);
                int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    const std::string pid = std::to_string(getpid());
                    (void)!write(fd, pid.data(), pid.size());
                    close(fd);
                    if (what == "end") return 5;
                    std::this_thread::sleep_for(std::chrono::seconds(4));
                    if (what == "slow-then-end") return 5;
                }
            }
            // The reporter runs the same start-up as the application up to the reporter start.
            auto guard = morvat::crash::init(morvat::crash::probe_options(arguments));
            auto served = morvat::crash::start_crash_reporter(guard.client(), arguments);
            return 2;  // not reached: the reporter ends itself
        }
        if (arg.starts_with("--probe=")) return morvat::crash::run_probe(arg.substr(8), arguments);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
