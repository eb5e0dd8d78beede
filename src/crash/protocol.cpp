/*
 * Makes random UUIDs with libuuid, reads the wall clock, formats Unix seconds as RFC 3339 UTC
 * text, and checks a breadcrumb object into its stored form. read_breadcrumb first writes defaults
 * (now, "default", "info"), then lets each present, non-null key replace them; levels go through
 * read_level. No function keeps state between calls.
 */
#include "crash/protocol.hpp"

#include <uuid/uuid.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace morvat::crash {

std::string new_uuid_hyphenated() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters of hyphenated text plus the terminator uuid_unparse_lower writes.
    std::array<char, 37> text{};
    uuid_unparse_lower(id, text.data());
    return std::string(text.data());
}

std::string new_uuid_simple() {
    std::string text = new_uuid_hyphenated();
    std::erase(text, '-');
    return text;
}

double unix_time_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string rfc3339(double unix_seconds) {
    double whole = std::floor(unix_seconds);
    auto secs = static_cast<std::time_t>(whole);
    // Rounding can reach a whole second: 10.9999996 gives whole 10 and 999999.6 µs, rounded to
    // 1000000, so the carry below makes it 11.000000.
    auto micros = static_cast<long>(std::lround((unix_seconds - whole) * 1e6));
    if (micros >= 1000000) {
        secs += 1;
        micros -= 1000000;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
    return buf;
}

namespace {

Result<std::string> read_level(const Json& value) {
    if (!value.is_string()) return make_error("invalid type: expected a level name");
    const auto& name = value.get_ref<const std::string&>();
    // "log" is accepted but stored as "info", so it is checked before the names kept as they are.
    if (name == "log") return std::string("info");
    for (const char* known : {"debug", "info", "warning", "error", "fatal"}) {
        if (name == known) return name;
    }
    return make_error("unknown variant `" + name +
                      "`, expected one of `debug`, `info`, `log`, `warning`, `error`, `fatal`");
}

}  // namespace

Result<Json> read_breadcrumb(const Json& value) {
    if (!value.is_object()) return make_error("invalid type: expected struct Breadcrumb");
    Json crumb = Json::object();
    crumb["timestamp"] = unix_time_now();
    // A null timestamp counts as missing and keeps the current time.
    if (auto it = value.find("timestamp"); it != value.end() && !it->is_null()) {
        // Float seconds as the browser SDK sends them, or an RFC 3339 text.
        if (!it->is_number() && !it->is_string()) {
            return make_error("invalid type: timestamp must be a number or a string");
        }
        crumb["timestamp"] = *it;
    }
    // Set before the loop so a missing or null type stays "default".
    crumb["type"] = "default";
    for (const char* key : {"type", "category", "message"}) {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_string())
            return make_error(std::string("invalid type: ") + key + " must be a string");
        crumb[key] = *it;
    }
    crumb["level"] = "info";
    if (auto it = value.find("level"); it != value.end() && !it->is_null()) {
        auto level = read_level(*it);
        // The level's own reason is returned unchanged, naming the bad value and the accepted
        // names.
        if (!level) return std::move(level).take_error();
        crumb["level"] = *level;
    }
    if (auto it = value.find("data"); it != value.end() && !it->is_null()) {
        if (!it->is_object()) return make_error("invalid type: data must be a map");
        crumb["data"] = *it;
    }
    return crumb;
}

}  // namespace morvat::crash
