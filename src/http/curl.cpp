#include "http/curl.hpp"

#include <mutex>

namespace morvat::http {

void set_up_curl_once() {
    // curl_global_init must not race with itself or with another thread's first transfer, and
    // both clients may start at once (the crash transport's thread, the updater's worker).
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace morvat::http
