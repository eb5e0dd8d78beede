/*
 * Checks parse_url on a table of URLs. Accepted ones must split into the listed host, port and
 * path, while rejected ones only have to fail.
 */
#include <gtest/gtest.h>

#include "config/url.hpp"

namespace morvat {
namespace {

TEST(Url, SplitsIntoParts) {
    struct UrlCase {
        const char* text;
        bool ok;
        const char* host;
        int port;
        const char* path;
    };
    // A missing port reads as -1 and a missing path as "/". A scheme and a non-empty host are
    // required. A port out of range such as 99999, a port with a leading zero, or user information
    // before the host is rejected.
    const UrlCase urls[] = {
        {"http://localhost:3000/", true, "localhost", 3000, "/"},
        {"https://example.com", true, "example.com", -1, "/"},
        {"https://example.com/a/b", true, "example.com", -1, "/a/b"},
        {"localhost:3000", false, "", 0, ""},
        {"http://:3000/", false, "", 0, ""},
        {"http://host:99999/", false, "", 0, ""},
        {"http://host:0300/", false, "", 0, ""},
        {"http://user@host/", false, "", 0, ""},
    };
    for (const UrlCase& c : urls) {
        SCOPED_TRACE(c.text);
        auto url = parse_url(c.text);
        // ASSERT stops the test at the first case whose outcome differs, before any fields of a
        // failed parse are read.
        ASSERT_EQ(url.ok(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
    }
}

}  // namespace
}  // namespace morvat
