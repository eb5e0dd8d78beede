// Streamed calls: a command's body handed to its reader thread while it arrives, in one request or
// in parts. The platform side is an in-process backend whose main-thread tasks the test runs; the
// test plays the backend's body reading too (pushing pieces while the call has room).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "shell/core.hpp"
#include "shell/streamed_call.hpp"
#include "support/main_task_queue.hpp"

namespace morvat {
namespace {

using namespace std::chrono_literals;

class MainLoop final : public ShellBackend {
public:
    void post_to_main(std::function<void()> task) override {
        if (before_post) before_post();
        m_tasks.post(std::move(task));
    }
    void evaluate_script(std::string_view, const std::string&) override {}
    void close_all_windows() override {}
    std::optional<nlohmann::json> window_query(std::string_view, std::string_view,
                                               const nlohmann::json&) override {
        return std::nullopt;
    }

    // Runs main-thread tasks until `done` holds, or until 10 s have passed.
    template <class Done>
    bool run_until(Done done) {
        return m_tasks.run_until(done, 10s);
    }
    // Runs the tasks posted so far.
    void run_pending() { m_tasks.run_pending(); }

    // Runs first in every post, on the posting thread (set before any thread posts).
    std::function<void()> before_post;

private:
    MainTaskQueue m_tasks;
};

// Answers by part, thread-safe.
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

// What the reader thread saw.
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
    commands.prepare = [&seen, before_reading](std::string_view, BodyReader& body) {
        if (before_reading) before_reading();
        PreparedAppCommand prepared;
        std::string text;
        {
            std::lock_guard lock(seen.mutex);
            seen.reader = std::this_thread::get_id();
            seen.first_hint = body.remaining_at_most();
        }
        while (body.next(text)) {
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

InvokeRequest request(std::string command = "echo", bool local = true) {
    InvokeRequest r;
    r.command = std::move(command);
    r.window_label = "main";
    r.origin = local ? "morvat://localhost" : "https://example.org";
    r.local_origin = local;
    return r;
}

// The main loop of the running fixture, on which the fake body reads complete.
MainLoop* current_loop = nullptr;

// A part's body as the fake backend hands it out.
struct Body {
    std::deque<std::string> pieces;
    bool ends = true;  // false: the body goes on arriving after these pieces
    int reads = 0;     // reads completed
};

// Plays the backend reading one part through pump_part: every read completes on a later
// main-loop turn with (at most a read's size of) the next piece.
std::function<void(std::shared_ptr<StreamedCall>)> reading(std::deque<std::string> pieces,
                                                           std::shared_ptr<Body>* seen = nullptr,
                                                           bool ends = true) {
    auto body = std::make_shared<Body>();
    body->pieces = std::move(pieces);
    body->ends = ends;
    if (seen != nullptr) *seen = body;
    return [body](std::shared_ptr<StreamedCall> call) {
        ReadSome read = [body](char* buffer, std::size_t size,
                               std::function<void(std::ptrdiff_t, std::string)> done) {
            current_loop->post_to_main([body, buffer, size, done] {
                if (body->pieces.empty()) {
                    if (body->ends) done(0, {});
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
        pump_part(std::move(call), std::move(read), 1024 * 1024);
    };
}

struct Fixture {
    explicit Fixture(StreamedCommands commands)
        : core(std::make_shared<ShellCore>(
              ShellSettings{}, std::vector<Plugin>{}, CommandHandler{},
              std::unordered_map<std::type_index, std::shared_ptr<void>>{}, std::move(commands))) {
        core->attach(&loop);
        current_loop = &loop;
    }
    ~Fixture() {
        core->detach();
        current_loop = nullptr;
    }

    // Declared first, gone last: the loop's unrun tasks may still hold answers to give.
    Answers answers;
    MainLoop loop;
    std::shared_ptr<ShellCore> core;
};

TEST(StreamedCalls, PartsAreReadInOrderOffTheMainThreadAndTheLastGetsTheCommandsAnswer) {
    Seen seen;
    Fixture f(echo_commands(seen));
    EXPECT_TRUE(f.core->streams_body(request()));
    EXPECT_FALSE(f.core->streams_body(request("fetch_evaluations")));
    EXPECT_FALSE(f.core->streams_body(request("plugin:app|version")));

    // Part 1 overtakes part 0: it waits until part 0 has ended.
    f.core->handle_streamed_part(request(), "upload=t1&length=100&part=1", f.answers.responder("1"),
                                 reading({"[3,", "4", "]"}));
    f.core->handle_streamed_part(request(), "upload=t1&length=100&part=0", f.answers.responder("0"),
                                 reading({"[1,2", "],"}));
    f.core->handle_streamed_part(request(), "upload=t1&part=2&length=100&last",
                                 f.answers.responder("2"), reading({"[5]"}));
    ASSERT_TRUE(f.loop.run_until([&] { return f.answers.count() == 3; }));

    EXPECT_EQ(f.answers.of("0"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(f.answers.of("1"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(f.answers.of("2"), std::make_pair(true, json_string("[1,2],[3,4][5]")));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.first_hint, 100u);
    EXPECT_NE(seen.reader, std::this_thread::get_id());
    EXPECT_NE(seen.runner, std::this_thread::get_id());
    EXPECT_NE(seen.runner, seen.reader);
}

TEST(StreamedCalls, AWholeBodyIsOneCallAndAnEmptyOneReadsAsNoArguments) {
    Seen seen;
    Fixture f(echo_commands(seen));
    f.core->handle_streamed_part(request(), "", f.answers.responder("whole"),
                                 reading({"{\"a\"", ":1}"}));
    f.core->handle_streamed_part(request(), "", f.answers.responder("empty"), reading({}));
    ASSERT_TRUE(f.loop.run_until([&] { return f.answers.count() == 2; }));
    EXPECT_EQ(f.answers.of("whole"), std::make_pair(true, json_string("{\"a\":1}")));
    EXPECT_EQ(f.answers.of("empty"), std::make_pair(true, json_string("{}")));
}

TEST(StreamedCalls, AFullQueueHoldsTheBodyBackUntilTheReaderTakesIt) {
    Seen seen;
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool open = false;
    Fixture f(echo_commands(seen, [&] {
        std::unique_lock lock(gate_mutex);
        gate_changed.wait_for(lock, 10s, [&] { return open; });
    }));
    // A small piece first: the queue ends a few bytes above its limit, and taking that piece
    // leaves it still full. The reading must go on once there is room all the same.
    std::deque<std::string> pieces(11, std::string(1024 * 1024, '7'));
    pieces.push_front("77");
    std::shared_ptr<Body> body;
    f.core->handle_streamed_part(request(), "", f.answers.responder("whole"),
                                 reading(pieces, &body));
    f.loop.run_pending();
    // The reader has taken nothing yet: reading stopped at the queue's limit, unanswered.
    EXPECT_EQ(body->reads, 9);
    EXPECT_EQ(body->pieces.size(), 3u);
    EXPECT_FALSE(f.answers.of("whole"));
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_changed.notify_all();
    ASSERT_TRUE(f.loop.run_until([&] { return f.answers.count() == 1; }));
    EXPECT_TRUE(body->pieces.empty());
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.body.size(), 11u * 1024 * 1024 + 2);
}

TEST(StreamedCalls, ARefusalBeforeTheEndAnswersThePartBeingReadAndEveryLaterPart) {
    Seen seen;
    Fixture f(echo_commands(seen));
    // The first part is still arriving when its first piece is refused.
    f.core->handle_streamed_part(request(), "upload=u&part=0", f.answers.responder("0"),
                                 reading({"x1", "more"}, nullptr, false));
    ASSERT_TRUE(f.loop.run_until([&] { return f.answers.count() == 1; }));
    const auto refusal = std::make_pair(false, json_string("refused at x1"));
    EXPECT_EQ(f.answers.of("0"), refusal);
    f.core->handle_streamed_part(request(), "upload=u&part=1&last", f.answers.responder("1"),
                                 reading({"rest"}));
    EXPECT_EQ(f.answers.of("1"), refusal);
    // The same token from another window is another upload, waiting for its first part.
    InvokeRequest other = request();
    other.window_label = "second";
    f.core->handle_streamed_part(other, "upload=u&part=1&last", f.answers.responder("other"),
                                 reading({}));
    EXPECT_FALSE(f.answers.of("other"));
}

TEST(StreamedCalls, PartsThatDoNotFitAreRefusedWithoutReadingTheirBody) {
    Seen seen;
    StreamedCommands commands = echo_commands(seen);
    commands.accepts = [](std::string_view name) { return name == "echo" || name == "other"; };
    Fixture f(std::move(commands));
    f.core->handle_streamed_part(request(), "upload=a&part=0", f.answers.responder("open"),
                                 reading({"1"}, nullptr, false));
    struct Case {
        const char* name;
        InvokeRequest call;
        const char* query;
        std::string answer;
    };
    const Case cases[] = {
        {"another origin", request("echo", false), "", "Command echo not allowed by ACL"},
        {"part without a number", request(), "upload=b&part=x",
         "Command echo: the address of the body part is malformed"},
        {"token with a slash", request(), "upload=a/b&part=0",
         "Command echo: the address of the body part is malformed"},
        {"part number without a token", request(), "part=0",
         "Command echo: the address of the body part is malformed"},
        {"a part sent twice", request(), "upload=a&part=0",
         "Command echo: part 0 of upload a arrived twice"},
        {"another command's upload", request("other"), "upload=a&part=1",
         "Command other: upload a belongs to command echo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool started = false;
        f.core->handle_streamed_part(c.call, c.query, f.answers.responder(c.name),
                                     [&](std::shared_ptr<StreamedCall>) { started = true; });
        EXPECT_FALSE(started);
        EXPECT_EQ(f.answers.of(c.name), std::make_pair(false, json_string(c.answer)));
    }
}

TEST(StreamedCalls, AGoneDocumentGivesUpItsCallsAndEndsTheirReaders) {
    Seen seen;
    Fixture f(echo_commands(seen));
    f.core->handle_streamed_part(request(), "upload=g&part=0", f.answers.responder("0"),
                                 reading({"[1,"}));
    ASSERT_TRUE(f.loop.run_until([&] { return f.answers.count() == 1; }));
    // An upload whose first part has not come yet waits without a reader.
    f.core->handle_streamed_part(request(), "upload=h&part=1", f.answers.responder("h1"),
                                 reading({"2"}));
    EXPECT_FALSE(f.answers.of("h1"));

    f.core->document_changed("main");  // joins the reader thread, which sees the body end
    auto dropped = [](const char* name) {
        return std::make_pair(
            false, json_string(std::string("Command ") + name + " was dropped without an answer"));
    };
    EXPECT_EQ(f.answers.of("h1"), dropped("h1"));
    // A late part of the gone page opens an upload of its own, which waits and is dropped too.
    f.core->handle_streamed_part(request(), "upload=g&part=1&last", f.answers.responder("1"),
                                 reading({"2]"}));
    EXPECT_FALSE(f.answers.of("1"));
    f.core->document_changed("main");
    EXPECT_EQ(f.answers.of("1"), dropped("1"));
    // What the reader prepared from the cut body is never run.
    f.loop.run_pending();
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
    current_loop = &loop;
    core->handle_streamed_part(request(), "", answers.responder("whole"), reading({"[1]"}));
    const bool reader_waits =
        loop.run_until([&] { return reader_posting.wait_for(0s) == std::future_status::ready; });
    if (!reader_waits) release.set_value();  // so that the core can end its reader as it goes
    ASSERT_TRUE(reader_waits);

    // The test's reference, and the reader's while it posts if it keeps one: the owner's letting
    // go shows as one fewer.
    std::weak_ptr<ShellCore> watched = core;
    const long held = watched.use_count();
    std::thread owner([core = std::move(core)]() mutable { core.reset(); });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (watched.use_count() >= held && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    release.set_value();
    owner.join();
    current_loop = nullptr;

    // The page is not left waiting: the call that lost its shell is dropped as the core goes.
    while (!answers.of("whole") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(answers.of("whole"),
              std::make_pair(false, json_string("Command whole was dropped without an answer")));
    EXPECT_TRUE(watched.expired());
}

TEST(StreamedCalls, PartAddressesAreReadStrictly) {
    struct Case {
        const char* query;
        std::optional<StreamedPartInfo> part;
    };
    const Case cases[] = {
        {"", StreamedPartInfo{}},
        {"upload=k9_-Z&part=0", StreamedPartInfo{"k9_-Z", 0, false, std::nullopt}},
        {"upload=k&part=12&length=300&last", StreamedPartInfo{"k", 12, true, 300}},
        {"last&part=1&upload=k&cache=1", StreamedPartInfo{"k", 1, true, std::nullopt}},
        // A length too large to mean anything is no hint.
        {"upload=k&part=0&length=99999999999999", StreamedPartInfo{"k", 0, false, std::nullopt}},
        {"cache=1", StreamedPartInfo{}},
        {"upload=&part=0", std::nullopt},
        {"upload=k", std::nullopt},
        {"upload=k&part=-1", std::nullopt},
        {"upload=k&part=1x", std::nullopt},
        {"upload=k&part=0&length=", std::nullopt},
        {"part=2", std::nullopt},
        {"upload=k%20&part=0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto part = parse_streamed_part(c.query);
        ASSERT_EQ(part.has_value(), c.part.has_value());
        if (!part) continue;
        EXPECT_EQ(part->upload, c.part->upload);
        EXPECT_EQ(part->index, c.part->index);
        EXPECT_EQ(part->last, c.part->last);
        EXPECT_EQ(part->length, c.part->length);
    }
}

}  // namespace
}  // namespace morvat
