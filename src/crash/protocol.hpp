#pragma once

// Small pieces of the crash-reporting service's wire format shared by the client, the transport,
// the bridge plugin and the dump reporter: identifiers, timestamps, levels, breadcrumbs and
// attachments. Every text here is UTF-8; every function may be called from any thread.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvat::crash {

using Json = nlohmann::json;

// Name and version the client reports in the auth header, the user agent and each event's sdk.
inline constexpr std::string_view sdk_name = "morvat.native";
inline constexpr std::string_view sdk_version = "0.1.0";

// A new random (version 4) UUID as 32 lower-case hex digits, the form events and sessions use.
std::string new_uuid_simple();
// The same kind of UUID in its hyphenated lower-case form (8-4-4-4-12).
std::string new_uuid_hyphenated();

// Seconds since the Unix epoch, with sub-second precision.
double unix_time_now();
// RFC 3339 UTC text with microseconds, e.g. "2026-12-17T04:52:53.123456Z".
std::string rfc3339(double unix_seconds);

// Reads a breadcrumb object as the service defines it (keys timestamp, type, category, level,
// message, data). Returns the breadcrumb in the client's stored form: level one of "debug",
// "info", "warning", "error", "fatal" ("log" is read as info), timestamp in float seconds (now
// when missing), type "default" when missing. Fails with the reason when a key has the wrong
// kind of value or the level is not one of the known names.
Result<Json> read_breadcrumb(const Json& value);

// What travels as an attachment item.
struct Attachment {
    std::string content;  // raw bytes
    std::string filename;
    std::optional<std::string> content_type;
    std::string attachment_type = "event.attachment";  // e.g. "event.minidump"
};

}  // namespace morvat::crash
