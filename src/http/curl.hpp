#pragma once

// libcurl as the program's two HTTP clients use it (the crash-reporting transport and the
// updater): the one process-wide set-up and the owners of its handles.

#include <curl/curl.h>

#include "base/handle.hpp"

namespace morvat::http {

using curl_ptr = handle<CURL, curl_easy_cleanup>;
using curl_multi_ptr = handle<CURLM, curl_multi_cleanup>;
using curl_slist_ptr = handle<curl_slist, curl_slist_free_all>;

// Runs libcurl's global set-up the first time it is called in the process; later calls return at
// once. Any thread: calls made at the same time wait for the one set-up. Call it before a client
// makes its first handle.
void set_up_curl_once();

}  // namespace morvat::http
