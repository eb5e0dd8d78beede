/*
 * Tests the crash transport in two parts. RateLimits is fed a status, an optional Retry-After
 * value and an optional limits header, then asked per category and instant whether it is limited,
 * or asked to filter an envelope. Transport posts envelopes to a local EnvelopeServer whose
 * answers each test sets. The tests show that send queues an envelope, flush waits by a deadline
 * until the queue is empty, and shutdown stops further sends.
 */
#include "crash/transport.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "crash/dsn.hpp"
#include "crash/envelope.hpp"
#include "support/deadline.hpp"
#include "support/envelope_server.hpp"

namespace morvat::crash {
namespace {

using namespace std::chrono_literals;
using test::EnvelopeServer;

// A body that fails to parse records a non-fatal failure showing the raw text, and an empty
// Envelope comes back so the test can go on.
Envelope parsed_body(const test::RecordedRequest& request) {
    auto envelope = parse_envelope(request.body);
    EXPECT_TRUE(envelope) << request.body;
    return envelope ? *envelope : Envelope{};
}

TEST(RateLimits, ReadsTheServiceAnswers) {
    using Clock = RateLimits::Clock;
    auto now = Clock::now();
    struct Case {
        const char* name;
        long status;
        std::optional<std::string> retry_after;
        std::optional<std::string> limits;
        std::vector<std::string> limited;
        std::vector<std::string> free;
    };
    // Each case applies one update and checks at that same instant which categories are limited
    // and which are not; within a limits entry, categories are separated by ';'.
    const Case cases[] = {
        {"429 without headers limits everything",
         429,
         std::nullopt,
         std::nullopt,
         {"error", "session", "attachment"},
         {"internal"}},
        {"429 with Retry-After", 429, "30", std::nullopt, {"error", "session"}, {}},
        {"categories listed",
         429,
         "30",
         "60:error;attachment:organization",
         {"error", "attachment"},
         {"session", "transaction"}},
        {"empty category list means all", 429, std::nullopt, "60::key", {"error", "session"}, {}},
        {"unknown categories are ignored",
         429,
         std::nullopt,
         "60:bogus:key",
         {},
         {"error", "session"}},
        {"limits on a 200 count too", 200, std::nullopt, "10:session:key", {"session"}, {"error"}},
        {"200 without limits is free", 200, std::nullopt, std::nullopt, {}, {"error", "session"}},
        {"413 sets no limit", 413, std::nullopt, std::nullopt, {}, {"error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RateLimits limits;
        limits.update(c.status, c.retry_after, c.limits, now);
        for (const auto& category : c.limited)
            EXPECT_TRUE(limits.is_limited(category, now)) << category;
        for (const auto& category : c.free)
            EXPECT_FALSE(limits.is_limited(category, now)) << category;
    }

    // A limit ends when its time is up; the longest one per category wins; 24 h at most.
    RateLimits limits;
    // Error gets limits of 5 s and 100 s, and the longer one holds, so error is still limited at
    // 99 s and free at 101 s; the 999999 s session limit ends at 24 h.
    limits.update(429, std::nullopt, "5:error:key, 100:error:key, 999999:session:key", now);
    EXPECT_TRUE(limits.is_limited("error", now + 99s));
    EXPECT_FALSE(limits.is_limited("error", now + 101s));
    EXPECT_FALSE(limits.is_limited("session", now + 24h + 1s));

    // Attachments wait with their event; what is left of an envelope still goes.
    Envelope envelope;
    envelope.items.push_back(make_event_item({}));
    envelope.items.push_back(
        make_attachment_item({"x", "a.txt", std::nullopt, "event.attachment"}));
    envelope.items.push_back(make_session_item({{"sid", "s"}}));
    RateLimits errors_only;
    errors_only.update(429, std::nullopt, "60:error:key", now);
    // With only errors limited, the event and the attachment tied to it are dropped and the
    // session survives; once the session is popped nothing is left, and filter gives an empty
    // result.
    auto left = errors_only.filter(envelope, now);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->items.size(), 1u);
    EXPECT_EQ(left->items[0].type(), "session");
    envelope.items.pop_back();
    EXPECT_FALSE(errors_only.filter(envelope, now));
}

TEST(Transport, PostsEnvelopesWithAuthAndHonoursRateLimits) {
    EnvelopeServer server;
    auto dsn = *parse_dsn(server.dsn());
    Transport transport(dsn);

    // The 429 answer still counts as a delivered request, so send and flush both succeed and the
    // server records it.
    server.set_answer({429, {{"X-Sentry-Rate-Limits", "60:error:key"}}});
    Envelope event_envelope;
    event_envelope.items.push_back(make_event_item({{"message", "one"}}));
    ASSERT_TRUE(transport.send(event_envelope));
    ASSERT_TRUE(transport.flush(test::deadline(60s)));
    ASSERT_EQ(server.requests().size(), 1u);
    auto first = server.requests()[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/api/42/envelope/");
    EXPECT_EQ(first.headers["content-type"], "application/x-sentry-envelope");
    EXPECT_EQ(first.headers["x-sentry-auth"],
              "Sentry sentry_version=7, sentry_client=morvat.native/0.1.0, "
              "sentry_key=0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(parsed_body(first).headers.contains("sent_at"));

    // Events are now held back; sessions still go.
    server.set_answer({200, {}});
    // The 60 s error limit from the first answer holds this event back, so only the session
    // envelope reaches the server and it shows two requests in all.
    transport.send(event_envelope);
    Envelope session_envelope;
    session_envelope.items.push_back(make_session_item({{"sid", "s"}}));
    transport.send(session_envelope);
    ASSERT_TRUE(transport.flush(test::deadline(60s)));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(parsed_body(server.requests()[1]).items[0].type(), "session");
}

TEST(Transport, TooLargeAnswersAreDroppedAndTheQueueIsBounded) {
    EnvelopeServer server;
    // The second argument, 2, is the queue bound that the held-server part below runs into.
    Transport transport(*parse_dsn(server.dsn()), 2);
    Envelope envelope;
    envelope.items.push_back(make_event_item({}));

    // 413: discarded without a rate limit, the next one still goes.
    server.set_answer({413, {}});
    transport.send(envelope);
    ASSERT_TRUE(transport.flush(test::deadline(60s)));
    server.set_answer({200, {}});
    transport.send(envelope);
    ASSERT_TRUE(transport.flush(test::deadline(60s)));
    EXPECT_EQ(server.requests().size(), 2u);

    // While one request hangs, the queue takes two more and refuses the third.
    server.hold();
    ASSERT_TRUE(transport.send(envelope));
    ASSERT_TRUE(server.wait_for(3));
    EXPECT_TRUE(transport.send(envelope));
    EXPECT_TRUE(transport.send(envelope));
    EXPECT_FALSE(transport.send(envelope));
    EXPECT_FALSE(transport.flush(100ms));
    server.release();
    EXPECT_TRUE(transport.flush(test::deadline(60s)));
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST(Transport, ShutdownGivesUpOnAHangingRequestAfterItsTimeout) {
    EnvelopeServer server;
    server.hold();
    Transport transport(*parse_dsn(server.dsn()));
    Envelope envelope;
    envelope.items.push_back(make_event_item({}));
    transport.send(envelope);
    transport.send(envelope);
    // It comes back while the request still hangs (a wait for it would never end, which the test
    // run's time-out reports), and the envelope queued behind it is never sent.
    EXPECT_FALSE(transport.shutdown(300ms));
    EXPECT_LE(server.requests().size(), 1u);
    EXPECT_FALSE(transport.send(envelope));
    server.release();
}

}  // namespace
}  // namespace morvat::crash
