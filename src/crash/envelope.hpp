#pragma once

// Envelopes: the service's container format. One line of JSON headers, then items, each a line
// of JSON item headers followed by its payload (exactly `length` bytes when the header gives
// one, else up to the next line feed). Items of unknown types are kept as they are.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "crash/protocol.hpp"

namespace morvat::crash {

// Headers keep their key order so that a forwarded envelope goes out as it came in.
using OrderedJson = nlohmann::ordered_json;

struct EnvelopeItem {
    OrderedJson headers = OrderedJson::object();  // "type" always present
    std::string payload;                          // raw bytes

    std::string type() const;
    // The payload parsed as JSON (events, sessions); nullopt when it is not JSON or nests
    // deeper than json_nesting_limit (base/json_text.hpp).
    std::optional<Json> payload_json() const;
};

struct Envelope {
    OrderedJson headers = OrderedJson::object();
    std::vector<EnvelopeItem> items;

    // The first item of the given type, or nullptr.
    const EnvelopeItem* find_item(std::string_view type) const;
};

// Parses the bytes of a whole envelope; fails with a reason on malformed input (no header line,
// a header that is not a JSON object, an item without "type", a bad or overlong "length", a
// length-delimited payload not followed by a line feed or the end) and on a header line nested
// deeper than json_nesting_limit. Payloads are not read here.
Result<Envelope> parse_envelope(std::string_view bytes);

// Writes the envelope; every item header gets the "length" of its payload, and no line feed
// follows the last item.
std::string serialize_envelope(const Envelope& envelope);

EnvelopeItem make_event_item(const Json& event);
EnvelopeItem make_session_item(const Json& session);
EnvelopeItem make_attachment_item(const Attachment& attachment);
// The attachment an attachment item carries (its content type absent when the header has none).
Attachment attachment_from_item(const EnvelopeItem& item);

// Every attachment item of the envelope, copied, in envelope order.
std::vector<Attachment> collect_envelope_attachments(const Envelope& envelope);

}  // namespace morvat::crash
