#include "shell/services/updater/http_client.hpp"

#include "http/curl.hpp"

#ifndef MORVAT_UPDATER_VERSION
#error "MORVAT_UPDATER_VERSION must be defined by the build"
#endif

namespace morvat::updater {
namespace {

using http::curl_ptr;
using http::curl_slist_ptr;

struct Transfer {
    CURL* curl = nullptr;
    const BodySink* sink = nullptr;
    std::string body;
    bool started = false;
    std::uint64_t max_body = UINT64_MAX;
    std::uint64_t received = 0;
    bool too_large = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Checked before anything is kept, so memory never holds more than the limit: an announced
    // length past it is refused at the first byte, a body without one when it gets there.
    if (t->received == 0) {
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0 && static_cast<std::uint64_t>(length) > t->max_body) t->too_large = true;
    }
    if (n > t->max_body - t->received) t->too_large = true;
    if (t->too_large) return CURL_WRITEFUNC_ERROR;
    t->received += n;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Only a successful answer streams to the sink; other bodies are kept for the caller.
    if (t->sink == nullptr || status < 200 || status > 299) {
        t->body.append(data, n);
        return n;
    }
    try {
        if (!t->started) {
            t->started = true;
            curl_off_t length = -1;
            curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (t->sink->on_start) {
                t->sink->on_start(length >= 0 ? std::optional<std::uint64_t>(length)
                                              : std::nullopt);
            }
        }
        if (t->sink->on_chunk) t->sink->on_chunk(std::string_view(data, n));
    } catch (...) {
        return CURL_WRITEFUNC_ERROR;  // exceptions must not cross libcurl's C frames
    }
    return n;
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load() ? 1 : 0;  // non-zero aborts the transfer
}

}  // namespace

std::string user_agent() { return std::string("morvat-updater/") + MORVAT_UPDATER_VERSION; }

std::string describe_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * kib;
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Result<HttpResponse> http_get(const HttpGet& request, const BodySink* sink) {
    http::set_up_curl_once();
    curl_ptr curl(curl_easy_init());
    if (!curl)
        return make_error("Could not reach " + request.url + ": the HTTP client could not start");

    Transfer transfer;
    transfer.curl = curl.get();
    transfer.sink = sink;
    transfer.max_body = request.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string accept = "Accept: " + request.accept;
    curl_slist_ptr headers(curl_slist_append(nullptr, accept.c_str()));
    const std::string agent = user_agent();

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    if (request.low_speed_bytes > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.low_speed_time.count()));
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (request.cancel != nullptr) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, request.cancel);
    }
    std::string ca_file;
    if (request.ca_file) {
        ca_file = request.ca_file->string();
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }

    const CURLcode code = curl_easy_perform(c);
    if (transfer.too_large) {
        return make_error(request.subject + " from " + request.url + " is larger than " +
                          describe_size(request.max_body_bytes));
    }
    curl_off_t connected_after = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_after);
    if (code == CURLE_OPERATION_TIMEDOUT && request.low_speed_bytes > 0 && connected_after > 0) {
        // The connect time-out has the same code; only a connected transfer can be too slow.
        return make_error(request.subject + " from " + request.url + " came slower than " +
                          std::to_string(request.low_speed_bytes) + " bytes/s for " +
                          std::to_string(request.low_speed_time.count()) + " s");
    }
    if (code != CURLE_OK) {
        std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return make_error("Could not reach " + request.url + ": " + detail);
    }
    HttpResponse response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (sink != nullptr && !transfer.started && response.status >= 200 && response.status <= 299) {
        // An empty successful body still announces its start.
        if (sink->on_start) sink->on_start(0);
    }
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace morvat::updater
