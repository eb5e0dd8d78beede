/*
 * Drives the crash-reporting plugin's command handler the way a page's invoke calls would, against
 * a local envelope server, and checks what reaches that server. Each fixture test starts a client
 * pointed at the server, hands it to the plugin state through manage_crash_reporting_client, and
 * closes it afterwards. call() records whether the handler claimed the command and what the
 * responder was answered with. sent() flushes the client and parses every received request body as
 * an envelope, and the tests read these by index in the order the calls were made. The last test
 * checks only how the plugin and its injected script are built.
 */
#include <gtest/gtest.h>

#include <optional>

#include "crash/bridge/plugin.hpp"
#include "support/deadline.hpp"
#include "support/envelope_server.hpp"

namespace morvat::crash {
namespace {

using namespace std::chrono_literals;

// What a page's call was answered with.
struct Answer {
    bool ok = false;
    std::string json;
};

struct Call {
    std::optional<Answer> answer;
    bool handled = false;
};

class CrashPluginTest : public ::testing::Test {
protected:
    // pending is filled before manage_crash_reporting_client is called. The unmanaged-state test
    // shows a command fails when this step is skipped.
    void SetUp() override {
        ClientOptions options;
        options.dsn = m_server.dsn();
        options.release = "morvat-desktop@0.1.0";
        options.environment = "production";
        m_guard.emplace(init(options));
        m_state.pending = std::make_shared<CrashReportingClient>(m_guard->client());
        manage_crash_reporting_client(m_state);
    }
    // Closing in TearDown happens while m_server is still alive.
    void TearDown() override { m_guard->close(); }

    Call call(std::string_view command, const std::string& args_json) {
        Call call;
        // The lambda captures the local Call by reference, so the answer must be given before
        // handle_crash_reporting_command returns for it to be seen here.
        InvokeResponder responder(std::string(command), [&](bool ok, std::string json) {
            call.answer = Answer{ok, json};
        });
        call.handled = handle_crash_reporting_command(m_state, command, args_json, responder);
        return call;
    }
    Call send_envelope(const std::string& bytes) {
        return call("envelope", Json{{"envelope", bytes}}.dump());
    }

    std::vector<Envelope> sent() {
        // Flushing with a 60-second deadline first lets captured events reach the server. A failed
        // flush is reported, but the requests received so far are still parsed.
        EXPECT_TRUE(m_guard->client().flush(test::deadline(60s)));
        std::vector<Envelope> out;
        for (const auto& r : m_server.requests()) out.push_back(*parse_envelope(r.body));
        return out;
    }

    test::EnvelopeServer m_server;
    std::optional<ClientInitGuard> m_guard;
    CrashReportingPluginState m_state;
};

// A page envelope as the browser SDK writes it: one event with the page's own release,
// environment, dist and request headers, then two attachments.
std::string page_envelope(const Json& request, int attachments) {
    // The event carries values the plugin must replace or drop: the page's own release,
    // environment and dist.
    Json event = {{"event_id", "0123456789abcdef0123456789abcdef"},
                  {"platform", "javascript"},
                  {"release", "page@9"},
                  {"environment", "page-env"},
                  {"dist", "7"},
                  {"exception", {{"values", {{{"type", "Error"}, {"value", "boom"}}}}}},
                  {"breadcrumbs", {{"values", Json::array()}}}};
    // A null request leaves the event without a request key, which the no-request case relies on.
    if (!request.is_null()) event["request"] = request;
    std::string out =
        "{\"event_id\":\"0123456789abcdef0123456789abcdef\",\"sent_at\":\"2026-01-01T00:00:00Z\"}"
        "\n";
    std::string payload = event.dump();
    // Each item header's length is the payload's byte count, which lets the envelope parser cut
    // the payload exactly.
    out += "{\"type\":\"event\",\"length\":" + std::to_string(payload.size()) + "}\n" + payload;
    for (int i = 0; i < attachments; ++i) {
        // Attachment contents contain a newline, so they are only cut correctly when items are
        // split by length rather than at newlines.
        std::string content = "attachment " + std::to_string(i) + "\nsecond line";
        out += "\n{\"type\":\"attachment\",\"length\":" + std::to_string(content.size()) +
               ",\"filename\":\"a" + std::to_string(i) + ".txt\"" +
               (i == 0 ? ",\"content_type\":\"text/plain\"" : "") + "}\n" + content;
    }
    return out;
}

TEST_F(CrashPluginTest, APageEventIsRewrittenAndCapturedWithItsAttachmentsInOrder) {
    Json request = {
        {"url", "morvat://localhost/"},
        {"headers", {{"User-Agent", "WebKit"}, {"Referer", "morvat://localhost/history"}}}};
    auto result = send_envelope(page_envelope(request, 2));
    ASSERT_TRUE(result.handled);
    ASSERT_TRUE(result.answer && result.answer->ok);
    // A handled envelope is answered with the JSON text null.
    EXPECT_EQ(result.answer->json, "null");
    // A native event afterwards carries neither attachment.
    Hub::current().capture_event({{"message", {{"formatted", "native"}}}});

    auto envelopes = sent();
    ASSERT_EQ(envelopes.size(), 2u);
    auto event = *envelopes[0].find_item("event")->payload_json();
    EXPECT_EQ(event["platform"], "javascript");
    // Release and environment are replaced by the native client's options and dist is removed,
    // while platform stays the page's.
    EXPECT_EQ(event["release"], "morvat-desktop@0.1.0");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_FALSE(event.contains("dist"));
    // Only User-Agent is dropped from the request headers; Referer and the url pass through.
    EXPECT_FALSE(event["request"]["headers"].contains("User-Agent"));
    EXPECT_EQ(event["request"]["headers"]["Referer"], "morvat://localhost/history");
    EXPECT_EQ(event["request"]["url"], "morvat://localhost/");
    auto attachments = collect_envelope_attachments(envelopes[0]);
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].filename, "a0.txt");
    EXPECT_EQ(attachments[0].content, "attachment 0\nsecond line");
    EXPECT_EQ(attachments[0].content_type, "text/plain");
    EXPECT_EQ(attachments[1].filename, "a1.txt");
    EXPECT_FALSE(attachments[1].content_type.has_value());
    // Attachments belong only to the page's envelope. The later native event, in the second
    // envelope, carries none.
    EXPECT_EQ(envelopes[1].find_item("attachment"), nullptr);
}

TEST_F(CrashPluginTest, HeadersAreMatchedExactlyAndEventsWithoutARequestStayWithout) {
    struct Case {
        const char* name;
        Json request;
        std::function<void(const Json& event)> check;
    };
    // Header matching is case-sensitive. Headers given as an array of pairs keep their order,
    // minus the exact User-Agent pair. An event without a request gets none added.
    const Case cases[] = {
        {"lower-case user-agent stays",
         {{"headers", {{"user-agent", "WebKit"}}}},
         [](const Json& e) { EXPECT_EQ(e["request"]["headers"]["user-agent"], "WebKit"); }},
        {"header pairs keep order, only the exact name goes",
         {{"headers", Json::array({{"Accept", "a"}, {"User-Agent", "WebKit"}, {"X", "b"}})}},
         [](const Json& e) {
             EXPECT_EQ(e["request"]["headers"], Json::array({{"Accept", "a"}, {"X", "b"}}));
         }},
        {"no request", nullptr, [](const Json& e) { EXPECT_FALSE(e.contains("request")); }},
    };
    // The envelopes are sent one after another, so envelopes[i] belongs to cases[i].
    for (const auto& c : cases) send_envelope(page_envelope(c.request, 0));
    auto envelopes = sent();
    ASSERT_EQ(envelopes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].check(*envelopes[i].find_item("event")->payload_json());
    }
}

TEST_F(CrashPluginTest, EnvelopesWithoutAnEventGoUnchangedAndOnlyTheFirstEventCounts) {
    std::string sessions =
        "{\"sent_at\":\"2026-01-01T00:00:00Z\"}\n{\"type\":\"session\"}\n{\"sid\":\"s\",\"status\":"
        "\"ok\"}\n"
        "{\"type\":\"client_report\"}\n{\"discarded_events\":[]}";
    // This envelope holds a session and a client report, with no event item.
    send_envelope(sessions);
    std::string two_events =
        page_envelope(nullptr, 0) + "\n{\"type\":\"event\"}\n{\"message\":\"second\"}";
    send_envelope(two_events);
    auto not_an_envelope = send_envelope("this is no envelope");
    // Text that is no envelope is still answered ok with null and sends nothing, which the count
    // of two below confirms.
    EXPECT_TRUE(not_an_envelope.answer && not_an_envelope.answer->ok);
    EXPECT_EQ(not_an_envelope.answer->json, "null");

    auto envelopes = sent();
    ASSERT_EQ(envelopes.size(), 2u);
    // Forwarded as it came: its own sent_at, both items, no event added.
    EXPECT_EQ(envelopes[0].headers["sent_at"], "2026-01-01T00:00:00Z");
    ASSERT_EQ(envelopes[0].items.size(), 2u);
    EXPECT_EQ(envelopes[0].items[0].payload, "{\"sid\":\"s\",\"status\":\"ok\"}");
    EXPECT_EQ(envelopes[0].items[1].type(), "client_report");
    int events = 0;
    // The bool converts to int, so this counts the event items.
    for (const auto& item : envelopes[1].items) events += item.type() == "event";
    EXPECT_EQ(events, 1);
    EXPECT_EQ(
        envelopes[1].find_item("event")->payload_json()->at("exception")["values"][0]["value"],
        "boom");
}

TEST_F(CrashPluginTest, TheBufferIsATextOrAnArrayOfBytes) {
    std::string bytes = page_envelope(nullptr, 0);
    Json array = Json::array();
    // Each byte becomes a number from 0 to 255, which is the array form of the same buffer.
    for (unsigned char c : bytes) array.push_back(c);
    EXPECT_EQ(call("envelope", Json{{"envelope", array}}.dump()).answer->json, "null");
    EXPECT_EQ(call("envelope", Json{{"envelope", bytes}}.dump()).answer->json, "null");
    auto envelopes = sent();
    ASSERT_EQ(envelopes.size(), 2u);
    auto from_array = *envelopes[0].find_item("event")->payload_json();
    auto from_text = *envelopes[1].find_item("event")->payload_json();
    // The page event had no timestamp, so each capture stamps its own.
    from_array.erase("timestamp");
    from_text.erase("timestamp");
    EXPECT_EQ(from_array, from_text);

    // Rejected arguments send nothing.
    const std::string mismatch = "data did not match any variant of untagged enum Buffer";
    struct Case {
        const char* args;
        std::string reason;
    };
    // Anything but a string or an array of integers from 0 to 255 fails with the untagged-enum
    // message, while a missing key has its own message. Both messages name the argument in
    // backticks.
    const Case cases[] = {
        {R"({"envelope":{"a":1}})", mismatch},
        {R"({"envelope":[1,2,256]})", mismatch},
        {R"({"envelope":[-1]})", mismatch},
        {R"({"envelope":[1.5]})", mismatch},
        {R"({"envelope":7})", mismatch},
        {R"({"envelope":null})", mismatch},
        {R"({})", "missing required key envelope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto result = call("envelope", c.args);
        ASSERT_TRUE(result.answer);
        EXPECT_FALSE(result.answer->ok);
        auto text = Json::parse(result.answer->json).get<std::string>();
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("`envelope`"), std::string::npos) << text;
    }
    // Still two envelopes: none of the rejected calls sent anything.
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(CrashPluginTest, BreadcrumbsGoToTheNativeScopeWithTheLevelRules) {
    struct Case {
        Json breadcrumb;
        bool ok;
        const char* level;  // stored level when accepted
    };
    // log is stored as info, and so is a missing level. verbose and critical are refused, as are
    // non-object data and a breadcrumb that is not an object.
    const Case cases[] = {
        {{{"category", "console"}, {"level", "log"}, {"message", "hello"}, {"timestamp", 1.5}},
         true,
         "info"},
        {{{"category", "ui.click"}, {"level", "warning"}, {"data", {{"x", 1}}}}, true, "warning"},
        {{{"category", "fetch"}}, true, "info"},
        {{{"level", "verbose"}}, false, nullptr},
        {{{"level", "critical"}}, false, nullptr},
        {{{"data", "not a map"}}, false, nullptr},
        {"not an object", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.breadcrumb.dump());
        auto result = call("breadcrumb", Json{{"breadcrumb", c.breadcrumb}}.dump());
        ASSERT_TRUE(result.answer);
        EXPECT_EQ(result.answer->ok, c.ok) << result.answer->json;
        if (c.ok) {
            EXPECT_EQ(result.answer->json, "null");
        }
    }
    // Without the breadcrumb key the call fails.
    auto missing = call("breadcrumb", "{}");
    EXPECT_FALSE(missing.answer->ok);

    // Breadcrumbs are stored on the native scope, so they show up only once a native event is
    // captured.
    Hub::current().capture_event({{"message", {{"formatted", "native"}}}});
    auto envelopes = sent();
    ASSERT_EQ(envelopes.size(), 1u);
    auto crumbs = envelopes[0].find_item("event")->payload_json()->at("breadcrumbs")["values"];
    // Three accepted breadcrumbs appear in the order given, and the refused ones left nothing
    // behind.
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(crumbs[0]["level"], "info");
    EXPECT_EQ(crumbs[0]["message"], "hello");
    // The page's timestamp is kept as given.
    EXPECT_EQ(crumbs[0]["timestamp"], 1.5);
    EXPECT_EQ(crumbs[1]["level"], "warning");
    EXPECT_EQ(crumbs[2]["category"], "fetch");
}

// Content nested past the limit is dropped like content that does not parse: answered with null,
// so that the page keeps forwarding, and nothing of it is stored or sent.
TEST_F(CrashPluginTest, NestingPastTheLimitIsDroppedAndAnsweredWithNull) {
    // deep(n) is n opening brackets followed by n closing ones, that is, n nested arrays.
    const auto deep = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    const std::string head = "{\"event_id\":\"0123456789abcdef0123456789abcdef\"}\n";
    const auto event_item = [](const std::string& payload) {
        return "{\"type\":\"event\",\"length\":" + std::to_string(payload.size()) + "}\n" + payload;
    };
    struct Case {
        const char* name;
        const char* command;
        std::string args;
    };
    // Every object and array is counted. The event payload wraps the arrays in two objects, so
    // deep(127) gives 129 levels and deep(126), accepted below, gives 128. The breadcrumb argument
    // adds three objects, so deep(126) gives 129 and deep(120) gives 123. The envelope travels as
    // a JSON string, so its payload's depth is counted apart from the argument's.
    const Case cases[] = {
        {"an event nested 100,000 deep", "envelope",
         Json{{"envelope", head + event_item("{\"extra\":{\"x\":" + deep(100000) + "}}")}}.dump()},
        {"an event one level past the limit", "envelope",
         Json{{"envelope", head + event_item("{\"extra\":{\"x\":" + deep(127) + "}}")}}.dump()},
        {"an envelope header nested 100,000 deep", "envelope",
         Json{{"envelope", "{\"x\":" + deep(100000) + "}\n"}}.dump()},
        {"an item header nested 100,000 deep", "envelope",
         Json{{"envelope", head + "{\"type\":\"event\",\"x\":" + deep(100000) + "}\n{}"}}.dump()},
        {"the argument object itself", "envelope", R"({"envelope":"{}","x":)" + deep(100000) + "}"},
        {"breadcrumb data nested 60,000 deep", "breadcrumb",
         R"({"breadcrumb":{"message":"deep","data":{"x":)" + deep(60000) + "}}}"},
        {"breadcrumb data one level past the limit", "breadcrumb",
         R"({"breadcrumb":{"message":"deep","data":{"x":)" + deep(126) + "}}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = call(c.command, c.args);
        ASSERT_TRUE(result.answer);
        EXPECT_TRUE(result.answer->ok) << result.answer->json;
        EXPECT_EQ(result.answer->json, "null");
    }

    // Within the limit both still work, and the one event sent carries only the breadcrumb kept.
    auto crumb =
        call("breadcrumb", R"({"breadcrumb":{"message":"kept","data":{"x":)" + deep(120) + "}}}");
    ASSERT_TRUE(crumb.answer && crumb.answer->ok) << crumb.answer->json;
    auto event = send_envelope(head + event_item("{\"extra\":{\"x\":" + deep(126) + "}}"));
    ASSERT_TRUE(event.answer && event.answer->ok) << event.answer->json;
    auto envelopes = sent();
    ASSERT_EQ(envelopes.size(), 1u);
    auto sent_event = *envelopes[0].find_item("event")->payload_json();
    // The kept event's 126 nested arrays arrive intact.
    EXPECT_EQ(sent_event["extra"]["x"].dump(), deep(126));
    std::vector<std::string> messages;
    for (const auto& b : sent_event["breadcrumbs"]["values"])
        messages.push_back(b.value("message", ""));
    // Only the breadcrumb within the limit was stored; neither deep one was.
    EXPECT_EQ(messages, std::vector<std::string>{"kept"});
}

TEST_F(CrashPluginTest, OtherCommandsAreNotThePluginsAndStateMustBeManaged) {
    // A command outside the plugin's set is not claimed.
    EXPECT_FALSE(call("event", "{}").handled);
    CrashReportingPluginState unmanaged;
    Call result;
    InvokeResponder responder("envelope", [&](bool ok, std::string json) {
        result.answer = Answer{ok, json};
    });
    // With a state never given a client, the command is still claimed but answered with an error
    // naming the missing sentryClient.
    EXPECT_TRUE(
        handle_crash_reporting_command(unmanaged, "envelope", R"({"envelope":"{}"})", responder));
    ASSERT_TRUE(result.answer);
    EXPECT_FALSE(result.answer->ok);
    const auto text = Json::parse(result.answer->json).get<std::string>();
    EXPECT_EQ(text,
              "command `envelope` cannot run: the crash-reporting client it needs as "
              "`sentryClient` was not handed to the shell at start-up");
}

TEST(CrashPluginBuild, TheScriptIsInjectedWithTheDebugFlag) {
    ClientOptions options;
    CrashReportingClient client(options);
    auto script = page_bridge_script();
    ASSERT_GT(script.size(), 100000u);
    // The raw script holds the __DEBUG__ placeholder.
    EXPECT_NE(script.find("debug:__DEBUG__"), std::string_view::npos);

    // The second argument chooses whether the script is injected, and the third becomes the debug
    // value.
    auto plugin = build_crash_reporting_plugin(client, true, false);
    EXPECT_EQ(plugin.name, "sentry");
    EXPECT_TRUE(plugin.invoke);
    EXPECT_TRUE(plugin.setup);
    EXPECT_EQ(plugin.init_script.find("__DEBUG__"), std::string::npos);
    EXPECT_NE(plugin.init_script.find("debug:false"), std::string::npos);
    // The nine-character __DEBUG__ is replaced by the five-character false, and the size changes
    // by exactly 5 - 9, so there was one occurrence.
    EXPECT_EQ(plugin.init_script.size(), script.size() + 5 - 9);

    EXPECT_NE(build_crash_reporting_plugin(client, true, true).init_script.find("debug:true"),
              std::string::npos);
    // With injection off the script is empty, yet the invoke handler is still set.
    auto without = build_crash_reporting_plugin(client, false, false);
    EXPECT_TRUE(without.init_script.empty());
    EXPECT_TRUE(without.invoke);
}

}  // namespace
}  // namespace morvat::crash
