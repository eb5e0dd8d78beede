#pragma once

// The updater's one HTTP operation: a GET over HTTPS (plain http, also after a redirect, is
// refused by the transport), with a chosen Accept header and the updater's user agent.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvat::updater {

// "morvat-updater/<version>", sent with every request.
std::string user_agent();

struct HttpGet {
    std::string url;
    std::string accept;
    // When set, the server must be vouched for by this PEM bundle alone, not the system's trust
    // store (tests use it for their own certificate authority).
    std::optional<std::filesystem::path> ca_file;
    // When set and it turns true, a running transfer stops and fails.
    const std::atomic<bool>* cancel = nullptr;
};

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
// most 10, https only). Any status is a success here; the error is the transport's description
// ("Could not reach <url>: ...") when no answer came. Without a sink the body is collected into
// the response. Thread-safe (one transfer per call).
Result<HttpResponse> http_get(const HttpGet& request, const BodySink* sink = nullptr);

}  // namespace morvat::updater
