// A bounded GET through libcurl; see uhttpget.h.
#include "uhttpget.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "uradiobrowser.h"
#include "ulog.h"

namespace {

// Shared by HttpGet and its two callbacks for one transfer. It can live on HttpGet's stack because
// curl calls back only while the transfer is being performed. TooBig keeps the reason for an abort
// that curl itself reports as a mere write error.
struct TTransfer {
    std::string Body;
    size_t MaxBytes = 0;
    bool TooBig = false;
    std::function<bool()> Cancelled;
};

// The size is tested before appending, so Body never grows past MaxBytes: with a limit of 100 and
// 90 bytes held, 10 more are kept and 11 are refused. A MaxBytes of 0 refuses any body that is not
// empty.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TTransfer*>(user);
    const size_t bytes = size * count;
    if (t.Body.size() + bytes > t.MaxBytes) {
        t.TooBig = true;
        return 0;  // aborts the transfer
    }
    t.Body.append(data, bytes);
    return bytes;
}

// A result other than 0 makes curl stop with CURLE_ABORTED_BY_CALLBACK. The cancel test is called
// unchecked, so HttpGet must be given a callable one.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TTransfer*>(user)->Cancelled() ? 1 : 0;
}

struct TCurlFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct TUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

// Setting a second URL on the same handle resolves it against the first: on the page
// /radio/index.html, "logo.png" becomes /radio/logo.png on the same host, while an absolute
// address replaces the base.
std::string ResolveWebAddress(const std::string& base, const std::string& relative) {
    const std::unique_ptr<CURLU, TUrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), 0) != CURLUE_OK)
        return {};
    char* scheme = nullptr;
    char* full = nullptr;
    std::string result;
    // Tested after resolving, since an absolute address brings its own scheme.
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        (std::string(scheme) == "http" || std::string(scheme) == "https") &&
        curl_url_get(url.get(), CURLUPART_URL, &full, 0) == CURLUE_OK)
        result = full;
    curl_free(scheme);
    curl_free(full);
    return result;
}

void EnsureCurlReady() {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TGetAnswer HttpGet(const std::string& url, const THttpLimits& limits, long remainingMs,
                   std::function<bool()> cancelled, const char* module) {
    TGetAnswer answer;
    if (url.empty()) {
        PLAYER_LOG(module, "the address is unusable");
        return answer;
    }
    std::unique_ptr<CURL, TCurlFree> h(curl_easy_init());
    if (!h) return answer;
    TTransfer transfer;
    transfer.MaxBytes = limits.MaxBytes;
    transfer.Cancelled = std::move(cancelled);
    const std::string agent = std::string("KlangwerftPlayer/") + PlayerVersion;
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its time-outs, which would not suit calls from several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.MaxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Connecting may not outlast the whole request: 6000 ms allowed with 2500 left gives 2500. The
    // caller must pass a positive remainder, because curl takes a total time limit of 0 as none.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(limits.ConnectMs, remainingMs));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.LowSpeedSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, remainingMs);
    // Refuses early when the server announces too large a size; Collect catches answers that
    // announce none or grow while being unpacked.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.MaxBytes));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever curl can unpack
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Without this curl would never call Progress, and a cancel would go unnoticed.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.Status);
    // Cancelling outranks every other result: even a complete body is dropped when the request is
    // no longer wanted. TooBig must come before the general error test, which would otherwise
    // report the aborted write as Unreachable.
    if (rc == CURLE_ABORTED_BY_CALLBACK || transfer.Cancelled()) {
        answer.Outcome = TGetOutcome::Cancelled;
    } else if (transfer.TooBig || rc == CURLE_FILESIZE_EXCEEDED) {
        PLAYER_LOG(module, "%s: answer over %zu bytes", url.c_str(), limits.MaxBytes);
        answer.Outcome = TGetOutcome::TooBig;
    } else if (rc != CURLE_OK || answer.Status >= 500 || answer.Status == 0) {
        PLAYER_LOG(module, "%s: %s, HTTP %ld", url.c_str(), curl_easy_strerror(rc), answer.Status);
        answer.Outcome = TGetOutcome::Unreachable;
    } else {
        answer.Outcome = TGetOutcome::Ok;
        answer.Body = std::move(transfer.Body);
        const char* effective = nullptr;
        // The string belongs to the curl handle, so it is copied before the handle is cleaned up
        // on return.
        if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) answer.EffectiveUrl = effective;
        const char* type = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) answer.ContentType = type;
    }
    return answer;
}
