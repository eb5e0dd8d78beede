#pragma once

// The crash-reporting client: settings, a hub with a stack of scopes, release-health sessions
// and capture of events, sent through a shared transport.
//
// Threads: the client's transport sends from a thread of its own; every copy of a client runs a
// session-flushing thread of its own. The hub is one per process: its base scope is shared by
// all threads (so breadcrumbs recorded on one thread ride along with events of every thread),
// while scopes pushed with push_scope() belong to the pushing thread until it pops them.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crash/dsn.hpp"
#include "crash/envelope.hpp"
#include "crash/protocol.hpp"
#include "crash/transport.hpp"

namespace morvat::crash {

struct ClientOptions {
    std::string dsn;  // empty: the client is disabled and sends nothing
    std::string release;
    std::string environment = "production";
    std::size_t max_breadcrumbs = 100;
    double sample_rate = 1.0;  // share of events sent
    std::chrono::milliseconds shutdown_timeout{2000};
    bool auto_session_tracking = false;
    std::size_t transport_queue_capacity = Transport::default_queue_capacity;
    // How often a copy's flushing thread sends pending session updates by itself.
    std::chrono::milliseconds session_flush_interval{60000};
};

// What the next captured events carry besides their own fields.
struct Scope {
    std::deque<Json> breadcrumbs;  // oldest first
    Json extra = Json::object();
    std::vector<Attachment> attachments;

    void add_breadcrumb(Json breadcrumb, std::size_t limit);
};

class SessionFlusher;

class CrashReportingClient {
public:
    // A disabled client (no transport) when the DSN is empty or invalid; an invalid one is
    // reported once on standard error.
    explicit CrashReportingClient(ClientOptions options);
    // Same settings, same transport, a session-flushing thread of its own.
    CrashReportingClient(const CrashReportingClient& other);
    CrashReportingClient& operator=(const CrashReportingClient&) = delete;
    // Sends this copy's pending session updates, then stops its flushing thread.
    ~CrashReportingClient();

    const ClientOptions& options() const { return m_options; }
    // A service address is set and the transport is present (and not closed).
    bool is_enabled() const;

    // Queues the envelope unchanged on the transport; nothing when there is none.
    void send_envelope(Envelope envelope) const;
    // Fills what the event lacks: event_id, timestamp, platform "native", level "error",
    // release and environment from the settings, sdk, the os context, and from the scope its
    // breadcrumbs and extras.
    void prepare_event(Json& event, const Scope& scope) const;
    // Hands a session update to this copy's flushing thread (a newer update for the same
    // session replaces an unsent one).
    void enqueue_session_update(const Json& session) const;
    // Removes this copy's unsent update of the session, if any.
    std::optional<Json> take_session_update(const std::string& sid) const;
    // Sends pending session updates, then waits for the transport to drain, at most `timeout`.
    bool flush(std::chrono::milliseconds timeout) const;
    // Flushes within `timeout` and shuts the transport down (for every copy).
    bool close(std::chrono::milliseconds timeout);

private:
    ClientOptions m_options;
    std::optional<Dsn> m_dsn;
    std::shared_ptr<Transport> m_transport;
    std::unique_ptr<SessionFlusher> m_flusher;
};

// A release-health session as the hub tracks it.
struct Session {
    std::string sid;
    double started = 0;
    std::string status = "ok";  // ok, exited, crashed, abnormal
    int errors = 0;
    bool init = true;  // not sent yet
    std::string release;
    std::string environment;

    Json to_json(double now) const;
    bool is_terminal() const { return status != "ok"; }
};

class Hub {
public:
    // The process's hub (see the thread note at the top).
    static Hub& current();

    void bind_client(std::shared_ptr<CrashReportingClient> client);
    std::shared_ptr<CrashReportingClient> client() const;
    // A client is bound and enabled.
    bool is_active() const;

    // Pushes a copy of the calling thread's current scope; pop_scope() discards it again.
    void push_scope();
    void pop_scope();
    // Runs `f` on the calling thread's current scope (under the hub's lock; keep it short).
    void configure_scope(const std::function<void(Scope&)>& f);
    Scope scope_snapshot() const;

    // Completes the event from the current scope and the client and queues it, with the
    // scope's attachments and the session's update. Returns the event id, or "" when nothing
    // was sent (inactive hub, sampled out).
    std::string capture_event(Json event);
    // Stored in the current scope, at most the client's breadcrumb limit; dropped when inactive.
    void add_breadcrumb(Json breadcrumb);

    // Starts a new session (ending a running one as exited first).
    void start_session();
    // Ends the running session with the given status and sends its last update.
    void end_session(const std::string& status = "exited");

private:
    Scope& current_scope();  // caller holds m_mutex

    mutable std::mutex m_mutex;
    std::shared_ptr<CrashReportingClient> m_client;
    Scope m_base;
    std::optional<Session> m_session;
};

// Pushes a scope for the guard's life.
class ScopeGuard {
public:
    ScopeGuard() { Hub::current().push_scope(); }
    ~ScopeGuard() { Hub::current().pop_scope(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
};

// What init() returns: holding it keeps the client installed in the hub; close() (or the
// destructor) ends the session as exited and sends what is pending within the shutdown time-out.
class ClientInitGuard {
public:
    explicit ClientInitGuard(std::shared_ptr<CrashReportingClient> client);
    ~ClientInitGuard();
    ClientInitGuard(ClientInitGuard&&) noexcept = default;
    ClientInitGuard& operator=(ClientInitGuard&&) = delete;
    ClientInitGuard(const ClientInitGuard&) = delete;

    CrashReportingClient& client() { return *m_client; }
    bool close();

private:
    std::shared_ptr<CrashReportingClient> m_client;
};

// Creates the client, binds it to the hub, starts a session when automatic session tracking is
// on, and routes process stops (base/stop.hpp) into a fatal event that is flushed before the
// process ends. Call once at start-up, before other threads run.
ClientInitGuard init(ClientOptions options);

// Captures the event with the attachments through the current hub, in a scope of its own so the
// attachments go with this event only. On an inactive hub the attachments are dropped.
void capture_event_with_attachments(Json event, const std::vector<Attachment>& attachments);

}  // namespace morvat::crash
