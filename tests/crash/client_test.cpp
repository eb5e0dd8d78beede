#include <gtest/gtest.h>

#include <thread>

#include "crash/client.hpp"
#include "support/deadline.hpp"
#include "support/envelope_server.hpp"

namespace morvat::crash {
namespace {

using namespace std::chrono_literals;
using test::CannedAnswer;
using test::EnvelopeServer;

Envelope parsed_body(const test::RecordedRequest& request) {
    auto envelope = parse_envelope(request.body);
    EXPECT_TRUE(envelope) << request.body;
    return envelope ? *envelope : Envelope{};
}

Json event_of(const Envelope& envelope) {
    auto* item = envelope.find_item("event");
    return item ? item->payload_json().value_or(Json()) : Json();
}

std::vector<Json> sessions_of(const std::vector<test::RecordedRequest>& requests) {
    std::vector<Json> sessions;
    for (const auto& request : requests) {
        for (const auto& item : parsed_body(request).items) {
            if (item.type() == "session") sessions.push_back(*item.payload_json());
        }
    }
    return sessions;
}

ClientOptions options_for(const EnvelopeServer& server) {
    ClientOptions options;
    options.dsn = server.dsn();
    options.release = "morvat-desktop@0.1.0";
    return options;
}

TEST(Client, CompletesEventsFromSettingsAndScope) {
    EnvelopeServer server;
    auto options = options_for(server);
    options.environment = "testing";
    auto guard = init(options);
    auto& hub = Hub::current();
    ASSERT_TRUE(hub.is_active());

    for (int i = 0; i < 105; ++i) hub.add_breadcrumb({{"message", std::to_string(i)}});
    hub.configure_scope([](Scope& s) { s.extra["build"] = "test"; });
    {
        ScopeGuard pushed;
        hub.configure_scope([](Scope& s) {
            s.extra["inner"] = true;
            s.attachments.push_back({"log text", "log.txt", "text/plain", "event.attachment"});
        });
        EXPECT_FALSE(
            hub.capture_event({{"message", {{"formatted", "inside"}}}, {"level", "warning"}})
                .empty());
    }
    auto id = hub.capture_event(
        {{"message", {{"formatted", "outside"}}}, {"release", "own@1"}, {"level", "info"}});
    EXPECT_EQ(id.size(), 32u);
    ASSERT_TRUE(guard.client().flush(test::deadline(60s)));

    auto requests = server.requests();
    std::vector<Envelope> with_events;
    for (const auto& r : requests) {
        auto e = parsed_body(r);
        if (e.find_item("event")) with_events.push_back(e);
    }
    ASSERT_EQ(with_events.size(), 2u);
    auto inside = event_of(with_events[0]);
    EXPECT_EQ(inside["release"], "morvat-desktop@0.1.0");
    EXPECT_EQ(inside["environment"], "testing");
    EXPECT_EQ(inside["platform"], "native");
    EXPECT_EQ(inside["event_id"].get<std::string>().size(), 32u);
    EXPECT_TRUE(inside["timestamp"].is_number());
    EXPECT_EQ(inside["extra"]["inner"], true);
    EXPECT_EQ(inside["extra"]["build"], "test");
    auto crumbs = inside["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs.front()["message"], "5");
    EXPECT_EQ(crumbs.back()["message"], "104");
    ASSERT_NE(with_events[0].find_item("attachment"), nullptr);
    EXPECT_EQ(with_events[0].headers["event_id"], inside["event_id"]);

    // The popped scope took its extra and attachment along; the event's own release stays.
    auto outside = event_of(with_events[1]);
    EXPECT_EQ(outside["event_id"], id);
    EXPECT_EQ(outside["release"], "own@1");
    EXPECT_FALSE(outside["extra"].contains("inner"));
    EXPECT_EQ(with_events[1].find_item("attachment"), nullptr);
    guard.close();
    EXPECT_FALSE(hub.is_active());
}

TEST(Client, SessionsStartAtInitEndExitedAndCrashWithAFatalEvent) {
    EnvelopeServer server;
    auto options = options_for(server);
    options.auto_session_tracking = true;
    {
        auto guard = init(options);
        EXPECT_TRUE(guard.close());
    }
    auto sessions = sessions_of(server.requests());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["init"], true);
    EXPECT_EQ(sessions[0]["status"], "exited");
    EXPECT_EQ(sessions[0]["errors"], 0);
    EXPECT_EQ(sessions[0]["attrs"]["release"], "morvat-desktop@0.1.0");
    EXPECT_EQ(sessions[0]["sid"].get<std::string>().size(), 36u);

    // An error counts, a fatal event crashes the session in the event's own envelope, and
    // nothing follows a crashed session.
    EnvelopeServer second;
    auto second_options = options_for(second);
    second_options.auto_session_tracking = true;
    auto guard = init(second_options);
    auto& hub = Hub::current();
    hub.capture_event({{"level", "error"}});
    hub.capture_event({{"level", "fatal"}});
    guard.close();
    auto requests = second.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto first_sessions = sessions_of({requests[0]});
    auto crash = parsed_body(requests[1]);
    ASSERT_NE(crash.find_item("event"), nullptr);
    ASSERT_NE(crash.find_item("session"), nullptr);
    auto crashed = *crash.find_item("session")->payload_json();
    ASSERT_EQ(first_sessions.size(), 1u);
    EXPECT_EQ(first_sessions[0]["init"], true);
    EXPECT_EQ(first_sessions[0]["errors"], 1);
    EXPECT_EQ(first_sessions[0]["status"], "ok");
    EXPECT_EQ(crashed["status"], "crashed");
    EXPECT_EQ(crashed["errors"], 2);
    EXPECT_FALSE(crashed.contains("init"));
}

TEST(Client, CopiesShareTheTransportAndAnEmptyDsnDisables) {
    EnvelopeServer server;
    auto client = std::make_shared<CrashReportingClient>(options_for(server));
    {
        CrashReportingClient copy(*client);
        EXPECT_TRUE(copy.is_enabled());
        Envelope envelope;
        envelope.items.push_back(make_session_item({{"sid", "x"}}));
        copy.send_envelope(envelope);
        // The copy's flush waits for the shared transport.
        EXPECT_TRUE(copy.flush(test::deadline(60s)));
        EXPECT_EQ(server.requests().size(), 1u);
    }
    client->close(test::deadline(2s));
    CrashReportingClient copy_after_close(*client);
    EXPECT_FALSE(copy_after_close.is_enabled());

    for (const char* dsn : {"", "not a dsn"}) {
        ClientOptions options;
        options.dsn = dsn;
        options.auto_session_tracking = true;
        auto guard = init(options);
        EXPECT_FALSE(guard.client().is_enabled());
        EXPECT_FALSE(Hub::current().is_active());
        EXPECT_TRUE(Hub::current().capture_event({}).empty());
        EXPECT_TRUE(guard.client().flush(10ms));
    }
}

}  // namespace
}  // namespace morvat::crash
