#include "crash/dsn.hpp"

#include <gtest/gtest.h>

namespace morvat::crash {
namespace {

TEST(Dsn, ParsesAddressesIntoEndpointAndAuth) {
    struct Case {
        const char* dsn;
        const char* url;
        const char* key;
    };
    // valid: default ports, explicit port, a path prefix, a trailing slash, a secret, IPv6
    const Case cases[] = {
        {"https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4507",
         "https://o1.ingest.example.io:443/api/4507/envelope/", "0123456789abcdef0123456789abcdef"},
        {"http://key@127.0.0.1:8123/42", "http://127.0.0.1:8123/api/42/envelope/", "key"},
        {"https://key@host/prefix/sub/7/", "https://host:443/prefix/sub/api/7/envelope/", "key"},
        {"https://key:secret@host/7", "https://host:443/api/7/envelope/", "key"},
        {"http://key@[::1]:9000/3", "http://[::1]:9000/api/3/envelope/", "key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dsn);
        auto dsn = parse_dsn(c.dsn);
        ASSERT_TRUE(dsn) << dsn.error();
        EXPECT_EQ(dsn->envelope_url(), c.url);
        EXPECT_EQ(dsn->public_key, c.key);
    }
    auto with_secret = parse_dsn("https://key:secret@host/7");
    EXPECT_EQ(with_secret->auth_header("morvat.native/0.1.0"),
              "Sentry sentry_version=7, sentry_client=morvat.native/0.1.0, sentry_key=key, "
              "sentry_secret=secret");

    // invalid: wrong scheme, no key, no host, no project, bad port
    for (const char* bad : {"ftp://key@host/1", "https://host/1", "https://key@/1",
                            "https://key@host", "https://key@host/", "http://key@host:0/1",
                            "http://key@host:99999/1", "http://key@host:x/1", "no scheme"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_dsn(bad));
    }
}

}  // namespace
}  // namespace morvat::crash
