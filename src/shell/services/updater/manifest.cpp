/*
 * Turns the update endpoint's JSON answer into an UpdateInfo. read_manifest refuses over-deep
 * nesting, parses with nlohmann::json, takes the version from `version` or else `name`, checks
 * `pub_date` through check_rfc3339, and decides availability by comparing the parsed version with
 * the running one. The package address and signature come from this target's entry under
 * `platforms`, or from the top level when `platforms` is absent or null. Every helper returns a
 * Result, and the first failure is passed straight back as the error.
 */
#include "shell/services/updater/manifest.hpp"

#include "base/json_text.hpp"

namespace morvat::updater {
namespace {

using nlohmann::json;

// Reads `n` ASCII digits at `pos` into `out`; false when any is not a digit.
bool read_digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    // The bounds check comes first so the loop never reads past the end; with n at most 4 here,
    // `out` cannot overflow. Example: s = "2024-", pos 0, n 4 gives 2024.
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Takes month 1 to 12 only; callers check that range first, since days[month - 1] has no guard.
// Gregorian leap rule: 2024 and 2000 give 29 for February, 1900 gives 28.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::string not_set(std::string_view field) {
    return "the `" + std::string(field) + "` field was not set on the updater response";
}

// A text field that must be a string when present. Null counts as absent.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    // A missing key and an explicit null both yield an empty optional, so neither is an error
    // here; callers decide whether the field is required.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) {
        return make_error(std::string("invalid value for `") + key +
                          "`: expected a string, found " + it->type_name());
    }
    return std::optional<std::string>(it->get<std::string>());
}

// The package address and signature of one release entry (a platform's object or the manifest).
Result<void> read_package(const json& entry, UpdateInfo& info) {
    // Both fields are required and `url` is checked first, so a manifest lacking both reports
    // `url`; nothing is written into `info` unless both are present.
    auto url = optional_text(entry, "url");
    if (!url) return std::move(url).take_error();
    if (!*url) return make_error(not_set("url"));
    auto signature = optional_text(entry, "signature");
    if (!signature) return std::move(signature).take_error();
    if (!*signature) return make_error(not_set("signature"));
    info.download_url = std::move(**url);
    info.signature = std::move(**signature);
    return {};
}

}  // namespace

Result<void> check_rfc3339(std::string_view s) {
    // full-date "T" partial-time time-offset, e.g. 1985-04-12T23:20:50.52Z
    int year, month, day, hour, minute, second;
    // The || chain relies on short-circuit order: read_digits first proves 4 characters exist, and
    // s.size() < 10 is checked before s[4] and s[7] are indexed.
    if (!read_digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' ||
        !read_digits(s, 5, 2, month) || s[7] != '-' || !read_digits(s, 8, 2, day)) {
        return make_error("expected a date of the form YYYY-MM-DD at the start of `" +
                          std::string(s) + "`");
    }
    if (month < 1 || month > 12)
        return make_error("month out of range in `" + std::string(s) + "`");
    if (day < 1 || day > days_in_month(year, month)) {
        return make_error("day out of range in `" + std::string(s) + "`");
    }
    if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) {
        return make_error("expected a 'T' between date and time in `" + std::string(s) + "`");
    }
    // Same ordering: read_digits at 11 proves length 13, then s.size() < 19 guards s[13] and
    // s[16].
    if (!read_digits(s, 11, 2, hour) || s.size() < 19 || s[13] != ':' ||
        !read_digits(s, 14, 2, minute) || s[16] != ':' || !read_digits(s, 17, 2, second)) {
        return make_error("expected a time of the form HH:MM:SS in `" + std::string(s) + "`");
    }
    // Second 60 is a leap second, which RFC 3339 allows.
    if (hour > 23 || minute > 59 || second > 60) {
        return make_error("time out of range in `" + std::string(s) + "`");
    }
    std::size_t pos = 19;
    // A fraction may have any number of digits but needs at least one, so "...:50.Z" fails.
    if (pos < s.size() && s[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start)
            return make_error("expected digits after '.' in `" + std::string(s) + "`");
    }
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) return {};
    int off_hour, off_minute;
    // pos + 6 == s.size() demands exactly "+HH:MM" with nothing after, which also makes s[pos + 3]
    // a valid index. Example: "2026-01-31T12:00:00+02:00" has pos 19 and size 25.
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() &&
        read_digits(s, pos + 1, 2, off_hour) && s[pos + 3] == ':' &&
        read_digits(s, pos + 4, 2, off_minute)) {
        if (off_hour > 23 || off_minute > 59) {
            return make_error("offset out of range in `" + std::string(s) + "`");
        }
        return {};
    }
    return make_error("expected an offset (Z or +HH:MM) at the end of `" + std::string(s) + "`");
}

Result<UpdateInfo> read_manifest(std::string_view body, const SemanticVersion& current,
                                 std::string_view target) {
    // The server is not trusted with the stack either: the manifest is copied into every answer.
    if (json_nesting_exceeds(body)) {
        return make_error("the update manifest is refused: " + json_nesting_refusal());
    }
    json manifest;
    try {
        manifest = json::parse(body);
    } catch (const json::exception& e) {
        return make_error(e.what());
    }
    if (!manifest.is_object()) {
        return make_error(std::string("invalid type: expected an update manifest object, found ") +
                          manifest.type_name());
    }

    UpdateInfo info;
    info.current_version = current.to_string();

    auto version_text = optional_text(manifest, "version");
    if (!version_text) return std::move(version_text).take_error();
    if (!*version_text) {
        // `name` is tried only when `version` is absent or null; a `version` of the wrong type
        // fails without falling back.
        version_text = optional_text(manifest, "name");
        if (!version_text) return std::move(version_text).take_error();
    }
    if (!*version_text) return make_error(not_set("version"));
    std::string_view version = **version_text;
    // Strips every leading 'v': "vv1.2.0" becomes "1.2.0". For an all-'v' text find_first_not_of
    // gives npos, the min keeps remove_prefix in bounds, and the empty rest is then rejected by
    // parse_semantic_version.
    version.remove_prefix(std::min(version.find_first_not_of('v'), version.size()));
    auto published = parse_semantic_version(version);
    if (!published) return make_error("invalid value for `version`: " + published.error());
    info.version = std::string(version);

    auto notes = optional_text(manifest, "notes");
    if (!notes) return std::move(notes).take_error();
    info.body = std::move(*notes);

    auto date = optional_text(manifest, "pub_date");
    if (!date) return std::move(date).take_error();
    if (*date) {
        if (auto valid = check_rfc3339(**date); !valid) {
            return make_error("invalid value for `pub_date`: " + valid.error());
        }
    }
    info.date = std::move(*date);

    // Only a strictly newer published version counts; an equal one leaves `available` false.
    info.available = *published > current;

    auto platforms = manifest.find("platforms");
    if (platforms != manifest.end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return make_error(
                std::string("invalid value for `platforms`: expected an object, found ") +
                platforms->type_name());
        }
        // The entry for this build only matters when there is something to download.
        if (info.available) {
            // Looked up only when an update is available, so a `platforms` object lacking this
            // target still succeeds when there is nothing new. An entry that is not an object
            // counts as missing.
            auto entry = platforms->find(std::string(target));
            if (entry == platforms->end() || !entry->is_object()) {
                return make_error("the platform `" + std::string(target) +
                                  "` was not found on the response `platforms` object");
            }
            if (auto ok = read_package(*entry, info); !ok) return std::move(ok).take_error();
        }
    } else {
        // Here the top-level `url` and `signature` are required even when no update is available;
        // they are cleared just below in that case.
        if (auto ok = read_package(manifest, info); !ok) return std::move(ok).take_error();
    }
    if (!info.available) {
        info.download_url.clear();
        info.signature.clear();
    }
    info.raw_json = std::move(manifest);
    return info;
}

}  // namespace morvat::updater
