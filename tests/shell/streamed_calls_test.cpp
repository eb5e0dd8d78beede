// Streamed calls: a command's body handed to its reader thread while it arrives, in one request or
// in parts. The main thread is a task queue the test runs; the test plays the backend's body
// reading too (each read completes on a later main-loop turn with the next piece).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/command_thread.hpp"
#include "shell/core.hpp"
#include "shell/streamed_calls.hpp"
#include "support/deadline.hpp"
#include "support/main_task_queue.hpp"

namespace morvat {
namespace {

using namespace std::chrono_literals;

// Every wait of these tests is for a state, with a deadline no healthy run comes near.
const auto deadline = test::deadline(60s);

class MainLoop final : public ShellBackend {
public:
    void post_to_main(std::function<void()> task) override {
        if (before_post) before_post();
        tasks.post(std::move(task));
    }
    void evaluate_script(std::string_view, const std::string&) override {}
    void close_all_windows() override {}
    std::optional<nlohmann::json> window_query(std::string_view, std::string_view,
                                               const nlohmann::json&) override {
        return std::nullopt;
    }

    // Runs first in every post, on the posting thread (set before any thread posts).
    std::function<void()> before_post;
    MainTaskQueue tasks;
};

// Answers by name, thread-safe.
class Answers {
public:
    InvokeResponder responder(const std::string& name) {
        return InvokeResponder(name, [this, name](bool ok, std::string json) {
            std::lock_guard lock(m_mutex);
            m_answers[name] = {ok, std::move(json)};
        });
    }
    std::optional<std::pair<bool, std::string>> of(const std::string& name) {
        std::lock_guard lock(m_mutex);
        auto it = m_answers.find(name);
        if (it == m_answers.end()) return std::nullopt;
        return it->second;
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_answers.size();
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::pair<bool, std::string>> m_answers;
};

std::pair<bool, std::string> refused(const std::string& text) { return {false, json_string(text)}; }

// What the reader threads saw.
struct Seen {
    std::mutex mutex;
    std::string body;
    std::optional<std::size_t> first_hint;
    std::thread::id reader;
    std::thread::id runner;
};

// The reader of the test's command "echo": reads the whole body, then answers it as a JSON
// string from the command thread. A body starting with "x" is refused at its first piece.
StreamedCommands echo_commands(Seen& seen, std::function<void()> before_reading = {}) {
    StreamedCommands commands;
    commands.accepts = [](std::string_view name) { return name == "echo"; };
    commands.prepare = [&seen, before_reading](std::string_view,
                                               TextSource& body) -> std::optional<PreparedCommand> {
        if (before_reading) before_reading();
        PreparedCommand prepared;
        std::string text;
        {
            std::lock_guard lock(seen.mutex);
            seen.reader = std::this_thread::get_id();
            seen.first_hint = body.remaining_at_most();
        }
        while (body.read(text)) {
            if (text.starts_with("x")) {
                prepared.answer = CommandAnswer{false, json_string("refused at " + text)};
                return prepared;
            }
        }
        {
            std::lock_guard lock(seen.mutex);
            seen.body = text;
        }
        prepared.run = [&seen, text](const ApplicationHandle&) {
            std::lock_guard lock(seen.mutex);
            seen.runner = std::this_thread::get_id();
            return CommandAnswer{true, json_string(text)};
        };
        return prepared;
    };
    return commands;
}

// Holds every reader at its start until opened.
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait_for(lock, deadline, [this] { return m_open; });
        --m_waiting;
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

InvokeRequest request(std::string command = "echo", bool local = true) {
    InvokeRequest r;
    r.command = std::move(command);
    r.window_label = "main";
    r.origin = local ? "morvat://localhost" : "https://example.org";
    r.local_origin = local;
    return r;
}

// A part's body as the fake backend hands it out.
struct Body {
    std::deque<std::string> pieces;
    bool ends = true;                    // false: the body goes on arriving after these pieces
    int reads = 0;                       // reads completed
    std::optional<std::string> failure;  // the read after the pieces fails with this
};

// Plays the backend reading one part: every read completes on a later main-loop turn with (at
// most a read's size of) the next piece.
ReadSome body_of(MainTaskQueue& loop, std::deque<std::string> pieces, bool ends = true,
                 std::shared_ptr<Body>* seen = nullptr) {
    auto body = std::make_shared<Body>();
    body->pieces = std::move(pieces);
    body->ends = ends;
    if (seen != nullptr) *seen = body;
    return [&loop, body](char* buffer, std::size_t size,
                         std::function<void(std::ptrdiff_t, std::string)> done) {
        loop.post([body, buffer, size, done] {
            if (body->pieces.empty()) {
                if (body->failure) done(-1, *body->failure);
                if (body->ends && !body->failure) done(0, {});
                return;  // still arriving: the read stays open
            }
            std::string& piece = body->pieces.front();
            const std::size_t n = std::min(size, piece.size());
            std::copy_n(piece.data(), n, buffer);
            piece.erase(0, n);
            if (piece.empty()) body->pieces.pop_front();
            ++body->reads;
            done(static_cast<std::ptrdiff_t>(n), {});
        });
    };
}

// The streamed calls of a shell on the test's main loop, their commands run on a command thread.
struct Calls {
    explicit Calls(StreamedCommands commands, StreamedLimits limits = {},
                   std::function<std::thread(std::function<void()>)> start_thread = {}) {
        StreamedCalls::Hooks hooks;
        hooks.post_to_main = [this](std::function<void()> task) { loop.post(std::move(task)); };
        hooks.run_command = [this](std::function<CommandAnswer(const ApplicationHandle&)> run,
                                   InvokeResponder responder) {
            worker.post([this, run = std::move(run), responder] { responder.answer(run(app)); });
        };
        hooks.start_thread = std::move(start_thread);
        calls = std::make_shared<StreamedCalls>(std::move(commands), std::move(hooks), limits);
    }

    void send(std::string_view query, const std::string& name, ReadSome body,
              const InvokeRequest& call = request()) {
        calls->part_arrived(call, query, answers.responder(name), std::move(body));
    }
    ReadSome body(std::deque<std::string> pieces, bool ends = true,
                  std::shared_ptr<Body>* seen = nullptr) {
        return body_of(loop, std::move(pieces), ends, seen);
    }
    template <class Done>
    bool run_until(Done done) {
        return loop.run_until(done, deadline);
    }

    // Declared first, gone last: the loop's unrun tasks may still hold answers to give.
    Answers answers;
    MainTaskQueue loop;
    FolderApplicationHandle app{"/nonexistent"};
    CommandThread worker;
    std::shared_ptr<StreamedCalls> calls;  // gone first: joins its readers
};

struct CoreFixture {
    explicit CoreFixture(StreamedCommands commands)
        : core(std::make_shared<ShellCore>(
              ShellSettings{}, std::vector<Plugin>{}, CommandHandler{},
              std::unordered_map<std::type_index, std::shared_ptr<void>>{}, std::move(commands))) {
        core->attach(&loop);
    }
    ~CoreFixture() { core->detach(); }

    Answers answers;
    MainLoop loop;
    std::shared_ptr<ShellCore> core;
};

TEST(StreamedCalls, PartsAreReadInOrderOffTheMainThreadAndTheLastGetsTheCommandsAnswer) {
    Seen seen;
    CoreFixture f(echo_commands(seen));
    EXPECT_TRUE(f.core->streams_body(request()));
    EXPECT_FALSE(f.core->streams_body(request("fetch_evaluations")));
    EXPECT_FALSE(f.core->streams_body(request("plugin:app|version")));

    // Part 1 overtakes part 0: it waits until part 0 has ended.
    auto& loop = f.loop.tasks;
    f.core->handle_streamed_part(request(), "upload=t1&length=100&part=1", f.answers.responder("1"),
                                 body_of(loop, {"[3,", "4", "]"}));
    f.core->handle_streamed_part(request(), "upload=t1&length=100&part=0", f.answers.responder("0"),
                                 body_of(loop, {"[1,2", "],"}));
    f.core->handle_streamed_part(request(), "upload=t1&part=2&length=100&last",
                                 f.answers.responder("2"), body_of(loop, {"[5]"}));
    ASSERT_TRUE(loop.run_until([&] { return f.answers.count() == 3; }, deadline));

    EXPECT_EQ(f.answers.of("0"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(f.answers.of("1"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(f.answers.of("2"), std::make_pair(true, json_string("[1,2],[3,4][5]")));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.first_hint, 100u);
    EXPECT_NE(seen.reader, std::this_thread::get_id());
    EXPECT_NE(seen.runner, std::this_thread::get_id());
    EXPECT_NE(seen.runner, seen.reader);
}

TEST(StreamedCalls, AWholeBodyIsOneCallAndAnEmptyOrMissingOneReadsAsNoArguments) {
    Seen seen;
    Calls c(echo_commands(seen));
    c.send("", "whole", c.body({"{\"a\"", ":1}"}));
    c.send("", "empty", c.body({}));
    c.send("", "none", ReadSome());
    ASSERT_TRUE(c.run_until([&] { return c.answers.count() == 3; }));
    EXPECT_EQ(c.answers.of("whole"), std::make_pair(true, json_string("{\"a\":1}")));
    EXPECT_EQ(c.answers.of("empty"), std::make_pair(true, json_string("{}")));
    EXPECT_EQ(c.answers.of("none"), std::make_pair(true, json_string("{}")));
}

TEST(StreamedCalls, AFullQueueHoldsTheBodyBackUntilTheReaderTakesIt) {
    Seen seen;
    Gate gate;
    Calls c(echo_commands(seen, [&] { gate.wait(); }));
    // A small piece first: the queue ends a few bytes above its limit, and taking that piece
    // leaves it still full. The reading must go on once there is room all the same.
    std::deque<std::string> pieces(11, std::string(1024 * 1024, '7'));
    pieces.push_front("77");
    std::shared_ptr<Body> body;
    c.send("", "whole", c.body(pieces, true, &body));
    c.loop.run_pending();
    // The reader has taken nothing yet: reading stopped at the queue's limit, unanswered.
    EXPECT_EQ(body->reads, 9);
    EXPECT_EQ(body->pieces.size(), 3u);
    EXPECT_FALSE(c.answers.of("whole"));
    gate.open();
    ASSERT_TRUE(c.run_until([&] { return c.answers.count() == 1; }));
    EXPECT_TRUE(body->pieces.empty());
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.body.size(), 11u * 1024 * 1024 + 2);
}

TEST(StreamedCalls, ARefusalBeforeTheEndAnswersThePartBeingReadAndEveryLaterPart) {
    Seen seen;
    Calls c(echo_commands(seen));
    // The first part is still arriving when its first piece is refused.
    c.send("upload=u&part=0", "0", c.body({"x1", "more"}, false));
    ASSERT_TRUE(c.run_until([&] { return c.answers.count() == 1; }));
    const auto refusal = std::make_pair(false, json_string("refused at x1"));
    EXPECT_EQ(c.answers.of("0"), refusal);
    c.send("upload=u&part=1&last", "1", c.body({"rest"}));
    EXPECT_EQ(c.answers.of("1"), refusal);
    // The same token from another window is another upload, waiting for its first part.
    InvokeRequest other = request();
    other.window_label = "second";
    c.send("upload=u&part=1&last", "other", c.body({}), other);
    EXPECT_FALSE(c.answers.of("other"));
}

TEST(StreamedCalls, PartsThatDoNotFitAreRefusedWithoutReadingTheirBody) {
    Seen seen;
    StreamedCommands commands = echo_commands(seen);
    commands.accepts = [](std::string_view name) { return name == "echo" || name == "other"; };
    Calls c(std::move(commands));
    c.send("upload=a&part=0", "open", c.body({"1"}));
    struct Case {
        const char* name;
        InvokeRequest call;
        const char* query;
        bool has_body;
        std::string answer;
    };
    const Case cases[] = {
        {"another origin", request("echo", false), "", true, "Command echo not allowed by ACL"},
        {"part without a number", request(), "upload=b&part=x", true,
         "Command echo: the address of the body part is malformed"},
        {"token with a slash", request(), "upload=a/b&part=0", true,
         "Command echo: the address of the body part is malformed"},
        {"part number without a token", request(), "part=0", true,
         "Command echo: the address of the body part is malformed"},
        {"a part sent twice", request(), "upload=a&part=0", true,
         "Command echo: part 0 of upload a arrived twice"},
        {"another command's upload", request("other"), "upload=a&part=1", true,
         "Command other: upload a belongs to command echo"},
        // A GET, or a POST without a body: refused, whether its upload is open or not.
        {"a part without a body", request(), "upload=a&part=1", false,
         "Command echo: part 1 of upload a has no body"},
        {"a new upload's part without a body", request(), "upload=n&part=0&last", false,
         "Command echo: part 0 of upload n has no body"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::shared_ptr<Body> body;
        c.send(k.query, k.name, k.has_body ? c.body({"2"}, true, &body) : ReadSome(), k.call);
        EXPECT_EQ(c.answers.of(k.name), refused(k.answer));
        c.loop.run_pending();
        if (body) {
            EXPECT_EQ(body->reads, 0);
        }
    }
    // The open upload goes on with the part that was refused for lack of a body.
    c.send("upload=a&part=1&last", "last", c.body({"]"}));
    ASSERT_TRUE(c.run_until([&] { return c.answers.of("last").has_value(); }));
    EXPECT_EQ(c.answers.of("open"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(c.answers.of("last"), std::make_pair(true, json_string("1]")));
}

// Whatever comes after an upload's last part, or again, is refused at once: it never joins the
// body and never takes the command's answer, before the command has answered or after.
TEST(StreamedCalls, PartsAfterTheLastOrAgainAreRefusedAndNeverJoinTheBody) {
    Seen seen;
    Gate gate;
    Calls c(echo_commands(seen, [&] { gate.wait(); }));
    // Part 5 comes first: once part 1 says it is the last, part 5 is refused.
    c.send("upload=u&part=5", "early 5", c.body({"5"}));
    c.send("upload=u&part=0", "0", c.body({"[1,"}));
    c.send("upload=u&part=1&last", "1", c.body({"2]"}));
    EXPECT_EQ(c.answers.of("early 5"),
              refused("Command echo: part 5 of upload u came after its last part, part 1"));
    // The reader is held: the body is still being read when these come.
    const std::pair<const char*, const char*> while_reading[] = {
        {"upload=u&part=2", "Command echo: part 2 of upload u came after its last part, part 1"},
        {"upload=u&part=3&last",
         "Command echo: part 3 of upload u came after its last part, part 1"},
        {"upload=u&part=1&last", "Command echo: part 1 of upload u arrived twice"},
        {"upload=u&part=0", "Command echo: part 0 of upload u arrived twice"},
    };
    for (const auto& [query, answer] : while_reading) {
        SCOPED_TRACE(query);
        c.send(query, query, c.body({"9"}));
        EXPECT_EQ(c.answers.of(query), refused(answer));
    }
    gate.open();
    ASSERT_TRUE(c.run_until([&] { return c.answers.of("1").has_value(); }));
    EXPECT_EQ(c.answers.of("0"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(c.answers.of("1"), std::make_pair(true, json_string("[1,2]")));
    // After the answer, every part of the token is refused.
    for (const char* query : {"upload=u&part=2", "upload=u&part=2&last", "upload=u&part=0"}) {
        SCOPED_TRACE(query);
        c.send(query, std::string("after ") + query, c.body({"9"}));
        EXPECT_EQ(c.answers.of(std::string("after ") + query),
                  refused("Command echo: upload u has ended; no more parts are taken"));
    }
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.body, "[1,2]");
}

TEST(StreamedCalls, AtMostAFewUploadsAreOpenAndOneMoreIsRefusedAtOnce) {
    Seen seen;
    Gate gate;
    std::atomic<int> threads{0};
    Calls c(echo_commands(seen, [&] { gate.wait(); }), StreamedLimits{},
            [&](std::function<void()> work) {
                ++threads;
                return std::thread(std::move(work));
            });
    const std::string cap = "Command echo: too many uploads at once (at most 4 are read at a time)";
    for (int i = 0; i < 4; ++i) {
        const std::string token = "open" + std::to_string(i);
        c.send("upload=" + token + "&part=0", token, c.body({"[" + std::to_string(i)}));
    }
    ASSERT_TRUE(c.run_until([&] { return c.answers.count() == 4; }));
    // A flood of new uploads, and a body sent whole, while four are open: refused at once,
    // without a thread.
    for (int i = 0; i < 200; ++i) {
        const std::string token = "flood" + std::to_string(i);
        c.send("upload=" + token + "&part=0", token, c.body({"["}));
        ASSERT_EQ(c.answers.of(token), refused(cap)) << token;
    }
    c.send("", "whole", c.body({"[]"}));
    EXPECT_EQ(c.answers.of("whole"), refused(cap));
    // A refused upload's later part gets the same answer, even once there would be room.
    c.send("upload=open0&part=1&last", "open0 end", c.body({"]"}));
    gate.open();
    ASSERT_TRUE(c.run_until([&] { return c.answers.of("open0 end").has_value(); }));
    EXPECT_EQ(c.answers.of("open0 end"), std::make_pair(true, json_string("[0]")));
    c.send("upload=flood0&part=1&last", "flood0 end", c.body({"]"}));
    EXPECT_EQ(c.answers.of("flood0 end"), refused(cap));
    // With one upload done there is room for a new one.
    c.send("upload=later&part=0&last", "later", c.body({"[9]"}));
    ASSERT_TRUE(c.run_until([&] { return c.answers.of("later").has_value(); }));
    EXPECT_EQ(c.answers.of("later"), std::make_pair(true, json_string("[9]")));
    EXPECT_EQ(threads.load(), 5);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.answers.of("open" + std::to_string(i)),
                  std::make_pair(true, std::string("null")));
    }
}

TEST(StreamedCalls, AnUploadHoldsAFewPartsWaitingAndAlwaysTakesTheNextOne) {
    Seen seen;
    StreamedLimits limits;
    limits.parts_waiting = 3;
    Calls c(echo_commands(seen), limits);
    for (const char* index : {"1", "2", "3"}) {
        c.send(std::string("upload=w&part=") + index, index, c.body({index}));
    }
    c.send("upload=w&part=4&last", "4", c.body({"4"}));
    EXPECT_EQ(c.answers.of("4"),
              refused("Command echo: part 4 of upload w came too far ahead (at most 3 parts of an "
                      "upload wait for the parts before them)"));
    // Part 0 is taken however many wait; once parts are read there is room again.
    c.send("upload=w&part=0", "0", c.body({"0"}));
    ASSERT_TRUE(c.run_until([&] { return c.answers.count() == 4; }));
    c.send("upload=w&part=4&last", "4 again", c.body({"4"}));
    ASSERT_TRUE(c.run_until([&] { return c.answers.of("4 again").has_value(); }));
    EXPECT_EQ(c.answers.of("4 again"), std::make_pair(true, json_string("01234")));
}

TEST(StreamedCalls, AReaderThatCannotStartIsTheCallsErrorAnswer) {
    Seen seen;
    Calls c(echo_commands(seen), StreamedLimits{}, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread");
    });
    const std::string failed =
        "Command echo failed: no thread: " +
        std::make_error_code(std::errc::resource_unavailable_try_again).message();
    c.send("upload=t&part=0", "0", c.body({"[1"}));
    c.send("upload=t&part=1&last", "1", c.body({"]"}));
    c.send("", "whole", c.body({"[1]"}));
    EXPECT_EQ(c.answers.of("0"), refused(failed));
    EXPECT_EQ(c.answers.of("1"), refused(failed));
    EXPECT_EQ(c.answers.of("whole"), refused(failed));
}

// An upload whose page stops sending is given up after the idle time: what waits then, and
// every part of it that comes later, is refused with the reason.
TEST(StreamedCalls, AnUploadThatStopsArrivingIsGivenUpAndItsLateParts) {
    Seen seen;
    StreamedLimits limits;
    limits.idle = 30ms;
    limits.remembered_for = deadline;
    Calls c(echo_commands(seen), limits);
    // Part 0 never comes: part 1 waits for it until the idle time has passed.
    c.send("upload=w&part=1&last", "1", c.body({"]"}));
    ASSERT_TRUE(c.run_until([&] { return c.answers.of("1").has_value(); }));
    const auto given_up = refused("Command echo: upload w was given up: nothing arrived for 30 ms");
    EXPECT_EQ(c.answers.of("1"), given_up);
    c.send("upload=w&part=0", "late 0", c.body({"["}));
    EXPECT_EQ(c.answers.of("late 0"), given_up);
    // A body sent whole that never ends.
    c.send("", "whole", c.body({"[1,"}, false));
    ASSERT_TRUE(c.run_until([&] { return c.answers.of("whole").has_value(); }));
    EXPECT_EQ(c.answers.of("whole"),
              refused("Command echo: the request was given up: nothing arrived for 30 ms"));
}

TEST(StreamedCalls, ABodyThatCannotBeReadEndsItsUploadAndItsLateParts) {
    Seen seen;
    Calls c(echo_commands(seen));
    std::shared_ptr<Body> body;
    c.send("upload=r&part=1&last", "1", c.body({"]"}));
    c.send("upload=r&part=0", "0", c.body({"[1"}, false, &body));
    body->failure = "connection reset";
    ASSERT_TRUE(c.run_until([&] { return c.answers.count() == 2; }));
    const auto failed =
        refused("Command echo: the request body could not be read: connection reset");
    EXPECT_EQ(c.answers.of("0"), failed);
    EXPECT_EQ(c.answers.of("1"), failed);
    c.send("upload=r&part=2", "late", c.body({"]"}));
    EXPECT_EQ(c.answers.of("late"), failed);
}

TEST(StreamedCalls, AGoneDocumentGivesUpItsCallsAndEndsTheirReaders) {
    Seen seen;
    CoreFixture f(echo_commands(seen));
    auto& loop = f.loop.tasks;
    f.core->handle_streamed_part(request(), "upload=g&part=0", f.answers.responder("0"),
                                 body_of(loop, {"[1,"}));
    ASSERT_TRUE(loop.run_until([&] { return f.answers.count() == 1; }, deadline));
    f.core->handle_streamed_part(request(), "upload=h&part=1", f.answers.responder("h1"),
                                 body_of(loop, {"2"}));
    EXPECT_FALSE(f.answers.of("h1"));

    f.core->document_changed("main");  // joins the reader threads, which see the body end
    EXPECT_EQ(f.answers.of("h1"),
              refused("Command echo: upload h was given up: its page went away"));
    // A late part of the gone page is refused the same way.
    f.core->handle_streamed_part(request(), "upload=g&part=1&last", f.answers.responder("1"),
                                 body_of(loop, {"2]"}));
    EXPECT_EQ(f.answers.of("1"),
              refused("Command echo: upload g was given up: its page went away"));
    // What the reader prepared from the cut body is never run.
    loop.run_pending();
    std::lock_guard lock(seen.mutex);
    EXPECT_NE(seen.reader, std::thread::id{});
    EXPECT_EQ(seen.runner, std::thread::id{});
}

// A reader thread hands what it prepared to the main thread while the owner lets go of the core
// (without detaching). The core joins its readers as it goes, so a reader must never be where it
// goes: the reader posts without holding the core, and the owner's thread ends the core.
TEST(StreamedCalls, TheLastOwnerMayLetGoWhileAReaderPostsToTheMainThread) {
    Seen seen;
    Answers answers;
    MainLoop loop;
    const std::thread::id main_thread = std::this_thread::get_id();
    std::promise<void> posting;
    std::future<void> reader_posting = posting.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held_once{false};
    loop.before_post = [&posting, &held_once, released, main_thread] {
        if (std::this_thread::get_id() == main_thread || held_once.exchange(true)) return;
        posting.set_value();
        released.wait();
    };
    auto core = std::make_shared<ShellCore>(
        ShellSettings{}, std::vector<Plugin>{}, CommandHandler{},
        std::unordered_map<std::type_index, std::shared_ptr<void>>{}, echo_commands(seen));
    core->attach(&loop);
    core->handle_streamed_part(request(), "", answers.responder("whole"),
                               body_of(loop.tasks, {"[1]"}));
    const bool reader_waits = loop.tasks.run_until(
        [&] { return reader_posting.wait_for(0s) == std::future_status::ready; }, deadline);
    if (!reader_waits) release.set_value();  // so that the core can end its reader as it goes
    ASSERT_TRUE(reader_waits);

    // The test's reference, and the reader's while it posts if it keeps one: the owner's letting
    // go shows as one fewer.
    std::weak_ptr<ShellCore> watched = core;
    const long held = watched.use_count();
    std::thread owner([core = std::move(core)]() mutable { core.reset(); });
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (watched.use_count() >= held && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    release.set_value();
    owner.join();

    // The page is not left waiting: the call that lost its shell is dropped as the core goes.
    while (!answers.of("whole") && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(answers.of("whole"),
              std::make_pair(false, json_string("Command whole was dropped without an answer")));
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace morvat
