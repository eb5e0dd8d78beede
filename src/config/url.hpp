#pragma once

// Absolute addresses as the application configuration writes them.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvat {

// An absolute URL split into its parts; `port` is -1 when the URL names none.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    int port = -1;
    std::string path;  // "/" when the URL has no path

    std::string to_string() const;
};

// Parses "scheme://host[:port][/path]"; no user part, query or fragment is accepted.
Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace morvat
