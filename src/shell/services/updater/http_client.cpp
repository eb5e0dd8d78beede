#include "shell/services/updater/http_client.hpp"

#include "http/curl.hpp"

namespace morvat::updater {
namespace {

using http::curl_ptr;
using http::curl_slist_ptr;
using Clock = std::chrono::steady_clock;

constexpr int max_redirects = 10;

struct Transfer {
    CURL* curl = nullptr;
    const BodySink* sink = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    Clock::time_point deadline = Clock::time_point::max();
    std::uint64_t max_body = UINT64_MAX;
    std::uint64_t received = 0;  // every body of the transfer, redirects' included
    bool too_large = false;
    bool timed_out = false;
    bool started = false;  // the sink has heard on_start

    // The response being read; reset before each request of a redirect chain.
    bool response_seen = false;
    bool response_dropped = false;   // a redirect's body: counted, then thrown away
    bool response_streamed = false;  // a successful body, which goes to the sink
    std::string body;

    void begin_response() {
        response_seen = false;
        response_dropped = false;
        response_streamed = false;
        body.clear();
    }

    void see_response() {
        response_seen = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        response_dropped = status >= 300 && status <= 399 && location != nullptr;
        response_streamed = sink != nullptr && status >= 200 && status <= 299;
        // An announced length past what the transfer may still receive is refused before its
        // first byte is kept.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0 && static_cast<std::uint64_t>(length) > max_body - received)
            too_large = true;
    }
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->response_seen) t->see_response();
    // Checked before anything is kept, so memory never holds more than the limit. A redirect's
    // body counts too: libcurl would otherwise read it to its end, however long, unseen.
    if (n > t->max_body - t->received) t->too_large = true;
    if (t->too_large) return CURL_WRITEFUNC_ERROR;
    t->received += n;
    if (t->response_dropped) return n;
    // Only a successful answer streams to the sink; other bodies are kept for the caller.
    if (!t->response_streamed) {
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

// libcurl calls this often while data moves and about once a second while it does not, through
// every phase of a request: the overall limit holds even for a server that never stops sending.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel != nullptr && t->cancel->load()) return 1;  // non-zero aborts the transfer
    if (Clock::now() >= t->deadline) {
        t->timed_out = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::string user_agent(std::string_view version) {
    return "morvat-updater/" + std::string(version);
}

std::string describe_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * kib;
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string describe_duration(std::chrono::seconds duration) {
    const auto seconds = duration.count();
    if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds) + " s";
}

Result<HttpResponse> http_get(const HttpGet& request, const BodySink* sink) {
    http::set_up_curl_once();
    curl_ptr curl(curl_easy_init());
    if (!curl)
        return make_error("Could not reach " + request.url + ": the HTTP client could not start");

    Transfer transfer;
    transfer.curl = curl.get();
    transfer.sink = sink;
    transfer.cancel = request.cancel;
    transfer.max_body = request.max_body_bytes;
    if (request.time_limit.count() > 0) transfer.deadline = Clock::now() + request.time_limit;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string accept = "Accept: " + request.accept;
    curl_slist_ptr headers(curl_slist_append(nullptr, accept.c_str()));

    CURL* c = curl.get();
    // Redirects are followed here rather than by libcurl, so that their bodies pass through the
    // same limits as the answer's; "https" alone also holds for every address a redirect names.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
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
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    std::string ca_file;
    if (request.ca_file) {
        ca_file = request.ca_file->string();
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }

    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        transfer.begin_response();
        error_text[0] = '\0';
        const CURLcode code = curl_easy_perform(c);
        if (transfer.too_large) {
            return make_error(request.subject + " from " + request.url + " is larger than " +
                              describe_size(request.max_body_bytes));
        }
        if (transfer.timed_out) {
            return make_error(request.subject + " from " + request.url + " took longer than " +
                              describe_duration(request.time_limit));
        }
        curl_off_t connected_after = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_after);
        if (code == CURLE_OPERATION_TIMEDOUT && request.low_speed_bytes > 0 &&
            connected_after > 0) {
            // The connect time-out has the same code; only a connected transfer can be too slow.
            return make_error(request.subject + " from " + request.url + " came slower than " +
                              std::to_string(request.low_speed_bytes) + " bytes/s for " +
                              std::to_string(request.low_speed_time.count()) + " s");
        }
        if (code != CURLE_OK) {
            std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
            return make_error("Could not reach " + request.url + ": " + detail);
        }
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (status < 300 || status > 399 || location == nullptr) break;
        if (redirects == max_redirects) {
            return make_error("Could not reach " + request.url + ": Maximum (" +
                              std::to_string(max_redirects) + ") redirects followed");
        }
        url = location;  // libcurl owns the text only until the next request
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
