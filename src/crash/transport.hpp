#pragma once

// Sending envelopes to the service: a bounded queue drained by one sending thread of its own
// over HTTP(S) (libcurl), with the service's rate-limit answers honoured.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "crash/dsn.hpp"
#include "crash/envelope.hpp"

namespace morvat::crash {

// The rate-limit category an item counts under ("error", "session", "attachment", ...;
// "internal" for client reports, which are never limited).
std::string item_category(const EnvelopeItem& item);

// What the service has asked the client to hold back, per category, until a point in time.
// Not thread-safe: the sending thread owns it.
class RateLimits {
public:
    using Clock = std::chrono::steady_clock;

    // Reads one answer: X-Sentry-Rate-Limits (on any status), else for a 429 Retry-After
    // (seconds), else 60 s for everything. Longest limit wins per category; capped at 24 h.
    void update(long status, const std::optional<std::string>& retry_after,
                const std::optional<std::string>& rate_limits, Clock::time_point now);
    bool is_limited(std::string_view category, Clock::time_point now) const;
    // The envelope without the items that are held back now (an attachment also waits for
    // "error", like the event it belongs to); nullopt when no item is left.
    std::optional<Envelope> filter(Envelope envelope, Clock::time_point now) const;

private:
    void limit(const std::string& category, Clock::time_point until);
    std::map<std::string, Clock::time_point> m_until;  // "" = every category
};

class Transport {
public:
    static constexpr std::size_t default_queue_capacity = 30;

    // Starts the sending thread. `dsn` gives the endpoint and the auth header.
    explicit Transport(Dsn dsn, std::size_t queue_capacity = default_queue_capacity);
    // Shuts down without waiting (what is queued is dropped).
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Queues the envelope; false (and the envelope dropped) when the queue is full or the
    // transport is shut down. Any thread; never blocks on the network.
    bool send(Envelope envelope);
    // Waits until everything queued so far has been sent (or dropped), at most `timeout`.
    // True when the queue drained in time. Any thread.
    bool flush(std::chrono::milliseconds timeout);
    // Flushes for at most `timeout`, then stops the sending thread, aborting a request still
    // running. Later sends are dropped. True when everything was sent in time.
    bool shutdown(std::chrono::milliseconds timeout);

    const Dsn& dsn() const { return m_dsn; }
    // shutdown() has run.
    bool is_shut_down() const;

private:
    void run();
    void post(const Envelope& envelope);

    Dsn m_dsn;
    std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // sending thread: work or stop
    std::condition_variable m_drained;  // flush waiters
    std::deque<Envelope> m_queue;
    bool m_stopping = false;                   // no more sends accepted, thread ends when told
    bool m_abort = false;                      // thread ends, queue dropped
    std::atomic<bool> m_abort_request{false};  // polled while a request runs
    std::uint64_t m_queued = 0;                // envelopes accepted so far
    std::uint64_t m_done = 0;                  // envelopes sent or dropped so far
    RateLimits m_limits;                       // sending thread only
    std::thread m_thread;
};

}  // namespace morvat::crash
