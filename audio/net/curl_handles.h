#pragma once
// Owning wrappers for libcurl handles, and the one-time library set-up.
#include <curl/curl.h>
#include <memory>

namespace kw::net {

struct CurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Appends to an owned list; curl_slist_append returns a new head (or null on failure,
// leaving the old list intact).
inline bool SlistAppend(CurlSlist& list, const char* line) {
    curl_slist* head = curl_slist_append(list.get(), line);
    if (!head) return false;
    (void)list.release();
    list.reset(head);
    return true;
}

// curl_global_init once per process; the library is never torn down because other
// threads may still hold handles while the process exits.
void EnsureCurlInitialised();

}  // namespace kw::net
