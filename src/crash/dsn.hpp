#pragma once

// The crash-reporting service address (DSN), of the form
//   {scheme}://{public_key}[:{secret}]@{host}[:{port}]{path}/{project_id}
// with scheme http or https. From it come the envelope endpoint and the auth header.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvat::crash {

struct Dsn {
    std::string scheme;  // "http" or "https"
    std::string public_key;
    std::string secret_key;  // usually empty (deprecated by the service)
    std::string host;
    int port = 0;      // the scheme's default when the address names none
    std::string path;  // prefix before the project id, without trailing "/" ("" or "/x")
    std::string project_id;
    std::string text;  // the address as given

    // "{scheme}://{host}:{port}{path}/api/{project_id}/envelope/"
    std::string envelope_url() const;
    // "Sentry sentry_version=7, sentry_client=<client>, sentry_key=<key>[, sentry_secret=<s>]"
    std::string auth_header(std::string_view client) const;
};

// Fails with a reason for anything but a complete http(s) address with a key and a project id.
Result<Dsn> parse_dsn(std::string_view text);

}  // namespace morvat::crash
