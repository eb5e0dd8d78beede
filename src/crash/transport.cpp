/*
 * Sends crash-reporting envelopes over HTTP on one background thread and keeps per-category rate
 * limits learned from the server's answers. send() queues an envelope under the mutex up to the
 * capacity; run() takes them one at a time, and post() drops rate-limited items, stamps sent_at,
 * posts through libcurl and updates the limits from the status and headers. m_queued and m_done
 * count envelopes queued and finished, so flush() can wait for everything queued before it.
 * shutdown() flushes, then sets the abort flags so that the thread drops what is left and a
 * request in flight stops within a poll interval.
 */
#include "crash/transport.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>

#include "http/curl.hpp"

namespace morvat::crash {
namespace {

using http::curl_multi_ptr;
using http::curl_ptr;
using http::curl_slist_ptr;

// No limit lasts longer than this: a header asking for 100000 seconds gives 24 hours.
constexpr auto max_limit = std::chrono::hours(24);
constexpr auto default_limit = std::chrono::seconds(60);

// std::less<> lets contains() take the string_view names parsed from a header without building a
// string.
const std::set<std::string, std::less<>>& known_categories() {
    static const std::set<std::string, std::less<>> names = {
        "default", "error",  "transaction", "security", "attachment", "session", "internal",
        "profile", "replay", "monitor",     "span",     "feedback",   "log_item"};
    return names;
}

// The cast to unsigned char keeps std::isspace defined for bytes above 127.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The whole trimmed text must be a number: "2.5" gives 2.5, "10s" gives nothing because strtod
// stops at 's'. The !(seconds >= 0) test rejects negative values and NaN.
std::optional<double> parse_seconds(std::string_view text) {
    std::string value(trim(text));
    if (value.empty()) return std::nullopt;
    char* end = nullptr;
    double seconds = std::strtod(value.c_str(), &end);
    if (end != value.c_str() + value.size() || !(seconds >= 0)) return std::nullopt;
    return seconds;
}

// A header that comes more than once keeps its last value.
struct Answer {
    std::optional<std::string> retry_after;
    std::optional<std::string> rate_limits;
};

// libcurl calls this once per header line. The status line has no colon and is skipped, and trim
// removes the trailing CRLF. Returning less than size * count would make libcurl abort the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    std::string_view line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(trim(line.substr(0, colon)));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string value(trim(line.substr(colon + 1)));
        if (name == "retry-after") answer->retry_after = value;
        if (name == "x-sentry-rate-limits") answer->rate_limits = value;
    }
    return size * count;
}

// The body is not needed, but the full count must be returned or the transfer fails.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

// Maps an item type to the category rate limits are kept under; any type not listed falls to
// "default", and any type starting with "replay", such as "replay_video", counts as "replay".
std::string item_category(const EnvelopeItem& item) {
    auto type = item.type();
    if (type == "event") return "error";
    if (type == "session" || type == "sessions") return "session";
    if (type == "client_report") return "internal";
    if (type == "check_in") return "monitor";
    if (type == "user_report") return "default";
    if (type == "attachment" || type == "transaction" || type == "profile" || type == "span" ||
        type == "feedback" || type == "security") {
        return type;
    }
    if (type.starts_with("replay")) return "replay";
    return "default";
}

// operator[] creates a missing entry at the clock's epoch, so std::max then takes `until`; an
// existing limit is only ever lengthened.
void RateLimits::limit(const std::string& category, Clock::time_point until) {
    auto& current = m_until[category];
    current = std::max(current, until);
}

// When the rate-limit header is present it alone decides, whatever the status. Its entries are
// comma-separated and read as "seconds:categories", and fields after the second colon are ignored.
// For example, "60:error;transaction:key, 10::org" limits error and transaction for 60 s, and
// every category (key "") for 10 s. An entry whose seconds do not parse is skipped.
void RateLimits::update(long status, const std::optional<std::string>& retry_after,
                        const std::optional<std::string>& rate_limits, Clock::time_point now) {
    auto until = [&](double seconds) {
        auto wait =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        return now + std::min<Clock::duration>(wait, max_limit);
    };
    if (rate_limits) {
        std::string_view all(*rate_limits);
        while (!all.empty()) {
            auto comma = all.find(',');
            auto entry = trim(all.substr(0, comma));
            all = comma == std::string_view::npos ? std::string_view{} : all.substr(comma + 1);
            auto colon = entry.find(':');
            auto seconds = parse_seconds(entry.substr(0, colon));
            if (!seconds) continue;
            std::string_view categories =
                colon == std::string_view::npos ? std::string_view{} : entry.substr(colon + 1);
            // Keeps only the field between the first and second colon.
            categories = categories.substr(0, categories.find(':'));
            // No category named means every category, which is stored under the empty key.
            if (trim(categories).empty()) {
                limit("", until(*seconds));
                continue;
            }
            // Unknown categories are ignored; a limit naming only unknown ones is no limit.
            while (!categories.empty()) {
                auto semi = categories.find(';');
                auto name = trim(categories.substr(0, semi));
                categories = semi == std::string_view::npos ? std::string_view{}
                                                            : categories.substr(semi + 1);
                if (known_categories().contains(name)) limit(std::string(name), until(*seconds));
            }
        }
        // Returning here keeps a 429 that carries this header from also applying the Retry-After
        // rule.
        return;
    }
    // A Retry-After that is not a plain number of seconds, such as an HTTP date, falls back to 60
    // seconds.
    if (status == 429) {
        double seconds = std::chrono::duration<double>(default_limit).count();
        if (retry_after) {
            if (auto parsed = parse_seconds(*retry_after)) seconds = *parsed;
        }
        limit("", until(seconds));
    }
}

// "internal" items are never held back. An item is limited while the all-categories limit or its
// own limit ends after `now`; a limit ending exactly at `now` has expired.
bool RateLimits::is_limited(std::string_view category, Clock::time_point now) const {
    if (category == "internal") return false;
    auto check = [&](const std::string& key) {
        auto it = m_until.find(key);
        return it != m_until.end() && it->second > now;
    };
    return check("") || check(std::string(category));
}

// Takes the envelope by value and returns the trimmed copy. An attachment also goes while errors
// are limited. When no item is left the result is empty and post() sends nothing.
std::optional<Envelope> RateLimits::filter(Envelope envelope, Clock::time_point now) const {
    std::erase_if(envelope.items, [&](const EnvelopeItem& item) {
        auto category = item_category(item);
        if (is_limited(category, now)) return true;
        return category == "attachment" && is_limited("error", now);
    });
    if (envelope.items.empty()) return std::nullopt;
    return envelope;
}

// A capacity of 0 is raised to 1. The thread starts only after the members are initialised.
Transport::Transport(Dsn dsn, std::size_t queue_capacity)
    : m_dsn(std::move(dsn)), m_capacity(std::max<std::size_t>(1, queue_capacity)) {
    http::set_up_curl_once();
    m_thread = std::thread([this] { run(); });
}

// A zero time-out means nothing is waited for: queued envelopes are dropped and a running request
// is aborted.
Transport::~Transport() { shutdown(std::chrono::milliseconds(0)); }

// Returns false, and the envelope is dropped, once shutdown has begun or the queue is full.
bool Transport::send(Envelope envelope) {
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_queue.size() >= m_capacity) return false;
    m_queue.push_back(std::move(envelope));
    ++m_queued;
    m_wake.notify_one();
    return true;
}

bool Transport::is_shut_down() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

// Waits only for envelopes queued before the call. m_done counts posted and dropped envelopes
// alike; false means the time-out passed first.
bool Transport::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    auto target = m_queued;
    return m_drained.wait_for(lock, timeout, [&] { return m_done >= target; });
}

// The flush comes first so that queued envelopes can go out within the time-out; the abort flags
// are set only afterwards.
bool Transport::shutdown(std::chrono::milliseconds timeout) {
    bool drained = flush(timeout);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_abort = true;
        m_abort_request = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    return drained;
}

// post() runs without the lock, so send() is not blocked during a request. On abort, the dropped
// envelopes are counted as done so that flush() waiters wake.
void Transport::run() {
    for (;;) {
        Envelope envelope;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_abort || !m_queue.empty(); });
            if (m_abort) {
                m_done += m_queue.size();
                m_queue.clear();
                m_drained.notify_all();
                return;
            }
            envelope = std::move(m_queue.front());
            m_queue.pop_front();
        }
        post(envelope);
        {
            std::lock_guard lock(m_mutex);
            ++m_done;
            m_drained.notify_all();
        }
    }
}

void Transport::post(const Envelope& original) {
    // Limits are checked when the envelope is sent, not when it is queued.
    auto filtered = m_limits.filter(original, RateLimits::Clock::now());
    if (!filtered) return;
    Envelope& envelope = *filtered;
    // Stamped when actually sent, once: a forwarded envelope may carry one already.
    if (!envelope.headers.contains("sent_at"))
        envelope.headers["sent_at"] = rfc3339(unix_time_now());
    std::string body = serialize_envelope(envelope);

    curl_ptr curl(curl_easy_init());
    if (!curl) return;
    std::string client = std::string(sdk_name) + "/" + std::string(sdk_version);
    curl_slist* raw_headers = nullptr;
    raw_headers =
        curl_slist_append(raw_headers, ("X-Sentry-Auth: " + m_dsn.auth_header(client)).c_str());
    raw_headers = curl_slist_append(raw_headers, "Content-Type: application/x-sentry-envelope");
    // An empty "Expect:" stops libcurl from sending Expect: 100-continue and waiting for the
    // server's go-ahead on larger bodies.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    curl_slist_ptr headers(raw_headers);

    Answer answer;
    std::string url = m_dsn.envelope_url();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so `body` must outlive the transfer, which it does here.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, client.c_str());
    // Keeps libcurl from using signals for its time-outs, which a program with threads needs.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard_body);

    // Driven through a multi handle so that shutdown() can abort a hanging request within
    // a poll interval instead of waiting for libcurl's own time-outs.
    curl_multi_ptr multi(curl_multi_init());
    if (!multi) return;
    curl_multi_add_handle(multi.get(), curl.get());
    // Any exit without a CURLMSG_DONE result, whether a perform error or an abort, counts as a
    // failure and skips the limit update.
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                if (msg->msg == CURLMSG_DONE) code = msg->data.result;
            }
            break;
        }
        // curl_multi_poll waits at most 50 ms, so an abort is noticed within about one poll
        // interval.
        if (m_abort_request) break;
        curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    curl_multi_remove_handle(multi.get(), curl.get());
    // A failed transfer is not retried, and the limits stay as they are.
    if (code != CURLE_OK) return;

    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    m_limits.update(status, answer.retry_after, answer.rate_limits, RateLimits::Clock::now());
    // An envelope rejected as too large is dropped, not retried; it is the only failure reported
    // on standard error.
    if (status == 413) {
        std::fprintf(stderr, "crash reporting: envelope of %zu bytes is too large, discarded\n",
                     body.size());
    }
}

}  // namespace morvat::crash
