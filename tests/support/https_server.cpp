/*
 * Builds the test certificates with the openssl tool, a loopback port that is bound but never
 * listens, and the HTTPS server. The server's constructor loads the certificate chain and key into
 * an SSL context, listens on a loopback port the system picks, opens a wake pipe and starts the
 * serving thread. That thread waits on both the listening socket and the pipe, accepts one
 * connection at a time with scaled send and receive timeouts, performs the TLS handshake, reads
 * one request, obtains a reply through reply_for (handler first, then routes, else 404) and writes
 * a head and then a fixed or streamed body before closing. The destructor's byte on the pipe ends
 * both the accept loop and any streamed wait.
 */
#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/deadline.hpp"

namespace morvat::test {
namespace {

// Output is discarded; any non-zero result of system(), whether from openssl or the shell, throws
// with the full command.
void run_openssl(const std::string& args) {
    const std::string command = "openssl " + args + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Single quotes keep paths that contain spaces as one shell word.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Reason phrase for the statuses tests use; any other code gets "Status", since clients read the
// number.
std::string status_text(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// Sends at most 64 KiB per SSL_write and loops over partial writes; returns false on the first
// failure, such as a client that has gone.
bool write_all(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
        const int n = SSL_write(ssl, data.data(),
                                static_cast<int>(std::min<std::size_t>(data.size(), 1 << 16)));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one request: head up to the blank line, then Content-Length bytes of body.
bool read_request(SSL* ssl, ReceivedRequest& request) {
    std::string data;
    char buffer[8192];
    std::size_t head_end;
    // Bytes past the blank line (the start of the body) stay in `data`.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view head(data.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    auto sp1 = first.find(' ');
    // rfind makes the target everything between the first and last space; for example, "GET /a?b
    // HTTP/1.1" gives method "GET" and target "/a?b".
    auto sp2 = first.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return false;
    request.method = std::string(first.substr(0, sp1));
    request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    // Walks the header lines after the request line; the last line has no CRLF, so line_end
    // becomes npos, substr takes the rest, and the loop ends after it.
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        auto colon = line.find(':');
        // Lines without a colon are skipped; line_end has already advanced.
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // A repeated header name keeps its last value.
        request.headers[name] = std::string(value);
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        length = std::stoul(it->second);
    }
    // The body begins with whatever was read past the head.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return false;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Makes three openssl runs: a self-signed P-256 authority, a server key with its signing request,
// and the authority signing that request with the extension file. All are valid for 2 days. The
// authority key, the request, the extension file and the serial file remain in `folder`.
TestCertificates make_test_certificates(const std::filesystem::path& folder) {
    TestCertificates c{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const auto ca_key = folder / "ca.key";
    const auto csr = folder / "server.csr";
    const auto extensions = folder / "server.ext";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the signing step reads it.
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                 "basicConstraints=CA:FALSE\n"
                                 "keyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=serverAuth\n";
    run_openssl(
        "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "'/CN=Morvat Test Authority' -addext 'basicConstraints=critical,CA:TRUE' "
        "-addext 'keyUsage=critical,keyCertSign,cRLSign' -keyout " +
        quoted(ca_key) + " -out " + quoted(c.ca_cert));
    run_openssl(
        "req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' "
        "-keyout " +
        quoted(c.server_key) + " -out " + quoted(csr));
    run_openssl("x509 -req -days 2 -in " + quoted(csr) + " -CA " + quoted(c.ca_cert) + " -CAkey " +
                quoted(ca_key) + " -CAcreateserial -extfile " + quoted(extensions) + " -out " +
                quoted(c.server_cert));
    return c;
}

// Bound to port 0 of loopback, so the system picks a free port; without listen(), connections to
// it are refused.
RefusingPort::RefusingPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (m_fd >= 0) ::close(m_fd);
        throw std::runtime_error("no free local port");
    }
    m_port = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() { ::close(m_fd); }

HttpsServer::HttpsServer(const TestCertificates& certificates) {
    // A client that hangs up mid-body must fail the write, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // The destructor does not run when the constructor throws, so each failure path below frees
    // the context itself.
    m_ssl_ctx = ctx;
    if (ctx == nullptr ||
        SSL_CTX_use_certificate_chain_file(ctx, certificates.server_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, certificates.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (ctx) SSL_CTX_free(ctx);
        throw std::runtime_error("the test server's certificate cannot be loaded");
    }
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen_fd < 0 ||
        ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen_fd, 16) != 0 ||
        ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(m_wake_pipe, O_CLOEXEC) != 0) {
        SSL_CTX_free(ctx);
        if (m_listen_fd >= 0) ::close(m_listen_fd);
        throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    // Started only after every descriptor is ready.
    m_thread = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    const char stop = 's';
    (void)!::write(m_wake_pipe[1], &stop, 1);
    // Join waits for the current connection, whose socket timeouts bound how long a stalled client
    // can hold it.
    m_thread.join();
    ::close(m_listen_fd);
    ::close(m_wake_pipe[0]);
    ::close(m_wake_pipe[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_ssl_ctx));
}

// Replaces any reply for this exact path under the mutex, since serve_connection reads the routes
// on the server thread.
void HttpsServer::route(const std::string& path, HttpsReply reply) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(reply);
}

void HttpsServer::set_handler(std::function<HttpsReply(const ReceivedRequest&)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::string HttpsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<ReceivedRequest> HttpsServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpsServer::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// The request is recorded before a reply is chosen. The handler runs while m_mutex is held, so a
// handler must not call requests(), clear_requests(), route() or set_handler(). The query is cut
// off, so "/u?x=1" matches the route "/u".
HttpsReply HttpsServer::reply_for(const ReceivedRequest& request) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    if (m_handler) return m_handler(request);
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (auto it = m_routes.find(path); it != m_routes.end()) return it->second;
    return HttpsReply{404, "not found", {}};
}

void HttpsServer::serve() {
    for (;;) {
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
        // With no timeout the thread sleeps until a connection or the wake byte; a failed poll
        // such as EINTR just retries.
        if (::poll(fds, 2, -1) < 0) continue;
        // The pipe is checked first, so stopping wins even when a connection is waiting.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A client that stalls must not hang the test run.
        const auto limit = deadline(std::chrono::seconds(10));
        timeval timeout{static_cast<time_t>(limit.count() / 1000),
                        static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        serve_connection(fd);
        ::close(fd);
    }
}

void HttpsServer::serve_connection(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_ssl_ctx));
    SSL_set_fd(ssl, fd);
    ReceivedRequest request;
    // A failed handshake or an unreadable request gets no reply; the connection is just freed and
    // closed.
    if (SSL_accept(ssl) == 1 && read_request(ssl, request)) {
        const HttpsReply reply = reply_for(request);
        std::string head =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + status_text(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        // A 204 or a streamed reply gets no Content-Length unless the reply's own headers add one.
        if (reply.status != 204 && !reply.stream) {
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        }
        // The server closes every connection after its reply; a reply may still claim otherwise,
        // to see what a client does with a connection it expects to keep.
        const bool names_connection = std::any_of(
            reply.headers.begin(), reply.headers.end(),
            [](const auto& header) { return strcasecmp(header.first.c_str(), "Connection") == 0; });
        if (!names_connection) head += "Connection: close\r\n";
        head += "\r\n";
        // If the head cannot be sent, no body is attempted.
        if (!write_all(ssl, head)) {
            // the client is gone
        } else if (reply.stream) {
            BodyWriter writer;
            writer.write = [ssl](std::string_view data) { return write_all(ssl, data); };
            writer.wait = [this, fd](std::chrono::milliseconds time) {
                // Anything readable from the client now is its close; the pipe means stopping.
                pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {m_wake_pipe[0], POLLIN, 0}};
                // Only a full timeout (poll returns 0) means "keep going"; readable data or a
                // hang-up from the client, or the wake byte, ends the wait with false.
                return ::poll(fds, 2, static_cast<int>(time.count())) == 0;
            };
            reply.stream(writer);
        } else if (reply.status != 204) {
            // The result is ignored because the connection is closed right after in any case.
            write_all(ssl, reply.body);
        }
        // Sends TLS close_notify; serve() then closes the socket.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // Clears this thread's OpenSSL error queue so that a failed connection's errors do not carry
    // over to the next one.
    ERR_clear_error();
}

}  // namespace morvat::test
