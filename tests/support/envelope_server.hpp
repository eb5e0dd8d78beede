/*
 * Runs a plain HTTP/1.1 server on a loopback port that the system picks, for tests of the
 * crash-reporting transport. A background thread accepts one connection at a time and reads
 * requests from it until the peer closes. Each request is parsed (head up to the blank line, then
 * Content-Length bytes of body), recorded, and answered with the current canned status and headers
 * and a "{}" body. Tests set answers, read or await the recorded requests, and can hold replies.
 * The mutex guards the answer and the records; the stop and hold flags are atomics the thread
 * polls every 50 or 10 ms, which bounds how long the destructor's join takes.
 */
#pragma once

// A real HTTP/1.1 server on 127.0.0.1 (a free port) that records every request it gets and
// answers with a status and headers the test chooses. One connection at a time, which is all
// the crash-reporting transport opens.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.hpp"

namespace morvat::test {

// One parsed request; when a header name repeats, the last value wins.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Status and extra headers for each reply; the body is always "{}" with its own Content-Length,
// whatever is set here.
struct CannedAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
};

class EnvelopeServer {
public:
    EnvelopeServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port stays 0 in `addr`, so the system chooses a free one; getsockname below reads it
        // back.
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 16) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started last, so serve() sees the socket and port already set; a client that connects
        // before the first accept waits in the backlog of 16.
        m_thread = std::thread([this] { serve(); });
    }
    ~EnvelopeServer() {
        // Set before join: serve(), read_more() and the hold loop all check it, so the thread ends
        // within about 50 ms even mid-connection or while held.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    EnvelopeServer(const EnvelopeServer&) = delete;
    EnvelopeServer& operator=(const EnvelopeServer&) = delete;

    int port() const { return m_port; }
    // A DSN for project 42 with public key "0123456789abcdef0123456789abcdef" on this server.
    std::string dsn() const {
        return "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(m_port) +
               "/42";
    }

    // Answers the next requests with `answer` (until changed).
    void set_answer(CannedAnswer answer) {
        // handle() copies the answer only after recording a request and after any hold, so an
        // answer set while a reply is held still applies to that reply.
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    // Holds every answer until release() (to keep the transport busy).
    void hold() { m_hold = true; }
    // The waiting handler sees this within 10 ms; the held request was already recorded, so
    // wait_for() has counted it.
    void release() { m_hold = false; }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    void clear_requests() {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    // Waits until at least `count` requests arrived; false after `timeout`.
    bool wait_for(std::size_t count,
                  std::chrono::milliseconds timeout = deadline(std::chrono::seconds(60))) {
        std::unique_lock lock(m_mutex);
        // The predicate also covers requests that arrived before the call; for example,
        // wait_for(2) with two requests already recorded returns true at once.
        return m_arrived.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // The 50 ms timeout lets the loop notice m_stop; a connection is served to its end
            // before the next accept.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            handle(fd);
            ::close(fd);
        }
    }

    // Reads requests on one connection until the peer closes it.
    void handle(int fd) {
        // Kept across loop turns, so bytes past one request (a second request on a kept-alive
        // connection) are parsed on the next turn.
        std::string buffer;
        for (;;) {
            auto head_end = buffer.find("\r\n\r\n");
            while (head_end == std::string::npos) {
                if (!read_more(fd, buffer)) return;
                head_end = buffer.find("\r\n\r\n");
            }
            RecordedRequest request;
            std::string head = buffer.substr(0, head_end);
            auto line_end = head.find("\r\n");
            std::string request_line = head.substr(0, line_end);
            auto sp1 = request_line.find(' ');
            auto sp2 = request_line.find(' ', sp1 + 1);
            request.method = request_line.substr(0, sp1);
            request.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
            // A head that is only the request line has no headers to read.
            std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
            while (pos < head.size()) {
                auto end = head.find("\r\n", pos);
                if (end == std::string::npos) end = head.size();
                std::string line = head.substr(pos, end - pos);
                auto colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string name = line.substr(0, colon);
                    // Lower-cased so that the lookups below, such as "content-length", match any
                    // casing the client sent.
                    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                    auto value = line.substr(colon + 1);
                    // Only leading spaces are stripped from the value.
                    value.erase(0, value.find_first_not_of(' '));
                    request.headers[name] = value;
                }
                pos = end + 2;
            }
            std::size_t length = 0;
            if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
                // Without the header the body is empty.
                length = std::stoul(it->second);
            }
            // Drops the head and its 4-byte blank line, so the buffer now starts at the body.
            buffer.erase(0, head_end + 4);
            while (buffer.size() < length) {
                if (!read_more(fd, buffer)) return;
            }
            request.body = buffer.substr(0, length);
            // Bytes beyond this body stay for the next request on the same connection.
            buffer.erase(0, length);

            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(std::move(request));
                m_arrived.notify_all();
            }
            while (m_hold && !m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            CannedAnswer answer;
            {
                std::lock_guard lock(m_mutex);
                answer = m_answer;
            }
            std::string body = "{}";
            // The reason phrase is a fixed "X"; only the number carries meaning.
            std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\n";
            for (const auto& [name, value] : answer.headers) reply += name + ": " + value + "\r\n";
            reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; the
            // connection is then dropped.
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
        }
    }

    // Appends the bytes of one recv; waits in 50 ms steps so that stopping is noticed, and returns
    // false on stop, on the peer's close (0) or on an error.
    bool read_more(int fd, std::string& buffer) {
        char chunk[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, 50);
            if (m_stop) return false;
            if (ready <= 0) continue;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    int m_listen = -1;
    int m_port = 0;
    // Read by the server thread without the mutex, hence atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hold{false};
    // Mutable so that the const requests() can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    CannedAnswer m_answer;
    std::vector<RecordedRequest> m_requests;
    std::thread m_thread;
};

}  // namespace morvat::test
