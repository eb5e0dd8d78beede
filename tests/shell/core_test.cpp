// The shell's portable core: routing of page calls, the permission gate, the command thread, the
// event service and channels. The platform side is an in-process backend that runs main-thread
// tasks when the test drains it and records the scripts sent to pages.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "shell/core.hpp"
#include "shell/services.hpp"
#include "shell/shell_handle.hpp"
#include "support/deadline.hpp"
#include "support/main_task_queue.hpp"

namespace morvat {
namespace {

using nlohmann::json;

// Stands in for the platform side of the shell. Main-thread tasks wait in a queue until the test
// calls drain, and each evaluated script is kept with its window label. The routing test's
// "Morvat" answer for plugin:window|title comes from window_query, which knows only the "title"
// query.
class RecordingBackend final : public ShellBackend {
public:
    // Only queues the task. An emit from another thread therefore leaves scripts empty until the
    // test drains, so the test decides when delivery happens.
    void post_to_main(std::function<void()> task) override { m_tasks.post(std::move(task)); }
    // Pairs are kept in evaluation order, so the event tests can match scripts[0] to the first
    // listener and scripts[1] to the second.
    void evaluate_script(std::string_view label, const std::string& script) override {
        scripts.emplace_back(std::string(label), script);
    }
    void close_all_windows() override { ++closes; }
    // Any query other than "title" gives no value.
    std::optional<json> window_query(std::string_view, std::string_view command,
                                     const json&) override {
        if (command == "title") return json("Morvat");
        return std::nullopt;
    }

    // Runs the queued main-thread tasks, as the event loop would.
    void drain() { m_tasks.run_pending(); }
    // Waits until some task has been posted (from another thread), then drains.
    void drain_after_post() { m_tasks.run_after_post(test::deadline(std::chrono::seconds(60))); }

    // Read and cleared only on the test's thread, after drain has run the posted tasks there.
    std::vector<std::pair<std::string, std::string>> scripts;
    int closes = 0;

private:
    MainTaskQueue m_tasks;
};

// Collects answers; thread-safe, and waits for a given number of them.
class Answers {
public:
    // Every responder made here appends to one shared list under the mutex. The list's order is
    // the order answers were delivered, which for commands on the command thread may come after
    // the calls returned.
    InvokeResponder responder(const std::string& command) {
        return InvokeResponder(command, [this](bool ok, std::string json_text) {
            std::lock_guard lock(m_mutex);
            m_answers.push_back({ok, std::move(json_text)});
            m_changed.notify_all();
        });
    }
    // Gives back whatever has arrived when the count is reached or the deadline passes. Callers
    // must check the size (ASSERT_EQ or at(0)) rather than assume count answers.
    std::vector<std::pair<bool, std::string>> wait_for(size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, test::deadline(std::chrono::seconds(60)),
                           [&] { return m_answers.size() >= count; });
        return m_answers;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<bool, std::string>> m_answers;
};

InvokeRequest call(std::string command, std::string args = "{}", std::string label = "main",
                   bool local = true) {
    InvokeRequest request;
    request.command = std::move(command);
    request.args_json = std::move(args);
    request.window_label = std::move(label);
    request.origin = local ? "morvat://localhost" : "https://example.org";
    request.local_origin = local;
    return request;
}

// Permission is granted only when all three hold: a local origin, the window label "main", and the
// command in the given set. Any other case returns the refusal text, which the core answers
// JSON-quoted, for example "\"Command plugin:sentry|event not allowed by ACL\"". The version
// "0.5.9" is what plugin:app|version answers.
ShellSettings settings_granting(std::set<std::string> granted) {
    ShellSettings settings;
    settings.product_name = "Morvat";
    settings.version = "0.5.9";
    settings.identifier = "com.morvat.desktop";
    settings.windows.push_back(WindowSettings{});
    settings.check_permission = [granted](std::string_view command, std::string_view label,
                                          std::string_view origin) -> std::optional<std::string> {
        if (origin == "morvat://localhost" && label == "main" &&
            granted.contains(std::string(command)))
            return std::nullopt;
        return "Command " + std::string(command) + " not allowed by ACL";
    };
    return settings;
}

// Builds a core with no managed state and attaches the recording backend at once, so every test
// can send calls immediately.
struct Fixture {
    explicit Fixture(ShellSettings settings, std::vector<Plugin> plugins = {},
                     CommandHandler handler = {})
        : core(std::make_shared<ShellCore>(
              std::move(settings), std::move(plugins), std::move(handler),
              std::unordered_map<std::type_index, std::shared_ptr<void>>{})) {
        // The core keeps a raw pointer to the backend. The backend is declared before the core, so
        // as a member it is destroyed after it.
        core->attach(&backend);
    }
    // Detaching in the destructor body runs before either member is destroyed. The core therefore
    // stops using the backend while the backend still exists.
    ~Fixture() { core->detach(); }

    RecordingBackend backend;
    std::shared_ptr<ShellCore> core;
};

// ---- service commands: the permission gate comes before any handler ----

TEST(ShellRouting, ServiceCommandsPassThePermissionGateBeforeAnyHandler) {
    std::vector<std::string> handled;
    // The plugin receives the bare command after the "|" and claims only "envelope". For any other
    // command it returns false, which leaves the core to answer "not found" with that bare name,
    // as for breadcrumb below.
    Plugin sentry;
    sentry.name = "sentry";
    sentry.invoke = [&](ShellHandle&, const InvokeRequest&, std::string_view command,
                        InvokeResponder responder) {
        if (command != "envelope") return false;
        handled.emplace_back(command);
        responder.resolve("null");
        return true;
    };
    Fixture f(settings_granting({"plugin:sentry|envelope", "plugin:sentry|breadcrumb",
                                 "plugin:app|version", "plugin:app|shell_version",
                                 "plugin:window|title", "plugin:webview|webview_size"}),
              {sentry});

    struct Case {
        InvokeRequest request;
        bool ok;
        std::string answer;
    };
    // Each case gives a request, whether it should succeed, and its exact JSON answer. A granted
    // command that no plugin handles fails with "Command <name> not found". A command that is not
    // granted fails with the full plugin:...|... name.
    const std::vector<Case> cases = {
        // allowed and implemented
        {call("plugin:sentry|envelope"), true, "null"},
        {call("plugin:app|version"), true, "\"0.5.9\""},
        {call("plugin:app|shell_version"), true, "\"1.0.0\""},
        {call("plugin:window|title"), true, "\"Morvat\""},
        // refused: not granted, another window, a remote origin
        {call("plugin:sentry|event"), false, "\"Command plugin:sentry|event not allowed by ACL\""},
        {call("plugin:sentry|envelope", "{}", "other"), false,
         "\"Command plugin:sentry|envelope not allowed by ACL\""},
        {call("plugin:sentry|envelope", "{}", "main", false), false,
         "\"Command plugin:sentry|envelope not allowed by ACL\""},
        // granted but not implemented: the bare command name
        {call("plugin:sentry|breadcrumb"), false, "\"Command breadcrumb not found\""},
        {call("plugin:webview|webview_size"), false, "\"Command webview_size not found\""},
    };
    // Service commands are answered before handle_call returns, so each answer is checked right
    // away without waiting.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.command + " from " + c.request.window_label);
        std::optional<std::pair<bool, std::string>> answer;
        f.core->handle_call(c.request,
                            InvokeResponder(c.request.command, [&](bool ok, std::string json_text) {
                                answer.emplace(ok, std::move(json_text));
                            }));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->first, c.ok);
        EXPECT_EQ(answer->second, c.answer);
    }
    // Only the one granted envelope call reached the plugin. The refusals by window, by origin and
    // by grant all stopped before it.
    EXPECT_EQ(handled, std::vector<std::string>{"envelope"});  // refused calls never reached it
}

// With no permission check at all, even a built-in service command is refused with the ACL text.
TEST(ShellRouting, WithoutPermissionTablesEveryServiceCommandIsRefused) {
    ShellSettings settings = settings_granting({});
    settings.check_permission = nullptr;
    Fixture f(std::move(settings));
    Answers answers;
    f.core->handle_call(call("plugin:event|listen"), answers.responder("plugin:event|listen"));
    EXPECT_EQ(
        answers.wait_for(1).at(0),
        std::make_pair(false, std::string("\"Command plugin:event|listen not allowed by ACL\"")));
}

// ---- application commands: one thread, arrival order, never the caller's thread ----

TEST(ShellRouting, ApplicationCommandsRunOneAtATimeInArrivalOrderOffTheCallingThread) {
    // All of these are written on the command thread and read here, so every access takes the
    // mutex.
    std::mutex mutex;
    std::vector<std::string> order;
    std::set<std::thread::id> threads;
    int running = 0;
    int most_running = 0;
    CommandHandler handler = [&](std::string_view name, std::string_view args,
                                 const ApplicationHandle&) -> std::optional<CommandAnswer> {
        {
            std::lock_guard lock(mutex);
            // Counts the calls inside the handler at once and keeps the peak. A peak of 1 shows
            // that no two commands overlapped.
            most_running = std::max(most_running, ++running);
            order.emplace_back(name);
            threads.insert(std::this_thread::get_id());
        }
        // The pause widens the window in which a second command could start, so any overlap would
        // raise most_running.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(mutex);
        --running;
        // The handler has four outcomes. No answer becomes "Command unknown not found". A false
        // answer is passed on verbatim. A thrown exception becomes its message JSON-quoted
        // ("\"boom\""). Otherwise the arguments are echoed back.
        if (name == "unknown") return std::nullopt;
        if (name == "fails") return CommandAnswer{false, "\"Failed to read: disk I/O error\""};
        if (name == "throws") throw std::runtime_error("boom");
        return CommandAnswer{true, std::string(args)};
    };
    Fixture f(settings_granting({}), {}, handler);
    Answers answers;
    const std::vector<std::string> names = {"first", "unknown", "fails", "throws", "last"};
    // All five calls are queued before any answer. The answers must still come back in this order,
    // and they use the arguments "[1]".
    for (const auto& name : names) f.core->handle_call(call(name, "[1]"), answers.responder(name));

    auto got = answers.wait_for(names.size());
    ASSERT_EQ(got.size(), names.size());
    EXPECT_EQ(got[0], std::make_pair(true, std::string("[1]")));
    EXPECT_EQ(got[1], std::make_pair(false, std::string("\"Command unknown not found\"")));
    EXPECT_EQ(got[2], std::make_pair(false, std::string("\"Failed to read: disk I/O error\"")));
    EXPECT_EQ(got[3], std::make_pair(false, std::string("\"boom\"")));
    EXPECT_EQ(got[4], std::make_pair(true, std::string("[1]")));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, names);
    // A peak of one runner, one thread, and a thread other than the test's: commands run one by
    // one off the calling thread.
    EXPECT_EQ(most_running, 1);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// The event loop's end must not wait for a long command to run to its end: the command is told
// that the application is closing before the command thread is joined.
TEST(ShellRouting, DetachTellsTheRunningCommandThatTheApplicationIsClosing) {
    // Atomics, because the handler writes them on the command thread while the test thread reads
    // them.
    std::atomic<bool> started{false};
    std::atomic<bool> saw_closing{false};
    CommandHandler handler = [&](std::string_view, std::string_view,
                                 const ApplicationHandle& app) -> std::optional<CommandAnswer> {
        started = true;
        const auto deadline =
            std::chrono::steady_clock::now() + test::deadline(std::chrono::seconds(60));
        // Polls closing() until it turns true, bounded by a deadline. If detach joined the command
        // thread before setting closing, the loop would run to the deadline.
        while (!app.closing() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        saw_closing = app.closing();
        return CommandAnswer{true, "null"};
    };
    Fixture f(settings_granting({}), {}, handler);
    // Before detach the application is not closing.
    EXPECT_FALSE(ShellHandle(f.core).closing());
    Answers answers;
    f.core->handle_call(call("morvat_search"), answers.responder("morvat_search"));
    const auto deadline =
        std::chrono::steady_clock::now() + test::deadline(std::chrono::seconds(60));
    // Waits until the command is inside its loop, so detach meets a command that is still running.
    while (!started && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(started);

    // Once detach returns, the command has already ended. saw_closing shows that it saw closing()
    // turn true rather than timing out. The fixture's destructor then detaches a second time.
    f.core->detach();
    EXPECT_TRUE(saw_closing);
    EXPECT_TRUE(ShellHandle(f.core).closing());
}

// Kept in the core as managed state: says on which thread the core went.
struct GoneSignal {
    // Managed state lives and dies with the core. Its destructor fulfils the promise with the id
    // of the thread that destroyed it, which tells the test where the core was freed.
    std::shared_ptr<std::promise<std::thread::id>> gone;
    ~GoneSignal() { gone->set_value(std::this_thread::get_id()); }
};

// A running command's task holds the core. When the owner lets go of it without detaching (so
// that the task's reference is the last), the core goes on the command thread, which it owns:
// that thread cannot wait for itself, and the process must go on all the same.
TEST(ShellLifetime, TheLastOwnerMayLetGoWhileACommandStillRuns) {
    // running tells the test that the handler has started, and release lets the handler finish.
    // released is a shared future captured by value, so the handler keeps it alive.
    std::promise<void> running;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CommandHandler handler = [&running, released](
                                 std::string_view, std::string_view,
                                 const ApplicationHandle&) -> std::optional<CommandAnswer> {
        running.set_value();
        released.wait();
        return CommandAnswer{true, "7"};
    };
    auto gone = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> gone_on = gone->get_future();
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    auto signal = std::make_shared<GoneSignal>();
    signal->gone = gone;
    // Managed state is keyed by the type of the stored value.
    states[std::type_index(typeid(GoneSignal))] = std::move(signal);

    RecordingBackend backend;
    Answers answers;
    // Built directly rather than through Fixture, so nothing calls detach: the test drops its only
    // reference instead.
    auto core = std::make_shared<ShellCore>(settings_granting({}), std::vector<Plugin>{}, handler,
                                            std::move(states));
    core->attach(&backend);
    core->handle_call(call("morvat_search"), answers.responder("morvat_search"));
    ASSERT_EQ(running.get_future().wait_for(test::deadline(std::chrono::seconds(60))),
              std::future_status::ready);

    // From here the command thread's task is the last owner. When it finishes, the core is
    // destroyed on that thread.
    core.reset();  // the running command's task now holds the only reference
    // Lets the handler return "7", which ends the task and so frees the core.
    release.set_value();

    ASSERT_EQ(gone_on.wait_for(test::deadline(std::chrono::seconds(60))),
              std::future_status::ready);
    // The core was freed on the command thread, not on the test's.
    EXPECT_NE(gone_on.get(), std::this_thread::get_id());
    // The command's answer still reached the page.
    auto got = answers.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(true, std::string("7")));
}

// settings_granting({}) grants nothing, yet local application commands ran in the tests above. A
// remote origin is refused with the ACL text before the handler.
TEST(ShellRouting, ApplicationCommandsFromAnotherOriginNeverReachTheHandler) {
    bool called = false;
    Fixture f(settings_granting({}), {},
              [&](std::string_view, std::string_view,
                  const ApplicationHandle&) -> std::optional<CommandAnswer> {
                  called = true;
                  return CommandAnswer{true, "0"};
              });
    Answers answers;
    f.core->handle_call(call("fetch_count_of_evaluations", "{}", "main", false),
                        answers.responder("fetch_count_of_evaluations"));
    EXPECT_EQ(answers.wait_for(1).at(0),
              std::make_pair(
                  false, std::string("\"Command fetch_count_of_evaluations not allowed by ACL\"")));
    EXPECT_FALSE(called);
}

// ---- events ----

TEST(ShellEvents, EmitFromAnyThreadReachesEveryListenerOfTheEvent) {
    // Grants only the event commands that this test sends through handle_call. The emits go
    // through ShellHandle.
    Fixture f(settings_granting(
        {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit_to"}));
    // The listen answer arrives before handle_call returns, so answer is filled when the lambda
    // returns it. The answer is the listener's id as JSON text.
    auto listen = [&](const std::string& event, uint32_t handler) {
        std::string answer;
        f.core->handle_call(
            call(
                "plugin:event|listen",
                json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}}.dump()),
            InvokeResponder("listen", [&](bool ok, std::string text) {
                EXPECT_TRUE(ok) << text;
                answer = text;
            }));
        return answer;
    };
    // Two listeners of one event get different ids. The listener of "other" must not receive
    // search-status.
    std::string status_a = listen("search-status", 11);
    std::string status_b = listen("search-status", 12);
    listen("other", 13);
    EXPECT_NE(status_a, status_b);

    ShellHandle app(f.core);
    // Joining before drain makes sure the emit's task has been posted. drain then runs it on the
    // test's thread.
    std::thread([&] { app.emit("search-status", "running"); }).join();
    // Two scripts, one per search-status listener. Handler 13 listens to another event and gets
    // nothing.
    f.backend.drain();
    ASSERT_EQ(f.backend.scripts.size(), 2u);
    for (const auto& [label, script] : f.backend.scripts) {
        EXPECT_EQ(label, "main");
        EXPECT_NE(script.find("\"event\":\"search-status\""), std::string::npos) << script;
        EXPECT_NE(script.find("\"payload\":\"running\""), std::string::npos) << script;
    }
    // Each script calls the page's handler named after the handler number (11 gives "_11") and
    // carries the listener's id.
    EXPECT_NE(f.backend.scripts[0].second.find("window[\"_11\"]"), std::string::npos);
    EXPECT_NE(f.backend.scripts[0].second.find("\"id\":" + status_a), std::string::npos);
    EXPECT_NE(f.backend.scripts[1].second.find("window[\"_12\"]"), std::string::npos);

    // Unlistened, emitted to another window, or after the document changed: nothing arrives.
    f.backend.scripts.clear();
    // Removes listener a by the numeric id it received (status_a parsed with stoi).
    f.core->handle_call(
        call("plugin:event|unlisten",
             json{{"event", "search-status"}, {"eventId", std::stoi(status_a)}}.dump()),
        InvokeResponder("unlisten", [](bool ok, std::string) { EXPECT_TRUE(ok); }));
    // Targeted at another window, so the listeners in "main" get nothing.
    app.emit_to("other-window", "search-status", "finished");
    f.backend.drain();
    EXPECT_TRUE(f.backend.scripts.empty());
    // Only handler 12 is still listening.
    app.emit("search-status", "finished");
    f.backend.drain();
    ASSERT_EQ(f.backend.scripts.size(), 1u);
    EXPECT_NE(f.backend.scripts[0].second.find("window[\"_12\"]"), std::string::npos);

    f.backend.scripts.clear();
    // After the document of "main" changes, its listeners are gone, so the next emit reaches no
    // one.
    f.core->document_changed("main");
    app.emit("search-status", "finished");
    f.backend.drain();
    EXPECT_TRUE(f.backend.scripts.empty());
}

// Each rejection names the argument key and the full command. The answer is the message as a JSON
// string, hence json_string. Arguments that are not an object are reported against `event`.
TEST(ShellEvents, MalformedListenCallsAreRejectedWithTheKeyAndCommand) {
    Fixture f(settings_granting({"plugin:event|listen"}));
    struct Case {
        std::string args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {R"({"event":"bad name","handler":1})",
         "invalid args `event` for command `plugin:event|listen`: Event name must include only "
         "alphanumeric "
         "characters, `-`, `/`, `:` and `_`."},
        {R"({"handler":1})",
         "invalid args `event` for command `plugin:event|listen`: expected a string"},
        {R"({"event":"a","handler":-1})",
         "invalid args `handler` for command `plugin:event|listen`: expected an unsigned 32-bit "
         "integer"},
        {R"([1,2])",
         "invalid args `event` for command `plugin:event|listen`: the arguments are not a JSON "
         "object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::optional<std::pair<bool, std::string>> answer;
        f.core->handle_call(call("plugin:event|listen", c.args),
                            InvokeResponder("listen", [&](bool ok, std::string text) {
                                answer.emplace(ok, text);
                            }));
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->first);
        EXPECT_EQ(answer->second, json_string(c.answer));
    }
}

// ---- hostile nesting: refused before any value is built, and the shell goes on ----

TEST(ShellRouting, ArgumentsNestedPastTheLimitAreRefusedByEveryService) {
    // Every command is granted, so the nesting check alone makes these calls fail.
    const std::set<std::string> commands = {"plugin:event|emit",     "plugin:event|emit_to",
                                            "plugin:event|listen",   "plugin:window|title",
                                            "plugin:dialog|message", "plugin:opener|open_url",
                                            "plugin:updater|check",  "plugin:updater|download"};
    // Adds the dialog, opener and updater services, so each listed command has a handler that
    // could parse its arguments.
    Fixture f(settings_granting(commands),
              {dialog_plugin(), opener_plugin(), updater_plugin(UpdaterServiceOptions{})});
    // A listener makes emit deliver (and so copy) its payload.
    f.core->handle_call(call("plugin:event|listen", R"({"event":"deep","handler":7})"),
                        InvokeResponder("listen", [](bool, std::string) {}));

    // 100,000 levels in a 200 KB body: enough to end the process if any value were built.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string command;
        std::string args;
    };
    // The deep array is placed in a different key for each command. For updater|check it is the
    // whole argument text.
    const Case cases[] = {
        {"plugin:event|emit", R"({"event":"deep","payload":)" + deep + "}"},
        {"plugin:event|emit_to", R"({"event":"deep","target":"main","payload":)" + deep + "}"},
        {"plugin:event|listen", R"({"event":"deep","handler":)" + deep + "}"},
        {"plugin:window|title", R"({"label":)" + deep + "}"},
        {"plugin:dialog|message", R"({"message":"m","title":)" + deep + "}"},
        {"plugin:opener|open_url", R"({"url":)" + deep + "}"},
        {"plugin:updater|check", deep},
        {"plugin:updater|download", R"({"rid":1,"onEvent":)" + deep + "}"},
    };
    // Each call is answered before handle_call returns, and the failure is named against `args`,
    // not a key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::optional<std::pair<bool, std::string>> answer;
        f.core->handle_call(call(c.command, c.args),
                            InvokeResponder(c.command, [&](bool ok, std::string text) {
                                answer.emplace(ok, std::move(text));
                            }));
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->first);
        // The answer is a JSON string; it is parsed to check its wording.
        const std::string text = json::parse(answer->second).get<std::string>();
        EXPECT_TRUE(text.starts_with("invalid args `args` for command `")) << text;
        EXPECT_TRUE(text.ends_with("`: JSON nested deeper than 128 levels")) << text;
    }
    // The refused emits posted nothing, so draining gives no script.
    f.backend.drain();
    EXPECT_TRUE(f.backend.scripts.empty());

    // At the limit the payload still travels.
    const std::string at_limit = std::string(127, '[') + std::string(127, ']');
    // The enclosing object plus 127 arrays make 128 levels, which passes the check. The payload
    // appears verbatim in the delivered script.
    std::optional<bool> ok;
    f.core->handle_call(
        call("plugin:event|emit", R"({"event":"deep","payload":)" + at_limit + "}"),
        InvokeResponder("emit", [&](bool answer_ok, std::string) { ok = answer_ok; }));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
    f.backend.drain();
    ASSERT_EQ(f.backend.scripts.size(), 1u);
    EXPECT_NE(f.backend.scripts[0].second.find(at_limit), std::string::npos);
}

// ---- answering exactly once; channels ----

TEST(ShellResponder, AnswersExactlyOnceAndRejectsWhenDroppedUnanswered) {
    // Collects what the responders deliver, in order.
    std::vector<std::pair<bool, std::string>> delivered;
    auto deliver = [&](bool ok, std::string text) { delivered.emplace_back(ok, std::move(text)); };
    {
        // The copy shares the answered state. After it resolves, the original's reject fails and
        // reports answered, and only "1" is delivered.
        InvokeResponder responder("cmd", deliver);
        InvokeResponder copy = responder;
        EXPECT_TRUE(copy.resolve("1"));
        EXPECT_FALSE(responder.reject_text("late"));
        EXPECT_TRUE(responder.answered());
    }
    { InvokeResponder forgotten("plugin:dialog|ask", deliver); }
    // The second delivery is the rejection sent when the unanswered responder was destroyed. It
    // names the command it was made for.
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], std::make_pair(true, std::string("1")));
    EXPECT_EQ(
        delivered[1],
        std::make_pair(false,
                       std::string("\"Command plugin:dialog|ask was dropped without an answer\"")));
}

TEST(ShellChannels, ReferencesParseAndMessagesCountFromZero) {
    // Only a reference of the form "__CHANNEL__:" plus decimal digits that fit in 32 bits parses.
    // An empty number, a trailing non-digit, 4294967296 (one past the maximum) or a missing prefix
    // gives nothing.
    const std::vector<std::pair<std::string, std::optional<uint32_t>>> references = {
        {"__CHANNEL__:42", 42},
        {"__CHANNEL__:4294967295", 4294967295u},
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:4x", std::nullopt},
        {"__CHANNEL__:4294967296", std::nullopt},
        {"42", std::nullopt},
    };
    for (const auto& [text, expected] : references) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ChannelSender::parse_reference(text), expected);
    }

    Fixture f(settings_granting({}));
    // The copy shares the message count, so the two sends are numbered 0 and 1 even though they go
    // through different senders.
    ChannelSender channel(ShellHandle(f.core), "main", 7);
    ChannelSender copy = channel;
    std::thread([&] {
        channel.send(json{{"event", "Started"}});
        copy.send(json{{"event", "Finished"}});
    }).join();
    // Waits until a task has been posted and then runs the pending tasks, which deliver both
    // messages in send order.
    f.backend.drain_after_post();
    ASSERT_EQ(f.backend.scripts.size(), 2u);
    EXPECT_NE(f.backend.scripts[0].second.find(R"({"index":0,"message":{"event":"Started"}})"),
              std::string::npos)
        << f.backend.scripts[0].second;
    EXPECT_NE(f.backend.scripts[1].second.find(R"({"index":1,"message":{"event":"Finished"}})"),
              std::string::npos)
        << f.backend.scripts[1].second;
}

}  // namespace
}  // namespace morvat
