#pragma once
// Whole-body HTTP(S) GETs for playlists, keys and segments, on our curl layer
// (same TLS checks, protocols and time-outs as the audio streams). Blocks the
// calling thread; `stop` ends a fetch within about 100 ms.
#include <atomic>
#include <string>

#include "net/http_transfer.h"

namespace kw::hls {

struct FetchResult {
    int error = 0;  // KW_OK or KW_ERROR_*
    net::HttpResponse response;
    std::string body;
};

// `deadline` bounds the whole fetch (the stream's opening has one).
FetchResult Fetch(const std::string& url, int timeout_ms, size_t max_bytes, const std::atomic<bool>& stop,
                  net::Clock::time_point deadline = net::Clock::time_point::max());

}  // namespace kw::hls
