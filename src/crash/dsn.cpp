#include "crash/dsn.hpp"

#include <algorithm>
#include <charconv>

namespace morvat::crash {

std::string Dsn::envelope_url() const {
    return scheme + "://" + host + ":" + std::to_string(port) + path + "/api/" + project_id +
           "/envelope/";
}

std::string Dsn::auth_header(std::string_view client) const {
    std::string header = "Sentry sentry_version=7, sentry_client=";
    header += client;
    header += ", sentry_key=" + public_key;
    // The secret part is added only when the DSN has one.
    if (!secret_key.empty()) header += ", sentry_secret=" + secret_key;
    return header;
}

Result<Dsn> parse_dsn(std::string_view text) {
    Dsn dsn;
    dsn.text = std::string(text);
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return make_error("DSN has no scheme");
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme == "http") {
        dsn.port = 80;
    } else if (dsn.scheme == "https") {
        dsn.port = 443;
    } else {
        return make_error("DSN scheme must be http or https");
    }
    auto rest = text.substr(scheme_end + 3);

    // The '@' must come before the first '/', so an '@' that appears only in the path counts as no
    // key.
    auto at = rest.find('@');
    auto first_slash = rest.find('/');
    if (at == std::string_view::npos ||
        (first_slash != std::string_view::npos && at > first_slash)) {
        return make_error("DSN has no public key");
    }
    auto userinfo = rest.substr(0, at);
    auto colon = userinfo.find(':');
    dsn.public_key = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) dsn.secret_key = std::string(userinfo.substr(colon + 1));
    if (dsn.public_key.empty()) return make_error("DSN has no public key");
    rest = rest.substr(at + 1);

    // Query and fragment carry nothing the client uses.
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    auto slash = rest.find('/');
    auto hostport = rest.substr(0, slash);
    std::string_view path =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

    // An IPv6 host stands in brackets, so the port colon is the one after "]".
    auto host_end = hostport.size();
    // A bracketed host must be followed by nothing or by ':'.
    if (!hostport.empty() && hostport.front() == '[') {
        auto close = hostport.find(']');
        if (close == std::string_view::npos) return make_error("DSN host is malformed");
        host_end = close + 1;
        if (host_end < hostport.size() && hostport[host_end] != ':') {
            return make_error("DSN host is malformed");
        }
    } else {
        // Without a colon rfind gives npos, and min turns that into the full length, meaning no
        // port.
        host_end = std::min(hostport.size(), hostport.rfind(':'));
    }
    dsn.host = std::string(hostport.substr(0, host_end));
    if (host_end < hostport.size()) {
        auto port_text = hostport.substr(host_end + 1);
        int port = 0;
        auto [end_ptr, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // Rejects an empty port after the colon, non-digits, trailing characters and values
        // outside 1 to 65535.
        if (port_text.empty() || ec != std::errc{} ||
            end_ptr != port_text.data() + port_text.size() || port <= 0 || port > 65535) {
            return make_error("DSN port is invalid");
        }
        dsn.port = port;
    }
    if (dsn.host.empty()) return make_error("DSN has no host");

    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto last = path.rfind('/');
    if (last == std::string_view::npos || last + 1 == path.size()) {
        return make_error("DSN has no project id");
    }
    dsn.project_id = std::string(path.substr(last + 1));
    dsn.path = std::string(path.substr(0, last));
    return dsn;
}

}  // namespace morvat::crash
