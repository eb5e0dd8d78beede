/*
 * Reads and writes the service's envelopes. parse_envelope splits raw bytes into an ordered-JSON
 * header and items whose payloads stay raw strings. serialize_envelope writes them back with a
 * fresh length on each item, so a parsed envelope can be sent on again. The make_*_item helpers
 * wrap events, sessions and attachments as items, and attachment_from_item and
 * collect_envelope_attachments read attachments back out. None of these parses payloads;
 * payload_json does that on demand.
 */
#include "crash/envelope.hpp"

#include "base/json_text.hpp"

namespace morvat::crash {
namespace {

// Only objects are valid header lines. A page writes them, so their nesting is limited too.
Result<OrderedJson> parse_header_line(std::string_view line, std::string_view what) {
    auto value = read_ordered_json_text(line);
    if (!value) return make_error(std::string(what) + ": " + value.error());
    // A parse that reports no error but yields a discarded value is rejected here too, so only
    // real objects are stored as headers; every reason is prefixed with what, e.g. "item header:
    // ...".
    if (value->is_discarded() || !value->is_object()) {
        return make_error(std::string(what) + " is not a JSON object");
    }
    return value;
}

}  // namespace

// A missing or non-string "type" reads as the empty string; parse_envelope rejects such items, so
// this only occurs for items built in code.
std::string EnvelopeItem::type() const {
    auto it = headers.find("type");
    return it != headers.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Parsed into plain Json rather than OrderedJson, so payload key order is not kept; a failed parse
// and a discarded value both give nullopt.
std::optional<Json> EnvelopeItem::payload_json() const {
    auto value = read_json_text(payload);
    if (!value || value->is_discarded()) return std::nullopt;
    return std::move(*value);
}

// Linear scan in envelope order; the returned pointer stays valid only while items is not resized.
const EnvelopeItem* Envelope::find_item(std::string_view type) const {
    for (const auto& item : items) {
        if (item.type() == type) return &item;
    }
    return nullptr;
}

Result<Envelope> parse_envelope(std::string_view bytes) {
    Envelope envelope;
    if (bytes.empty()) return make_error("envelope is empty");
    // npos when there is no line feed: substr then takes the whole input as the header, and pos
    // below lands at the end, giving an envelope with no items.
    auto line_end = bytes.find('\n');
    auto header = parse_header_line(bytes.substr(0, line_end), "envelope header");
    if (!header) return std::move(header).take_error();
    envelope.headers = std::move(*header);
    std::size_t pos = line_end == std::string_view::npos ? bytes.size() : line_end + 1;

    // Each pass consumes one item header line and its payload, leaving pos at the start of the
    // next item header or at the end.
    while (pos < bytes.size()) {
        auto rest = bytes.substr(pos);
        auto header_end = rest.find('\n');
        auto item_header = parse_header_line(rest.substr(0, header_end), "item header");
        if (!item_header) return std::move(item_header).take_error();
        auto type = item_header->find("type");
        if (type == item_header->end() || !type->is_string()) {
            return make_error("item header has no type");
        }
        // An item header at the very end of the input has an empty payload.
        std::size_t payload_start =
            header_end == std::string_view::npos ? bytes.size() : pos + header_end + 1;

        EnvelopeItem item;
        // With a length the payload may contain line feeds: after the header
        // {"type":"x","length":3}, the bytes "a\nb\n" give payload "a\nb" and the final line feed
        // is consumed.
        if (auto length = item_header->find("length"); length != item_header->end()) {
            if (!length->is_number_unsigned()) return make_error("item length is not a count");
            auto count = length->get<std::uint64_t>();
            // payload_start never exceeds bytes.size(), so this subtraction cannot wrap; the check
            // keeps substr from quietly returning fewer than count bytes.
            if (count > bytes.size() - payload_start)
                return make_error("item payload is truncated");
            item.payload = std::string(bytes.substr(payload_start, count));
            pos = payload_start + count;
            if (pos < bytes.size()) {
                if (bytes[pos] != '\n') return make_error("item payload is longer than its length");
                ++pos;
            }
        } else {
            // Without a length the payload ends at the next line feed, which is consumed; a last
            // item with no trailing line feed runs to the end of the input.
            auto payload_end = bytes.find('\n', payload_start);
            if (payload_end == std::string_view::npos) payload_end = bytes.size();
            item.payload = std::string(bytes.substr(payload_start, payload_end - payload_start));
            pos = payload_end == bytes.size() ? payload_end : payload_end + 1;
        }
        // Headers are moved in only after every check passes, keeping their key order and any
        // unknown keys for serialize_envelope.
        item.headers = std::move(*item_header);
        envelope.items.push_back(std::move(item));
    }
    return envelope;
}

std::string serialize_envelope(const Envelope& envelope) {
    // Compact output; invalid UTF-8 in strings is replaced instead of making dump throw.
    std::string out = envelope.headers.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    for (const auto& item : envelope.items) {
        // A copy, so the stored item keeps its own headers; any "length" already there is
        // overwritten with the true payload size, which lets parse_envelope read binary payloads
        // back.
        OrderedJson headers = item.headers;
        headers["length"] = item.payload.size();
        out += '\n';
        out += headers.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
        out += '\n';
        out += item.payload;
    }
    return out;
}

EnvelopeItem make_event_item(const Json& event) {
    EnvelopeItem item;
    item.headers["type"] = "event";
    item.payload = event.dump(-1, ' ', false, Json::error_handler_t::replace);
    return item;
}

EnvelopeItem make_session_item(const Json& session) {
    EnvelopeItem item;
    item.headers["type"] = "session";
    item.payload = session.dump(-1, ' ', false, Json::error_handler_t::replace);
    return item;
}

EnvelopeItem make_attachment_item(const Attachment& attachment) {
    EnvelopeItem item;
    item.headers["type"] = "attachment";
    item.headers["filename"] = attachment.filename;
    // content_type is written only when present; attachment_from_item mirrors this by leaving it
    // unset when the header lacks it.
    if (attachment.content_type) item.headers["content_type"] = *attachment.content_type;
    item.headers["attachment_type"] = attachment.attachment_type;
    item.payload = attachment.content;
    return item;
}

// Headers that are missing or not strings leave the matching Attachment fields at their defaults
// instead of failing.
Attachment attachment_from_item(const EnvelopeItem& item) {
    Attachment attachment;
    attachment.content = item.payload;
    const auto& h = item.headers;
    if (auto it = h.find("filename"); it != h.end() && it->is_string()) {
        attachment.filename = it->get<std::string>();
    }
    if (auto it = h.find("content_type"); it != h.end() && it->is_string()) {
        attachment.content_type = it->get<std::string>();
    }
    if (auto it = h.find("attachment_type"); it != h.end() && it->is_string()) {
        attachment.attachment_type = it->get<std::string>();
    }
    return attachment;
}

std::vector<Attachment> collect_envelope_attachments(const Envelope& envelope) {
    std::vector<Attachment> attachments;
    for (const auto& item : envelope.items) {
        if (item.type() == "attachment") attachments.push_back(attachment_from_item(item));
    }
    return attachments;
}

}  // namespace morvat::crash
