#pragma once

// The updater's one HTTP operation: a GET over HTTPS (plain http, also after a redirect, is
// refused by the transport), with a chosen Accept header and the updater's user agent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvat::updater {

// "morvat-updater/<version>": the user agent of the updater of application version `version`.
std::string user_agent(std::string_view version);

struct HttpGet {
    std::string url;
    std::string accept;
    std::string user_agent;
    // When set, the server must be vouched for by this PEM bundle alone, not the system's trust
    // store (tests use it for their own certificate authority).
    std::optional<std::filesystem::path> ca_file;
    // When set and it turns true, a running transfer stops and fails.
    const std::atomic<bool>* cancel = nullptr;
    // What is being fetched, for error texts: "the update manifest", "the update package".
    std::string subject = "the answer";
    // The bodies of the whole transfer, those of redirects included, may hold no more than this
    // together: one announced or arriving past it stops the transfer and fails it, and no byte
    // past the limit reaches the sink or the response.
    std::uint64_t max_body_bytes = UINT64_MAX;
    // Once connected, a transfer that moves fewer than `low_speed_bytes` bytes per second for
    // `low_speed_time` fails. Zero bytes turns the check off.
    long low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
    // The whole transfer, from the first connection to the last byte of the last redirect's
    // target, fails once it has taken this long. Zero turns the limit off.
    std::chrono::seconds time_limit{0};
};

// "1 MiB", "64 KiB" or "1000 bytes": a size as the error texts give it.
std::string describe_size(std::uint64_t bytes);
// "10 min" or "90 s": a time limit as the error texts give it.
std::string describe_duration(std::chrono::seconds duration);

struct HttpResponse {
    long status = 0;
    std::string body;  // empty when a body sink took the bytes
};

// Receives a successful (2xx) response's body as it arrives: `on_start` once with the announced
// length (if any) before the first chunk, then `on_chunk` per piece. Called on the calling thread.
struct BodySink {
    std::function<void(std::optional<std::uint64_t> content_length)> on_start;
    std::function<void(std::string_view chunk)> on_chunk;
};

// Sends the request on the calling thread and waits for the whole answer (redirects followed, at
// most 10, https only; their bodies are read, counted and dropped). Any status but a redirect's
// is a success here; the error is the transport's description ("Could not reach <url>: ...")
// when no answer came, "<subject> from <url> is larger than <size>" past `max_body_bytes`,
// "<subject> from <url> came slower than <n> bytes/s for <s> s" below the low-speed limit and
// "<subject> from <url> took longer than <duration>" past the time limit. Without a sink the body
// is collected into the response. Thread-safe (one transfer per call).
Result<HttpResponse> http_get(const HttpGet& request, const BodySink* sink = nullptr);

}  // namespace morvat::updater
