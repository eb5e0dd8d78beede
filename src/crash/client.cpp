/*
 * Implements the crash-reporting client, its process-wide hub and the per-copy session flusher.
 * Each client copy owns a SessionFlusher thread that keeps the newest unsent update per session id
 * and hands them in batches to the transport the copies share. The hub keeps the bound client, a
 * base scope shared by all threads, per-thread pushed scopes and the running session, all guarded
 * by one non-recursive mutex. capture_event copies the client and scope under that lock, completes
 * and samples the event without it, then relocks to fold in a session update before queuing one
 * envelope. init() clears the scope, binds the client, may start a session and installs the stop
 * hook, and ClientInitGuard undoes this.
 */
#include "crash/client.hpp"

#include <sys/utsname.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "base/stop.hpp"

namespace morvat::crash {

// Collects session updates and hands them to the transport every interval, on flush and when
// it ends. One per client copy.
class SessionFlusher {
public:
    // The thread is started in the body, after every member (mutex, flag, map) has been
    // constructed, so run() never touches an unbuilt member.
    SessionFlusher(std::shared_ptr<Transport> transport, std::chrono::milliseconds interval)
        : m_transport(std::move(transport)), m_interval(interval) {
        m_thread = std::thread([this] { run(); });
    }
    // Setting the flag under the lock and notifying makes the wait return at once instead of after
    // the interval; the final send_pending after join delivers updates queued since the last tick.
    ~SessionFlusher() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_wake.notify_all();
        }
        m_thread.join();
        send_pending();
    }
    SessionFlusher(const SessionFlusher&) = delete;
    SessionFlusher& operator=(const SessionFlusher&) = delete;

    // An update without "sid" is keyed by the empty string. Example: pending {sid A, init true}
    // then {sid A, status exited} arrives; the stored update becomes {sid A, status exited, init
    // true}.
    void enqueue(Json session) {
        std::lock_guard lock(m_mutex);
        auto sid = session.value("sid", std::string());
        if (auto it = m_pending.find(sid); it != m_pending.end()) {
            // The first update the service sees must say init, even if it is a later state.
            if (it->second.value("init", false)) session["init"] = true;
        }
        m_pending[sid] = std::move(session);
    }

    // Removes and returns the unsent update of a session.
    std::optional<Json> take(const std::string& sid) {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(sid);
        if (it == m_pending.end()) return std::nullopt;
        Json session = std::move(it->second);
        m_pending.erase(it);
        return session;
    }

    // Queues every pending update on the transport, at most 100 per envelope.
    void send_pending() {
        std::map<std::string, Json> pending;
        {
            std::lock_guard lock(m_mutex);
            pending.swap(m_pending);
        }
        Envelope envelope;
        for (auto& [sid, session] : pending) {
            envelope.items.push_back(make_session_item(session));
            if (envelope.items.size() == 100) {
                m_transport->send(std::move(envelope));
                envelope = Envelope{};
            }
        }
        if (!envelope.items.empty()) m_transport->send(std::move(envelope));
    }

private:
    // The predicate covers spurious wake-ups and a stop set before waiting; the lock is dropped
    // around send_pending because it locks the same non-recursive mutex.
    void run() {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            m_wake.wait_for(lock, m_interval, [&] { return m_stop; });
            if (m_stop) break;
            lock.unlock();
            send_pending();
            lock.lock();
        }
    }

    std::shared_ptr<Transport> m_transport;
    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, Json> m_pending;  // by session id
    bool m_stop = false;
    std::thread m_thread;
};

namespace {

// Built once on first use (a function-local static); if uname fails the context carries only the
// name.
const Json& os_context() {
    static const Json context = [] {
        Json os = {{"name", "Linux"}};
        utsname info{};
        if (uname(&info) == 0) {
            os["kernel_version"] = info.release;
            os["version"] = info.release;
            os["build"] = info.version;
        }
        return os;
    }();
    return context;
}

// Keeps the event when the draw falls below rate. Rate 0 drops every event, since every draw in
// [0, 1) is at least 0; rate 0.25 with draw 0.3 drops it. Each thread has its own engine, so no
// locking is needed.
bool sampled_out(double rate) {
    if (rate >= 1.0) return false;
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine) >= rate;
}

// Missing keys and JSON null count alike, so prepare_event also fills fields that were sent as
// null.
bool absent(const Json& event, const char* key) {
    auto it = event.find(key);
    return it == event.end() || it->is_null();
}

}  // namespace

// A limit of 0 keeps nothing; otherwise the oldest are dropped. Example: limit 3 and a fourth
// crumb pops the first.
void Scope::add_breadcrumb(Json breadcrumb, std::size_t limit) {
    if (limit == 0) return;
    breadcrumbs.push_back(std::move(breadcrumb));
    while (breadcrumbs.size() > limit) breadcrumbs.pop_front();
}

// An empty DSN leaves the client silently disabled; without a transport no flusher is started
// either.
CrashReportingClient::CrashReportingClient(ClientOptions options) : m_options(std::move(options)) {
    if (m_options.dsn.empty()) return;
    auto dsn = parse_dsn(m_options.dsn);
    if (!dsn) {
        std::fprintf(stderr, "crash reporting disabled: %s\n", dsn.error().c_str());
        return;
    }
    m_dsn = *dsn;
    m_transport = std::make_shared<Transport>(*dsn, m_options.transport_queue_capacity);
    m_flusher = std::make_unique<SessionFlusher>(m_transport, m_options.session_flush_interval);
}

// The copy shares the transport pointer but gets a new flusher, so the other copy's unsent session
// updates are not carried over.
CrashReportingClient::CrashReportingClient(const CrashReportingClient& other)
    : m_options(other.m_options), m_dsn(other.m_dsn), m_transport(other.m_transport) {
    if (m_transport) {
        m_flusher = std::make_unique<SessionFlusher>(m_transport, m_options.session_flush_interval);
    }
}

// Defined here, where SessionFlusher is complete, as the unique_ptr requires; destroying the
// flusher joins its thread and sends its pending updates.
CrashReportingClient::~CrashReportingClient() = default;

bool CrashReportingClient::is_enabled() const {
    return m_transport != nullptr && !m_transport->is_shut_down();
}

void CrashReportingClient::send_envelope(Envelope envelope) const {
    if (m_transport) m_transport->send(std::move(envelope));
}

// A non-object event is replaced by an empty object, so its content is lost; an event_id that is
// not a string is replaced.
void CrashReportingClient::prepare_event(Json& event, const Scope& scope) const {
    if (!event.is_object()) event = Json::object();
    if (!event.contains("event_id") || !event["event_id"].is_string()) {
        event["event_id"] = new_uuid_simple();
    }
    if (absent(event, "timestamp")) event["timestamp"] = unix_time_now();
    if (absent(event, "platform")) event["platform"] = "native";
    if (absent(event, "level")) event["level"] = "error";
    if (absent(event, "release") && !m_options.release.empty())
        event["release"] = m_options.release;
    if (absent(event, "environment") && !m_options.environment.empty()) {
        event["environment"] = m_options.environment;
    }
    if (absent(event, "sdk")) {
        event["sdk"] = {{"name", sdk_name}, {"version", sdk_version}};
    }
    if (!event["contexts"].is_object()) event["contexts"] = Json::object();
    if (!event["contexts"].contains("os")) event["contexts"]["os"] = os_context();

    // The event's own crumbs are accepted as {"values": [...]} or a bare array, and the oldest are
    // trimmed. Example: limit 3, scope [a, b], own [c, d] gives [b, c, d].
    if (!scope.breadcrumbs.empty()) {
        // The scope's breadcrumbs come first, the event's own after them, newest last.
        Json values = Json::array();
        for (const auto& crumb : scope.breadcrumbs) values.push_back(crumb);
        auto& own = event["breadcrumbs"];
        const Json* own_values = own.is_object() && own.contains("values") ? &own["values"]
                                 : own.is_array()                          ? &own
                                                                           : nullptr;
        if (own_values && own_values->is_array()) {
            for (const auto& crumb : *own_values) values.push_back(crumb);
        }
        while (values.size() > m_options.max_breadcrumbs) values.erase(values.begin());
        own = {{"values", std::move(values)}};
    }
    // The event's own extras win; the scope only fills keys the event lacks.
    if (!scope.extra.empty()) {
        if (!event["extra"].is_object()) event["extra"] = Json::object();
        for (const auto& [key, value] : scope.extra.items()) {
            if (!event["extra"].contains(key)) event["extra"][key] = value;
        }
    }
}

void CrashReportingClient::enqueue_session_update(const Json& session) const {
    if (m_flusher) m_flusher->enqueue(session);
}

std::optional<Json> CrashReportingClient::take_session_update(const std::string& sid) const {
    return m_flusher ? m_flusher->take(sid) : std::nullopt;
}

// Without a transport there is nothing to send, so it reports success; only this copy's pending
// sessions are sent.
bool CrashReportingClient::flush(std::chrono::milliseconds timeout) const {
    if (!m_transport) return true;
    if (m_flusher) m_flusher->send_pending();
    return m_transport->flush(timeout);
}

// Shutting down the shared transport disables every copy, because is_enabled checks is_shut_down.
bool CrashReportingClient::close(std::chrono::milliseconds timeout) {
    if (!m_transport) return true;
    if (m_flusher) m_flusher->send_pending();
    return m_transport->shutdown(timeout);
}

// Times are in seconds; started 100 and now 160.5 give duration 60.5. "init" is written only while
// true.
Json Session::to_json(double now) const {
    Json json = Json::object();
    if (init) json["init"] = true;
    json["sid"] = sid;
    json["status"] = status;
    json["errors"] = errors;
    json["started"] = rfc3339(started);
    json["timestamp"] = rfc3339(now);
    json["duration"] = now - started;
    Json attrs = {{"release", release}};
    if (!environment.empty()) attrs["environment"] = environment;
    json["attrs"] = std::move(attrs);
    return json;
}

namespace {
// Scopes pushed by this thread, innermost last; below them lies the hub's shared base scope.
thread_local std::vector<Scope> t_pushed_scopes;
}  // namespace

Hub& Hub::current() {
    static Hub hub;
    return hub;
}

void Hub::bind_client(std::shared_ptr<CrashReportingClient> client) {
    std::lock_guard lock(m_mutex);
    m_client = std::move(client);
}

std::shared_ptr<CrashReportingClient> Hub::client() const {
    std::lock_guard lock(m_mutex);
    return m_client;
}

bool Hub::is_active() const {
    std::lock_guard lock(m_mutex);
    return m_client && m_client->is_enabled();
}

Scope& Hub::current_scope() { return t_pushed_scopes.empty() ? m_base : t_pushed_scopes.back(); }

// The pushed scope starts as a copy, so changes to it leave the scopes below untouched.
void Hub::push_scope() {
    std::lock_guard lock(m_mutex);
    Scope copy = current_scope();
    t_pushed_scopes.push_back(std::move(copy));
}

void Hub::pop_scope() {
    std::lock_guard lock(m_mutex);
    if (!t_pushed_scopes.empty()) t_pushed_scopes.pop_back();
}

void Hub::configure_scope(const std::function<void(Scope&)>& f) {
    std::lock_guard lock(m_mutex);
    f(current_scope());
}

Scope Hub::scope_snapshot() const {
    std::lock_guard lock(m_mutex);
    return t_pushed_scopes.empty() ? m_base : t_pushed_scopes.back();
}

// The lock is held twice, not across prepare_event and sampling; sampled-out events neither count
// as session errors nor send anything.
std::string Hub::capture_event(Json event) {
    std::shared_ptr<CrashReportingClient> client;
    Scope scope;
    {
        std::lock_guard lock(m_mutex);
        if (!m_client || !m_client->is_enabled()) return {};
        client = m_client;
        scope = current_scope();
    }
    client->prepare_event(event, scope);
    if (sampled_out(client->options().sample_rate)) return {};
    std::string event_id = event["event_id"].get<std::string>();

    std::optional<Json> session_update;
    {
        std::lock_guard lock(m_mutex);
        auto level = event.value("level", std::string());
        // The m_client == client check skips the session if another client was bound between the
        // two locked sections.
        if (m_session && m_client == client && (level == "error" || level == "fatal")) {
            m_session->errors += 1;
            if (level == "fatal") m_session->status = "crashed";
            // The newest state travels with the event; an unsent older one is superseded.
            Json update = m_session->to_json(unix_time_now());
            // Taking the unsent update stops the flusher from later sending a stale state.
            // Example: after start_session the init update is still pending; the first error takes
            // it, and the update in this envelope has errors 1 and init true.
            if (auto older = client->take_session_update(m_session->sid);
                older && older->value("init", false)) {
                update["init"] = true;
            }
            session_update = std::move(update);
            m_session->init = false;
            if (m_session->is_terminal()) m_session.reset();
        }
    }

    Envelope envelope;
    envelope.headers["event_id"] = event_id;
    envelope.headers["sdk"] = {{"name", sdk_name}, {"version", sdk_version}};
    envelope.items.push_back(make_event_item(event));
    for (const auto& attachment : scope.attachments) {
        envelope.items.push_back(make_attachment_item(attachment));
    }
    if (session_update) envelope.items.push_back(make_session_item(*session_update));
    client->send_envelope(std::move(envelope));
    return event_id;
}

void Hub::add_breadcrumb(Json breadcrumb) {
    std::lock_guard lock(m_mutex);
    if (!m_client || !m_client->is_enabled()) return;
    current_scope().add_breadcrumb(std::move(breadcrumb), m_client->options().max_breadcrumbs);
}

// end_session runs before locking because it takes the same non-recursive mutex. No session starts
// without a release.
void Hub::start_session() {
    end_session("exited");
    std::lock_guard lock(m_mutex);
    if (!m_client || !m_client->is_enabled() || m_client->options().release.empty()) return;
    Session session;
    session.sid = new_uuid_hyphenated();
    session.started = unix_time_now();
    session.release = m_client->options().release;
    session.environment = m_client->options().environment;
    m_client->enqueue_session_update(session.to_json(session.started));
    session.init = false;
    m_session = std::move(session);
}

// The last update goes through the flusher, which exists only when the client has a transport.
void Hub::end_session(const std::string& status) {
    std::lock_guard lock(m_mutex);
    if (!m_session) return;
    m_session->status = status;
    if (m_client) m_client->enqueue_session_update(m_session->to_json(unix_time_now()));
    m_session.reset();
}

ClientInitGuard::ClientInitGuard(std::shared_ptr<CrashReportingClient> client)
    : m_client(std::move(client)) {}

ClientInitGuard::~ClientInitGuard() { close(); }

// Ends the session and unbinds only while this client is still the hub's; resetting m_client makes
// a second call return true at once.
bool ClientInitGuard::close() {
    if (!m_client) return true;
    auto& hub = Hub::current();
    if (hub.client() == m_client) hub.end_session("exited");
    bool sent = m_client->close(m_client->options().shutdown_timeout);
    if (hub.client() == m_client) hub.bind_client(nullptr);
    m_client.reset();
    return sent;
}

ClientInitGuard init(ClientOptions options) {
    // Read before the options are moved into the client.
    bool sessions = options.auto_session_tracking;
    auto client = std::make_shared<CrashReportingClient>(std::move(options));
    auto& hub = Hub::current();
    hub.configure_scope([](Scope& scope) { scope = Scope{}; });
    hub.bind_client(client);
    if (sessions) hub.start_session();
    // The hook looks up the hub's client when it fires, not the one created here, and flushes so
    // the fatal event leaves before the process ends.
    set_stop_hook([](std::string_view line) {
        auto& hub = Hub::current();
        auto client = hub.client();
        if (!client || !client->is_enabled()) return;
        Json event = {
            {"level", "fatal"},
            {"message", {{"formatted", line}}},
            {"exception",
             {{"values",
               Json::array({{{"type", "process stop"},
                             {"value", line},
                             {"mechanism", {{"type", "stop_process"}, {"handled", false}}}}})}}}};
        hub.capture_event(std::move(event));
        client->flush(client->options().shutdown_timeout);
    });
    return ClientInitGuard(std::move(client));
}

// An inactive hub sends nothing anyway, so no scope is pushed; otherwise the attachments go into a
// pushed scope that the guard pops on return.
void capture_event_with_attachments(Json event, const std::vector<Attachment>& attachments) {
    auto& hub = Hub::current();
    if (!hub.is_active()) {
        hub.capture_event(std::move(event));
        return;
    }
    ScopeGuard scope;
    hub.configure_scope([&](Scope& s) {
        for (const auto& attachment : attachments) s.attachments.push_back(attachment);
    });
    hub.capture_event(std::move(event));
}

}  // namespace morvat::crash
