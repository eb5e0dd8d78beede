#include <gtest/gtest.h>

#include "crash/envelope.hpp"

namespace morvat::crash {
namespace {

using namespace std::string_literals;

// The service's documented example: a length-delimited attachment whose payload holds "\r\n"
// and a BOM, then an event, then a final line feed.
const std::string documented_example =
    "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\",\"dsn\":\"https://"
    "e12d836b15bb49d7bbf99e64295d995b:@sentry.io/42\"}\n"
    "{\"type\":\"attachment\",\"length\":10,\"content_type\":\"text/"
    "plain\",\"filename\":\"hello.txt\"}\n"
    "\xef\xbb\xbfHello\r\n\n"
    "{\"type\":\"event\",\"length\":41,\"content_type\":\"application/"
    "json\",\"filename\":\"application.log\"}\n"
    "{\"message\":\"hello world\",\"level\":\"error\"}\n";

TEST(Envelope, ParsesTheDocumentedExample) {
    auto parsed = parse_envelope(documented_example);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->headers["event_id"], "9ec79c33ec9942ab8353589fcb2e04dc");
    ASSERT_EQ(parsed->items.size(), 2u);
    EXPECT_EQ(parsed->items[0].type(), "attachment");
    EXPECT_EQ(parsed->items[0].payload, "\xef\xbb\xbfHello\r\n");
    EXPECT_EQ(parsed->items[1].payload_json()->at("message"), "hello world");

    auto attachments = collect_envelope_attachments(*parsed);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].filename, "hello.txt");
    EXPECT_EQ(attachments[0].content_type, "text/plain");
    EXPECT_EQ(attachments[0].attachment_type, "event.attachment");
}

TEST(Envelope, ItemsWithoutLengthRunToTheLineFeed) {
    // Sessions are often sent this way; the last item may end without a line feed, and the
    // header line alone is a valid (empty) envelope.
    auto parsed = parse_envelope(
        "{}\n{\"type\":\"session\"}\n{\"sid\":\"a\"}\n{\"type\":\"session\"}\n{\"sid\":\"b\"}");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->items.size(), 2u);
    EXPECT_EQ(parsed->items[0].payload, "{\"sid\":\"a\"}");
    EXPECT_EQ(parsed->items[1].payload, "{\"sid\":\"b\"}");

    auto header_only = parse_envelope("{\"event_id\":\"x\"}");
    ASSERT_TRUE(header_only);
    EXPECT_TRUE(header_only->items.empty());

    auto empty_payload = parse_envelope("{}\n{\"type\":\"attachment\",\"length\":0}");
    ASSERT_TRUE(empty_payload);
    ASSERT_EQ(empty_payload->items.size(), 1u);
    EXPECT_EQ(empty_payload->items[0].payload, "");
}

TEST(Envelope, RoundTripKeepsUnknownItemsAndBinaryPayloads) {
    Envelope envelope;
    envelope.headers["event_id"] = "0123456789abcdef0123456789abcdef";
    envelope.items.push_back(make_event_item({{"message", {{"formatted", "multi\nline"}}}}));
    EnvelopeItem unknown;
    unknown.headers["type"] = "something_new";
    unknown.headers["extra_header"] = 7;
    unknown.payload = "raw\npayload";
    envelope.items.push_back(unknown);
    envelope.items.push_back(make_attachment_item(
        {std::string("MDMP\0\n\xff\x01", 8), "crash.dmp", std::nullopt, "event.minidump"}));

    std::string bytes = serialize_envelope(envelope);
    EXPECT_NE(bytes.back(), '\n');
    auto parsed = parse_envelope(bytes);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->items.size(), 3u);
    EXPECT_EQ(parsed->items[0].payload_json()->at("message").at("formatted"), "multi\nline");
    EXPECT_EQ(parsed->items[1].type(), "something_new");
    EXPECT_EQ(parsed->items[1].headers["extra_header"], 7);
    EXPECT_EQ(parsed->items[1].payload, "raw\npayload");
    auto attachment = attachment_from_item(parsed->items[2]);
    EXPECT_EQ(attachment.content, std::string("MDMP\0\n\xff\x01", 8));
    EXPECT_EQ(attachment.attachment_type, "event.minidump");
    EXPECT_FALSE(attachment.content_type.has_value());
    // Writing it again gives the same bytes.
    EXPECT_EQ(serialize_envelope(*parsed), bytes);
}

TEST(Envelope, MalformedInputsAreRejected) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty input", ""},
        {"header not json", "not json\n"},
        {"header an array", "[]\n"},
        {"blank item header", "{}\n\n"},
        {"item header not an object", "{}\n\"event\"\n{}"},
        {"item without type", "{}\n{\"length\":2}\n{}"},
        {"type not a string", "{}\n{\"type\":5}\n{}"},
        {"negative length", "{}\n{\"type\":\"event\",\"length\":-1}\n{}"},
        {"length not a number", "{}\n{\"type\":\"event\",\"length\":\"2\"}\n{}"},
        {"payload shorter than length", "{}\n{\"type\":\"event\",\"length\":10}\n{}"},
        {"payload longer than length", "{}\n{\"type\":\"event\",\"length\":1}\n{}"},
        {"huge length", "{}\n{\"type\":\"event\",\"length\":18446744073709551615}\n{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_envelope(c.bytes));
    }
}

TEST(Envelope, JsonPartsNestedPastTheLimitAreNotRead) {
    const std::string deep = std::string(100000, '{') + std::string(100000, '}');
    const std::string at_limit = std::string(127, '[') + std::string(127, ']');
    // Header lines: the parse fails and says why.
    for (const std::string& bytes :
         {"[" + deep + "]\n", "{}\n{\"type\":\"event\",\"x\":" + deep + "}"}) {
        auto parsed = parse_envelope(bytes);
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(parsed.error().ends_with(": JSON nested deeper than 128 levels"))
            << parsed.error();
    }
    // Payloads are kept as bytes; only reading them as JSON is refused.
    auto parsed = parse_envelope("{}\n{\"type\":\"event\"}\n[" + deep +
                                 "]\n{\"type\":\"event\"}\n[" + at_limit + "]");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->items.size(), 2u);
    EXPECT_FALSE(parsed->items[0].payload_json());
    ASSERT_TRUE(parsed->items[1].payload_json());
    EXPECT_EQ(parsed->items[1].payload_json()->dump(), "[" + at_limit + "]");
}

}  // namespace
}  // namespace morvat::crash
