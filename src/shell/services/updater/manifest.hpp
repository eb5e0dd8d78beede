#pragma once

// The update manifest that the update endpoint serves: a JSON object with the published
// `version` (or `name`), optional `notes` and `pub_date`, and the package address and signature,
// either per target under `platforms` or once at the top level.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "config/semantic_version.hpp"

namespace morvat::updater {

// What a check found. When `available` is false, `download_url` and `signature` are empty.
struct UpdateInfo {
    bool available = false;
    std::string current_version;      // the running version, e.g. "0.5.9"
    std::string version;              // the published version without leading "v"s
    std::optional<std::string> body;  // the release notes
    std::optional<std::string> date;  // the publication time as the manifest wrote it (RFC 3339)
    nlohmann::json raw_json;          // the whole manifest (null when there was none)
    std::string download_url;
    std::string signature;  // base64 text of a minisign signature file
};

// Reads a manifest body (UTF-8 JSON) against the running version and this build's target name.
// Fails with the JSON reader's text for a body that is not JSON, and with the manifest texts
// ("invalid value for `pub_date`: ...", "the platform `<target>` was not found on the response
// `platforms` object", "the `url` field was not set on the updater response", ...) otherwise.
Result<UpdateInfo> read_manifest(std::string_view body, const SemanticVersion& current,
                                 std::string_view target);

// Checks an RFC 3339 date-time ("2026-01-31T12:00:00Z", "...T12:00:00.5+02:00"). Fails with the
// reason.
Result<void> check_rfc3339(std::string_view text);

}  // namespace morvat::updater
