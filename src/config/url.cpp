#include "config/url.hpp"

#include "config/decimal_number.hpp"

namespace morvat {

std::string ParsedUrl::to_string() const {
    return scheme + "://" + host + (port >= 0 ? ":" + std::to_string(port) : "") + path;
}

Result<ParsedUrl> parse_url(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return make_error("invalid URL \"" + std::string(text) + "\": " + std::string(why));
    };
    ParsedUrl url;
    std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return invalid("no scheme");
    for (char c : text.substr(0, colon)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.')) {
            return invalid("bad scheme");
        }
    }
    url.scheme = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 3);
    if (rest.find_first_of("?#@") != std::string_view::npos) return invalid("unsupported part");
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // The last colon of the authority starts the port, and values above 65535 are refused.
    if (std::size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        std::string_view port = authority.substr(port_colon + 1);
        auto value = parse_decimal_number(port, "port");
        if (!value || *value > 65535) return invalid("bad port");
        url.port = static_cast<int>(*value);
        authority = authority.substr(0, port_colon);
    }
    if (authority.empty()) return invalid("no host");
    url.host = authority;
    return url;
}

}  // namespace morvat
