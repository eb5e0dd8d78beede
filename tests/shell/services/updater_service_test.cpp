// The updater service as the pages reach it: calls routed by the shell's core to the plugin,
// answers and channel messages delivered through a backend that runs main-thread tasks on the
// test thread. The update server is a real HTTPS server on 127.0.0.1.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/core.hpp"
#include "shell/services.hpp"
#include "shell/services/updater/minisign_cli.hpp"
#include "support/deadline.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace morvat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpsReply;
using test::read_file;

// Runs posted main-thread tasks when the test pumps, and keeps the scripts the core evaluates.
class PumpedBackend final : public ShellBackend {
public:
    // Tasks posted from any thread are only queued under the mutex; nothing runs until the test
    // calls run_pending, so answers and channel messages reach the test thread in the order they
    // were posted.
    void post_to_main(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    // Keeps every script the core evaluates, in order, so callback_arguments can later pick out
    // channel messages; the window argument is ignored.
    void evaluate_script(std::string_view, const std::string& script) override {
        scripts.push_back(script);
    }
    void close_all_windows() override {}
    std::optional<json> window_query(std::string_view, std::string_view, const json&) override {
        return std::nullopt;
    }

    // Swaps the whole queue out under the lock and runs the tasks after releasing it, so a task
    // that posts another task does not block on m_mutex; a task posted this way waits for the next
    // pump.
    void run_pending() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) task();
    }

    std::vector<std::string> scripts;

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

// ok is the responder's success flag; value is the answer text parsed as JSON, so a rejection's
// message arrives as a JSON string.
struct Answer {
    bool ok;
    json value;
};

// The argument of each page-callback call that the core scripted for callback `id`.
std::vector<json> callback_arguments(const std::vector<std::string>& scripts, uint32_t id) {
    // Only scripts that call the page function stored under this id are taken; for example, id 77
    // gives the head window["_77"], and every other script is skipped.
    const std::string head = "window[\"_" + std::to_string(id) + "\"]";
    std::vector<json> out;
    for (const auto& script : scripts) {
        if (script.find(head) == std::string::npos) continue;
        // The argument begins three characters after the first ")f(" that follows the head and
        // ends before the last ");})();", so the text between the two markers is parsed as one
        // JSON value.
        const auto start = script.find(")f(", script.find(head)) + 3;
        const auto end = script.rfind(");})();");
        out.push_back(json::parse(script.substr(start, end - start)));
    }
    return out;
}

class UpdaterService : public ::testing::Test {
protected:
    // Built once and shared by every test: a temporary directory, test certificates, the HTTPS
    // server, a minisign key named "release", and a package with its signature.
    static void SetUpTestSuite() {
        s_dir = new test::TempDir();
        s_certificates = new test::TestCertificates(test::make_test_certificates(s_dir->path()));
        s_server = new test::HttpsServer(*s_certificates);
        s_key = new test::MinisignKey(test::MinisignKey::generate(s_dir->path(), "release"));
        // The package is a copy of /bin/true, so its bytes differ from the /bin/false each test
        // installs; the tests compare file contents to tell whether an install happened.
        fs::copy_file("/bin/true", s_dir->path() / "package");
        s_package = read_file(s_dir->path() / "package");
        s_signature = s_key->sign(s_dir->path() / "package");
    }
    // The directory is deleted last because the certificates, key and package files live inside
    // it.
    static void TearDownTestSuite() {
        delete s_server;
        delete s_key;
        delete s_certificates;
        delete s_dir;
    }

    // Because the server is shared, each test resets the download route to the untampered package
    // and publishes a manifest offering 0.6.0 for linux-x86_64. This overwrites any routes an
    // earlier test changed, and each test also gets /bin/false as a fresh executable.
    void SetUp() override {
        m_executable = m_install_dir.path() / "morvat";
        fs::copy_file("/bin/false", m_executable);
        s_server->route("/download/morvat", HttpsReply{200, s_package, {}});
        publish(
            json{{"version", "0.6.0"},
                 {"platforms",
                  {{"linux-x86_64",
                    {{"url", s_server->url("/download/morvat")}, {"signature", s_signature}}}}}});

        // In this default setup the endpoint and key come from these options rather than from
        // application settings, and the suite's CA file is what lets the client accept the local
        // server.
        UpdaterServiceOptions options;
        options.config.endpoints = {s_server->url("/updates/latest.json")};
        options.config.pubkey = s_key->pubkey();
        options.config.ca_file = s_certificates->ca_cert;
        options.executable = m_executable;
        start_core(options);
    }

    // `updater`: the application's updater settings object, when the shell is given one;
    // `version`: the application's version, as the shell reports it.
    void start_core(UpdaterServiceOptions options,
                    std::optional<nlohmann::ordered_json> updater = {},
                    std::string version = "0.5.9") {
        // A test may restart the core with other options, so the previous core is detached first;
        // the backend is reused, so its scripts accumulate across restarts.
        if (m_core) m_core->detach();
        ShellSettings settings;
        settings.version = std::move(version);
        if (updater) settings.updater = read_updater_settings(*updater);
        settings.check_permission = [](std::string_view command, std::string_view label,
                                       std::string_view origin) {
            return command.starts_with("plugin:updater|") && label == "main" &&
                           origin == "morvat://localhost"
                       ? std::nullopt
                       : std::optional<std::string>("Command " + std::string(command) +
                                                    " not allowed by ACL");
        };
        // The core gets the updater plugin as its only plugin, a null third argument and an empty
        // type-keyed map; assigning m_core drops the fixture's reference to any previous core.
        m_core = std::make_shared<ShellCore>(
            std::move(settings), std::vector<Plugin>{updater_plugin(options)}, nullptr,
            std::unordered_map<std::type_index, std::shared_ptr<void>>{});
        m_core->attach(&m_backend);
    }
    // The core is detached before the fixture drops its reference, the same order the shutdown
    // test uses.
    void TearDown() override {
        if (m_core) m_core->detach();
        m_core.reset();
    }

    // Replaces the manifest route; status lets a test serve an error, for example 500 with the
    // body "{}".
    void publish(const json& manifest, int status = 200) {
        s_server->route("/updates/latest.json", HttpsReply{status, manifest.dump(), {}});
    }

    // Sends one page call and pumps the main thread until it is answered.
    Answer call(const std::string& command, const json& args) {
        // The answer slot is shared with the responder's callback, which may run on another
        // thread, so it has its own mutex; the shared pointer keeps it alive even if call gives up
        // first.
        auto state = std::make_shared<std::pair<std::mutex, std::optional<Answer>>>();
        InvokeResponder responder(command, [state](bool ok, std::string text) {
            std::lock_guard lock(state->first);
            state->second = Answer{ok, json::parse(text)};
        });
        m_core->handle_call({command, args.dump(), "main", "morvat://localhost", true}, responder);
        responder = InvokeResponder("", [](bool, std::string) {});  // drop the test's own copy
        const auto deadline =
            std::chrono::steady_clock::now() + test::deadline(std::chrono::seconds(60));
        // The loop pumps rather than only waiting, because the answer is delivered by a posted
        // task and can appear only during run_pending; it polls every 5 ms.
        for (;;) {
            m_backend.run_pending();
            {
                std::lock_guard lock(state->first);
                if (state->second) break;
            }
            // On timeout the result is a rejection whose value is "no answer", which the tests' ok
            // assertions then print.
            if (std::chrono::steady_clock::now() > deadline) return Answer{false, "no answer"};
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_backend.run_pending();  // channel messages posted before the answer
        std::lock_guard lock(state->first);
        return *state->second;
    }

    // Created in SetUpTestSuite; s_package holds the package bytes and s_signature holds their
    // minisign signature.
    static inline test::TempDir* s_dir = nullptr;
    static inline test::TestCertificates* s_certificates = nullptr;
    static inline test::HttpsServer* s_server = nullptr;
    static inline test::MinisignKey* s_key = nullptr;
    static inline std::string s_package;
    static inline std::string s_signature;

    // Per-test state: a fresh install directory, the executable under test, the backend that
    // collects scripts, and the current core.
    test::TempDir m_install_dir;
    fs::path m_executable;
    PumpedBackend m_backend;
    std::shared_ptr<ShellCore> m_core;
};

TEST_F(UpdaterService, ChecksThenDownloadsAndInstallsWithProgress) {
    const Answer check = call("plugin:updater|check", json::object());
    ASSERT_TRUE(check.ok) << check.value;
    // The resource id names this update in later calls; body and date are null because the
    // manifest published in SetUp has neither field.
    EXPECT_TRUE(check.value["rid"].is_number_unsigned());
    EXPECT_EQ(check.value["available"], true);
    EXPECT_EQ(check.value["currentVersion"], "0.5.9");
    EXPECT_EQ(check.value["version"], "0.6.0");
    EXPECT_TRUE(check.value["body"].is_null());
    EXPECT_TRUE(check.value["date"].is_null());
    EXPECT_EQ(check.value["rawJson"]["version"], "0.6.0");

    // "__CHANNEL__:77" names channel 77; the core scripts that channel's messages as calls to
    // window["_77"], which callback_arguments(…, 77) collects.
    const Answer installed = call("plugin:updater|download_and_install",
                                  {{"rid", check.value["rid"]}, {"onEvent", "__CHANNEL__:77"}});
    ASSERT_TRUE(installed.ok) << installed.value;
    EXPECT_TRUE(installed.value.is_null());
    EXPECT_EQ(read_file(m_executable), s_package);

    const auto messages = callback_arguments(m_backend.scripts, 77);
    ASSERT_GE(messages.size(), 3u);
    // Channel messages carry consecutive indexes starting at 0; the first reports the package
    // length as contentLength, and the last is Finished.
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i]["index"], i);
    EXPECT_EQ(messages.front()["message"],
              (json{{"event", "Started"}, {"data", {{"contentLength", s_package.size()}}}}));
    EXPECT_EQ(messages.back()["message"], (json{{"event", "Finished"}}));
}

TEST_F(UpdaterService, DownloadKeepsTheVerifiedPackageForInstall) {
    const Answer check = call("plugin:updater|check", json::object());
    ASSERT_TRUE(check.ok) << check.value;
    const json rid = check.value["rid"];

    // Install on a rid that was only checked is refused, because no package has been downloaded
    // for it yet.
    const Answer early = call("plugin:updater|install", {{"rid", rid}});
    EXPECT_FALSE(early.ok);
    EXPECT_EQ(early.value, "the update has not been downloaded");

    const Answer downloaded =
        call("plugin:updater|download", {{"rid", rid}, {"onEvent", "__CHANNEL__:5"}});
    ASSERT_TRUE(downloaded.ok) << downloaded.value;
    EXPECT_EQ(read_file(m_executable), read_file("/bin/false"));  // nothing installed yet

    // Install on the same rid uses the package that download already fetched and verified, so no
    // second download step is needed.
    const Answer installed = call("plugin:updater|install", {{"rid", rid}});
    ASSERT_TRUE(installed.ok) << installed.value;
    EXPECT_EQ(read_file(m_executable), s_package);
}

TEST_F(UpdaterService, RejectsFailuresWithTheirTexts) {
    // No update: answered, not rejected, with no resource.
    publish(json{{"version", "0.5.9"}, {"url", "https://127.0.0.1/x"}, {"signature", "c2ln"}});
    Answer none = call("plugin:updater|check", json::object());
    ASSERT_TRUE(none.ok) << none.value;
    EXPECT_EQ(none.value["available"], false);
    EXPECT_TRUE(none.value["rid"].is_null());

    // A 500 reply makes check reject with the fetch error text rather than answer "no update".
    publish(json::object(), 500);
    Answer failed = call("plugin:updater|check", json::object());
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "Could not fetch a valid release JSON from the remote");

    // A tampered package is refused and the installed program stays.
    std::string tampered = s_package;
    // Flipping the lowest bit of byte 100 changes the package without changing its length, so only
    // the signature check can tell.
    tampered[100] ^= 1;
    s_server->route("/download/morvat", HttpsReply{200, tampered, {}});
    publish(json{{"version", "0.6.0"},
                 {"url", s_server->url("/download/morvat")},
                 {"signature", s_signature}});
    Answer check = call("plugin:updater|check", json::object());
    ASSERT_TRUE(check.ok) << check.value;
    Answer bad = call("plugin:updater|download_and_install",
                      {{"rid", check.value["rid"]}, {"onEvent", "__CHANNEL__:9"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "the update signature does not match the downloaded package");
    EXPECT_EQ(read_file(m_executable), read_file("/bin/false"));

    struct Case {
        const char* command;
        json args;
        std::string error;
    };
    // Each bad call must be rejected with exactly its text: an unknown rid 999, a missing rid, a
    // missing channel, or a command the plugin lacks. The rid 1 case fails on its missing onEvent.
    const Case cases[] = {
        {"plugin:updater|download_and_install",
         {{"rid", 999}, {"onEvent", "__CHANNEL__:1"}},
         "resource id 999 is invalid"},
        {"plugin:updater|install", {{"rid", 999}}, "resource id 999 is invalid"},
        {"plugin:updater|download",
         {{"onEvent", "__CHANNEL__:1"}},
         "invalid args `rid` for command `download`: expected a resource id"},
        {"plugin:updater|download_and_install",
         {{"rid", 1}},
         "invalid args `onEvent` for command `download_and_install`: expected a channel"},
        {"plugin:updater|rollback", json::object(), "Command rollback not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Answer answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }
    // None of the rejected calls touched the installed program.
    EXPECT_EQ(read_file(m_executable), read_file("/bin/false"));
}

// With settings_from_application, the endpoint and pubkey come from the settings object passed to
// start_core, not from options.config.
TEST_F(UpdaterService, TakesItsEndpointAndKeyFromTheApplicationSettings) {
    const nlohmann::ordered_json settings = {{"active", true},
                                             {"dialog", true},
                                             {"endpoints", {s_server->url("/updates/latest.json")}},
                                             {"pubkey", s_key->pubkey()}};
    UpdaterServiceOptions options;
    options.settings_from_application = true;
    options.config.ca_file = s_certificates->ca_cert;
    options.executable = m_executable;
    start_core(options, settings);

    const Answer check = call("plugin:updater|check", json::object());
    ASSERT_TRUE(check.ok) << check.value;
    const Answer installed = call("plugin:updater|download_and_install",
                                  {{"rid", check.value["rid"]}, {"onEvent", "__CHANNEL__:3"}});
    ASSERT_TRUE(installed.ok) << installed.value;
    EXPECT_EQ(read_file(m_executable), s_package);

    // Settings without a key are refused before anything is fetched.
    start_core(options,
               nlohmann::ordered_json{{"endpoints", {s_server->url("/updates/latest.json")}}});
    const Answer refused = call("plugin:updater|check", json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "updater settings lack the \"pubkey\" text");
}

// The running version is the application's, as the shell reports it: the published version must
// be newer than that one, and the answer and the user agent name it.
TEST_F(UpdaterService, ComparesWithTheVersionTheShellReports) {
    // Each shell version is compared with the published 0.6.0. 0.6.0-rc.1 counts as older, so an
    // update is offered; 0.6.0 and 1.0.0 are not older, so none is offered.
    const struct {
        const char* version;
        bool available;
    } versions[] = {{"0.5.9", true}, {"0.6.0", false}, {"0.6.0-rc.1", true}, {"1.0.0", false}};
    for (const auto& v : versions) {
        SCOPED_TRACE(v.version);
        UpdaterServiceOptions options;
        options.config.endpoints = {s_server->url("/updates/latest.json")};
        options.config.pubkey = s_key->pubkey();
        options.config.ca_file = s_certificates->ca_cert;
        start_core(options, std::nullopt, v.version);
        // Requests are cleared so that the single request counted below belongs to this check.
        s_server->clear_requests();

        const Answer check = call("plugin:updater|check", json::object());
        ASSERT_TRUE(check.ok) << check.value;
        EXPECT_EQ(check.value["available"], v.available);
        EXPECT_EQ(check.value["currentVersion"], v.version);
        const auto requests = s_server->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].headers.at("user-agent"), std::string("morvat-updater/") + v.version);
    }

    // A shell whose version is not a semantic version has nothing to compare with.
    start_core(UpdaterServiceOptions{}, std::nullopt, "0.6");
    const Answer refused = call("plugin:updater|check", json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value,
              "the running version cannot be read: `0.6` is not of the form MAJOR.MINOR.PATCH");
}

// The platform's responders hold the core until they have answered (the answer goes back through
// it), so a check still running when the event loop ends holds the core on the service's worker.
// The owner detaches and lets go as the shell does; the worker must not be left to end the core,
// and with it the service whose thread it is.
TEST_F(UpdaterService, ACheckRunningWhenTheShellEndsIsStoppedBeforeTheCoreGoes) {
    // seen makes sure asked is set only once; released ends the stall.
    struct Stalled {
        std::atomic<bool> seen{false};
        std::promise<void> asked;
        std::atomic<bool> released{false};
    };
    auto stalled = std::make_shared<Stalled>();
    std::future<void> asked = stalled->asked.get_future();
    HttpsReply reply(200, {}, {{"Content-Type", "application/json"}});
    // The streamed reply keeps the manifest response open until released, so the check stays in
    // flight; the stream also ends if writer.wait returns false.
    reply.stream = [stalled](const test::BodyWriter& writer) {
        if (!stalled->seen.exchange(true)) stalled->asked.set_value();
        while (!stalled->released) {
            if (!writer.wait(std::chrono::milliseconds(10))) return;  // the client gave up
        }
        writer.write("{}");
    };
    s_server->route("/updates/latest.json", reply);

    // Hold plays a platform responder that holds the core. Its destructor drops the core and then
    // sets let_go, so responder_gone becomes ready only once the last copy of the callback is
    // destroyed.
    struct Hold {
        std::shared_ptr<ShellCore> core;
        std::promise<void> let_go;
        ~Hold() {
            core.reset();
            let_go.set_value();
        }
    };
    auto hold = std::make_shared<Hold>();
    hold->core = m_core;
    std::future<void> responder_gone = hold->let_go.get_future();
    InvokeResponder responder("plugin:updater|check",
                              [hold](bool, std::string) { hold->core->post_to_main([] {}); });
    // From here on only the responder's callback keeps Hold, and through it the core, alive.
    hold.reset();
    m_core->handle_call({"plugin:updater|check", "{}", "main", "morvat://localhost", true},
                        std::move(responder));
    // Waits until the server has seen the request, so the check is known to be running on the
    // worker before the owner lets go.
    ASSERT_EQ(asked.wait_for(test::deadline(std::chrono::seconds(60))), std::future_status::ready);

    // The weak pointer observes whether the core is destroyed without keeping it alive.
    std::weak_ptr<ShellCore> watched = m_core;
    m_core->detach();
    m_core.reset();
    // The stalled reply is released only after the owner has detached and dropped its reference,
    // so the responder is left as the core's holder.
    stalled->released = true;

    // responder_gone being ready shows that Hold's destructor ran and reset its core reference.
    ASSERT_EQ(responder_gone.wait_for(test::deadline(std::chrono::seconds(60))),
              std::future_status::ready);
    // The expired weak pointer then shows that no other holder of the core remained.
    EXPECT_TRUE(watched.expired());
}

// A build without an update address: every check answers "no update" without a request, and
// standard error hears once that update checks are off.
TEST_F(UpdaterService, WithoutAnAddressChecksNothing) {
    // An empty endpoints array with a valid key gives a build that has no update address.
    UpdaterServiceOptions options;
    options.settings_from_application = true;
    options.executable = m_executable;
    start_core(options, nlohmann::ordered_json{{"endpoints", nlohmann::ordered_json::array()},
                                               {"pubkey", s_key->pubkey()}});
    s_server->clear_requests();

    testing::internal::CaptureStderr();
    // Two checks are made so the output can show the notice appears once, not once per check.
    for (int load = 0; load < 2; ++load) {
        const Answer check = call("plugin:updater|check", json::object());
        ASSERT_TRUE(check.ok) << check.value;
        EXPECT_EQ(check.value["available"], false);
        EXPECT_TRUE(check.value["rid"].is_null());
        EXPECT_EQ(check.value["currentVersion"], "0.5.9");
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // Neither check sent any request to the server.
    EXPECT_TRUE(s_server->requests().empty());
    const std::string line = "morvat: update checks are off (this build has no update address)\n";
    EXPECT_EQ(said, line);
}

}  // namespace
}  // namespace morvat
