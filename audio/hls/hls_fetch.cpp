#include "hls/hls_fetch.h"

#include <vector>

#include "base/log.h"
#include "kwaudio.h"

namespace kw::hls {
namespace {
constexpr int kSliceMs = 100;  // how often a waiting fetch looks at the stop flag
}

FetchResult Fetch(const std::string& url, int timeout_ms, size_t max_bytes, const std::atomic<bool>& stop,
                  net::Clock::time_point deadline) {
    FetchResult result;
    auto transfer = net::HttpTransfer::Start(url, timeout_ms, result.error);
    if (!transfer) return result;
    // Connect plus the response headers, as for the audio streams.
    auto headers_by = std::min(deadline, net::Clock::now() + std::chrono::milliseconds(2LL * timeout_ms + 1000));
    while (!transfer->WaitForHeaders(std::min(headers_by, net::Clock::now() + std::chrono::milliseconds(kSliceMs)))) {
        if (stop || transfer->Ended() || net::Clock::now() >= headers_by) {
            result.error = stop ? KW_ERROR_UNKNOWN : transfer->Ended() ? transfer->Error() : KW_ERROR_TIMEOUT;
            if (result.error == KW_OK) result.error = KW_ERROR_HTTP;
            if (!stop) KW_LOG("hls", "%s: no response headers (error %d)", url.c_str(), result.error);
            return result;
        }
    }
    result.response = transfer->Response();
    if (result.response.status != 200) {
        KW_LOG("hls", "%s: HTTP status %d", url.c_str(), result.response.status);
        result.error = KW_ERROR_HTTP;
        return result;
    }
    transfer->Accept(nullptr, nullptr);
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        if (stop || net::Clock::now() >= deadline) {
            result.error = stop ? KW_ERROR_UNKNOWN : KW_ERROR_TIMEOUT;
            if (!stop) KW_LOG("hls", "%s: not fetched in time", url.c_str());
            return result;
        }
        size_t n = transfer->Read(chunk.data(), chunk.size(), kSliceMs);
        result.body.append(reinterpret_cast<const char*>(chunk.data()), n);
        if (result.body.size() > max_bytes) {
            KW_LOG("hls", "%s: larger than %zu bytes", url.c_str(), max_bytes);
            result.error = KW_ERROR_FILEFORM;
            return result;
        }
        // A stalled body ends through curl's low-speed time-out.
        if (n == 0 && transfer->Ended() && transfer->Buffered() == 0) break;
    }
    result.error = transfer->Error();
    return result;
}

}  // namespace kw::hls
