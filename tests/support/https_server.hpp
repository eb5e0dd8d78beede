#pragma once

// A small HTTPS server on 127.0.0.1 for tests that talk to real servers (the update endpoint, the
// crash-reporting service). It answers one connection at a time on its own thread with the reply
// registered for the request's path (404 otherwise) and keeps every request it received.
// The certificates come from make_test_certificates: a throw-away authority that only the test
// trusts, and a server certificate for 127.0.0.1 and localhost signed by it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace morvat::test {

struct TestCertificates {
    std::filesystem::path ca_cert;  // PEM; give this to the client as its only trusted authority
    std::filesystem::path server_cert;  // PEM, signed by the authority
    std::filesystem::path server_key;   // PEM
};

// Creates the authority and the server certificate in `folder` with the openssl command-line
// tool. Throws std::runtime_error when openssl fails.
TestCertificates make_test_certificates(const std::filesystem::path& folder);

// What a streamed reply writes with: `write` sends bytes, `wait` pauses up to the given time.
// Both return false once the client has gone (or, for `wait`, the server is stopping); the
// stream should then return.
struct BodyWriter {
    std::function<bool(std::string_view)> write;
    std::function<bool(std::chrono::milliseconds)> wait;
};

struct HttpsReply {
    HttpsReply(int status_ = 200, std::string body_ = {},
               std::vector<std::pair<std::string, std::string>> headers_ = {})
        : status(status_), body(std::move(body_)), headers(std::move(headers_)) {}

    int status = 200;
    std::string body;
    // Besides Content-Length, and "Connection: close" unless these name a Connection of their own
    // (the connection is closed after the reply all the same).
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body comes from here instead of `body`, piece by piece, without a
    // Content-Length (unless `headers` gives one); it ends when the connection closes.
    std::function<void(const BodyWriter&)> stream;
};

struct ReceivedRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class HttpsServer {
public:
    // Listens on an ephemeral port of 127.0.0.1. Throws std::runtime_error on failure.
    explicit HttpsServer(const TestCertificates& certificates);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // The reply for requests whose path (without query) equals `path`. Replaces an earlier one.
    void route(const std::string& path, HttpsReply reply);
    // Computes replies instead of the fixed routes (runs on the server thread).
    void set_handler(std::function<HttpsReply(const ReceivedRequest&)> handler);

    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;

    std::vector<ReceivedRequest> requests() const;
    void clear_requests();

private:
    void serve();
    void serve_connection(int fd);
    HttpsReply reply_for(const ReceivedRequest& request);

    void* m_ssl_ctx = nullptr;  // SSL_CTX*, kept out of this header
    int m_listen_fd = -1;
    int m_wake_pipe[2] = {-1, -1};
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, HttpsReply> m_routes;
    std::function<HttpsReply(const ReceivedRequest&)> m_handler;
    std::vector<ReceivedRequest> m_requests;
    std::thread m_thread;
};

// A port on 127.0.0.1 that refuses every connection for the object's lifetime: it stays bound
// (so no other process, such as a parallel test run, can start listening on it) but never
// listens.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

}  // namespace morvat::test
