/*
 * Uses std::call_once, so concurrent callers wait until the set-up has finished.
 */
#include "net/curl_handles.h"

#include <mutex>

namespace kw::net {

void EnsureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace kw::net
