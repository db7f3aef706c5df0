#include "net/http_transfer.h"

#include <algorithm>
#include <cstdlib>

#include "ascii_text.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "net/open_cancel.h"

namespace kw::net {
namespace {

constexpr const char* kUserAgent = "KlangwerftPlayer/1.0";  // never "Mozilla": servers answer with HTML
constexpr long kMaxRedirects = 5;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kPollMs = 1000;        // woken early by data or curl_multi_wakeup
constexpr int kPausedPollMs = 100;   // safety net while paused; reads wake it at once
constexpr size_t kMaxPendingTitles = 64;  // titles a reader has not taken yet

std::string HeaderValue(const std::vector<std::string>& lines, std::string_view name_colon) {
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!ascii::StartsWithNoCase(lines[i], name_colon)) continue;
        std::string value = lines[i].substr(name_colon.size());
        size_t first = value.find_first_not_of(" \t");
        size_t last = value.find_last_not_of(" \t");
        return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return {};
}

int StatusOf(const std::string& status_line) {
    size_t space = status_line.find(' ');
    if (space == std::string::npos) return 0;
    return std::atoi(status_line.c_str() + space + 1);
}

long MetaIntervalOf(const std::vector<std::string>& lines) {
    std::string value = HeaderValue(lines, "icy-metaint:");
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    return (end != value.c_str() && n > 0) ? n : 0;
}

int ErrorFromCurl(CURLcode code) {
    switch (code) {
    case CURLE_OK: return KW_OK;
    case CURLE_OPERATION_TIMEDOUT: return KW_ERROR_TIMEOUT;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return KW_ERROR_FILEOPEN;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_WEIRD_SERVER_REPLY: return KW_ERROR_HTTP;
    case CURLE_OUT_OF_MEMORY: return KW_ERROR_MEM;
    default: return KW_ERROR_NONET;
    }
}

// The address and curl's own words for why a transfer ended.
void LogFailure(CURL* easy, CURLcode result, const char* curl_error) {
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    KW_LOG("net", "%s: %s (curl %d)", url ? url : "?", *curl_error ? curl_error : curl_easy_strerror(result), int(result));
}

}  // namespace

std::unique_ptr<HttpTransfer> HttpTransfer::Start(const std::string& url, int timeout_ms, int& error) {
    EnsureCurlInitialised();
    std::unique_ptr<HttpTransfer> transfer(new HttpTransfer());
    if (!transfer->Configure(url, timeout_ms)) {
        error = KW_ERROR_MEM;
        return nullptr;
    }
    transfer->thread_ = std::thread([t = transfer.get()] {
        RunGuarded("net", [t] { t->Run(); }, [t] { t->EndAfterFailure(); });
    });
    OpenScope::Join(*transfer);
    return transfer;
}

HttpTransfer::HttpTransfer() : pipe_(kRingBytes) {
    // A read that made room wakes the paused download thread at once.
    pipe_.OnRoom([this] {
        if (paused_ || (resting_ && pipe_.Buffered() < wake_below_)) curl_multi_wakeup(multi_.get());
    });
}

HttpTransfer::~HttpTransfer() {
    OpenScope::Leave(*this);
    Abort();
    if (thread_.joinable()) thread_.join();
}

bool HttpTransfer::Configure(const std::string& url, int timeout_ms) {
    multi_.reset(curl_multi_init());
    easy_.reset(curl_easy_init());
    if (!multi_ || !easy_) return false;
    if (!SlistAppend(request_headers_, "Icy-MetaData: 1")) return false;
    if (!SlistAppend(http200_aliases_, "ICY 200 OK")) return false;  // Shoutcast v1 status line
    long timeout_s = std::max(1L, (static_cast<long>(timeout_ms) + 999) / 1000);
    CURL* h = easy_.get();
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_HTTPHEADER, request_headers_.get());
    set(CURLOPT_HTTP200ALIASES, http200_aliases_.get());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, timeout_ms)));
    // Live streams never end, so no total time-out: a stalled transfer ends instead.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, timeout_s);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_HEADERFUNCTION, &HttpTransfer::HeaderCallback);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &HttpTransfer::WriteCallback);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &HttpTransfer::ProgressCallback);
    set(CURLOPT_XFERINFODATA, this);
    return ok;
}

// ---- download thread -------------------------------------------------------------------

void HttpTransfer::Run() {
    kw::NameThisThread("download");
    PerformLoop();
    FinishDownload();
}

void HttpTransfer::PerformLoop() {
    CURLcode result = CURLE_OK;
    char curl_error[CURL_ERROR_SIZE] = "";  // curl's own words for a failure, for the log
    curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, curl_error);
    if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
    } else {
        for (;;) {
            if (aborted_) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                CURLMsg* msg = curl_multi_info_read(multi_.get(), &left);
                result = (msg && msg->msg == CURLMSG_DONE) ? msg->data.result : CURLE_RECV_ERROR;
                break;
            }
            FlushProbe();
            // Woken early by data (unless resting) or by curl_multi_wakeup from Accept, Read and Abort.
            curl_multi_poll(multi_.get(), nullptr, 0, RestOrPollMs(), nullptr);
            ResumeWhenRoom();
            EndRestWhenDue();
        }
        curl_multi_remove_handle(multi_.get(), easy_.get());
    }
    if (result != CURLE_OK && !aborted_) LogFailure(easy_.get(), result, curl_error);
    curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, nullptr);
    // The end of the body may still be held back: it goes into the pipe before the end does.
    if (!held_.empty()) pipe_.Write(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
    {
        std::lock_guard lock(mu_);
        ended_ = true;
        result_ = result;
        to_reader_.notify_all();
    }
    pipe_.End();
}

void HttpTransfer::EndAfterFailure() {
    {
        std::lock_guard lock(mu_);
        ended_ = true;
        result_ = CURLE_OUT_OF_MEMORY;
        to_reader_.notify_all();
    }
    pipe_.End();
}

void HttpTransfer::FinishDownload() {
    {
        // A short body may be over before the opener has looked at it: wait for its
        // verdict so that accepted bytes still reach proc from this thread.
        std::unique_lock lock(mu_);
        to_writer_.wait(lock, [&] { return accepted_ || aborted_; });
        if (aborted_) return;
    }
    FlushProbe();
    if (proc_) proc_(nullptr, 0, user_);
}

size_t HttpTransfer::HeaderCallback(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<HttpTransfer*>(self);
    size_t n = size * count;
    t->header_bytes_ += n;
    if (t->header_bytes_ > kMaxHeaderBytes) {
        KW_LOG("net", "the response headers exceed %zu bytes", kMaxHeaderBytes);
        t->header_overflow_ = true;
        return 0;
    }
    return t->OnHeaderLine(std::string(data, n)) ? n : 0;
}

bool HttpTransfer::OnHeaderLine(std::string line) {
    if (final_headers_seen_) return true;  // trailers
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::erase(line, '\0');
    if (line.rfind("HTTP/", 0) == 0 || line.rfind("ICY ", 0) == 0) {
        block_.assign(1, line);
        block_has_location_ = false;
    } else if (line.empty()) {
        if (!block_.empty()) OnHeadersComplete();
    } else if (!block_.empty()) {
        if (ascii::StartsWithNoCase(line, "location:")) block_has_location_ = true;
        block_.push_back(std::move(line));
    }
    return true;
}

void HttpTransfer::OnHeadersComplete() {
    int status = StatusOf(block_.front());
    // Interim responses and redirects that curl follows are not the stream's headers.
    if (status / 100 == 1 || (status / 100 == 3 && block_has_location_)) {
        block_.clear();
        return;
    }
    final_headers_seen_ = true;
    HttpResponse response;
    response.status = status;
    response.icy = block_.front().rfind("ICY ", 0) == 0;
    response.content_type = HeaderValue(block_, "content-type:");
    char* effective = nullptr;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.effective_url = effective;
    icy_.Reset(MetaIntervalOf(block_));
    response.lines = std::move(block_);
    block_.clear();
    std::lock_guard lock(mu_);
    response_ = std::move(response);
    headers_done_ = true;
    to_reader_.notify_all();
}

size_t HttpTransfer::WriteCallback(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<HttpTransfer*>(self);
    return t->OnBody(reinterpret_cast<const uint8_t*>(data), size * count);
}

int HttpTransfer::ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<HttpTransfer*>(self)->aborted_ ? 1 : 0;
}

// All of `data` taken, 0 to end the transfer, or CURL_WRITEFUNC_PAUSE: curl keeps the data
// and offers it again once the transfer is resumed.
size_t HttpTransfer::OnBody(const uint8_t* data, size_t n) {
    if (aborted_) return 0;
    if (!final_headers_seen_) return n;  // body of a response we do not use
    if (!FlushHeld()) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    FlushProbe();
    icy_.Feed(
        data, n, [this](const uint8_t* audio, size_t len) { OnAudio(audio, len); },
        [this](const std::string& text) {
            std::lock_guard lock(mu_);
            if (text == meta_) return;  // some servers repeat it in every block
            meta_ = text;
            if (titles_.size() >= kMaxPendingTitles) titles_.erase(titles_.begin());
            titles_.push_back({audio_bytes_, IcyTitle(text)});
        });
    return push_failed_ ? 0 : n;
}

void HttpTransfer::OnAudio(const uint8_t* data, size_t n) {
    if (push_failed_ || n == 0) return;
    std::string pending;
    bool direct = false;
    {
        std::lock_guard lock(mu_);
        if (accepted_ && probe_.empty()) {
            direct = true;
        } else {
            probe_.append(reinterpret_cast<const char*>(data), n);
            if (accepted_) pending.swap(probe_);
        }
    }
    // proc_ and user_ are only written before accepted_ becomes true, under the lock above.
    if (direct && proc_) proc_(data, static_cast<uint32_t>(n), user_);
    if (!pending.empty() && proc_) proc_(pending.data(), static_cast<uint32_t>(pending.size()), user_);
    push_failed_ = !PushToRing(data, n);
}

// Never waits: what does not fit is held until the reader has made room.
bool HttpTransfer::PushToRing(const uint8_t* data, size_t n) {
    if (aborted_) return false;
    audio_bytes_ += n;  // the download thread is the only writer and reader
    size_t written = held_.empty() ? pipe_.TryWrite(data, n) : 0;
    held_.append(reinterpret_cast<const char*>(data) + written, n - written);
    return true;
}

// True when nothing is held back (any more).
bool HttpTransfer::FlushHeld() {
    if (held_.empty()) return true;
    held_.erase(0, pipe_.TryWrite(reinterpret_cast<const uint8_t*>(held_.data()), held_.size()));
    return held_.empty();
}

// curl may deliver the kept data from inside curl_easy_pause, which can pause it again.
void HttpTransfer::ResumeWhenRoom() {
    if (!paused_ || !FlushHeld()) return;
    paused_ = false;
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
}

// How long the next poll may sleep. While the pipe covers seconds of the reader's time,
// the transfer rests: paused, so curl leaves its socket alone and the bytes gather there.
int HttpTransfer::RestOrPollMs() {
    if (paused_) return kPausedPollMs;
    const auto now = Clock::now();
    if (resting_) {  // woken early for something else
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(rest_until_ - now).count();
        return int(std::clamp<int64_t>(left, 0, kPollMs));
    }
    pace_.Sample(now, pipe_.BytesRead());
    const size_t buffered = pipe_.Buffered();
    const auto rest = pace_.Rest(buffered);
    if (rest.count() == 0 || !final_headers_seen_) return kPollMs;
    if (curl_easy_pause(easy_.get(), CURLPAUSE_ALL) != CURLE_OK) return kPollMs;
    wake_below_ = ReadPace::LowWater(buffered);
    rest_until_ = now + rest;
    resting_ = true;
    return int(rest.count());
}

void HttpTransfer::EndRestWhenDue() {
    if (!resting_) return;
    if (Clock::now() < rest_until_ && !aborted_ && pipe_.Buffered() >= wake_below_) return;
    resting_ = false;
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);  // may deliver at once; OnBody may pause again
}

void HttpTransfer::FlushProbe() {
    std::string pending;
    {
        std::lock_guard lock(mu_);
        if (!accepted_ || probe_.empty()) return;
        pending.swap(probe_);
    }
    if (proc_) proc_(pending.data(), static_cast<uint32_t>(pending.size()), user_);
}

// ---- reader side -----------------------------------------------------------------------

bool HttpTransfer::WaitForHeaders(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    to_reader_.wait_until(lock, deadline, [&] { return headers_done_ || ended_; });
    return headers_done_;
}

HttpResponse HttpTransfer::Response() const {
    std::lock_guard lock(mu_);
    return response_;
}

void HttpTransfer::WaitForBytes(size_t n, Clock::time_point deadline) { pipe_.WaitForBytes(n, deadline); }

std::string HttpTransfer::Peek(size_t n) const { return pipe_.Peek(n); }

void HttpTransfer::Accept(kw_download_proc* proc, void* user) {
    {
        std::lock_guard lock(mu_);
        proc_ = proc;
        user_ = user;
        accepted_ = true;
        to_writer_.notify_all();
    }
    curl_multi_wakeup(multi_.get());  // hand over the bytes buffered so far without delay
}

size_t HttpTransfer::Read(uint8_t* buf, size_t n, int timeout_ms) {
    return pipe_.Take(buf, n, Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0)));
}

size_t HttpTransfer::Buffered() const { return pipe_.Buffered(); }

// The transfer's own end is set before its pipe is ended: a caller woken by it must
// not see the transfer still running.
bool HttpTransfer::Ended() const {
    if (pipe_.Ended()) return true;
    std::lock_guard lock(mu_);
    return ended_;
}

int HttpTransfer::Error() const {
    std::lock_guard lock(mu_);
    if (!ended_) return KW_OK;
    if (header_overflow_) return KW_ERROR_HTTP;
    // curl turns down a header line over its own limit (100 KB) as "out of memory":
    // a broken response, not a lack of memory here.
    if (!headers_done_ && result_ == CURLE_OUT_OF_MEMORY) return KW_ERROR_HTTP;
    return ErrorFromCurl(result_);
}

bool HttpTransfer::EndedInRedirects() const {
    std::lock_guard lock(mu_);
    return ended_ && result_ == CURLE_TOO_MANY_REDIRECTS;
}

std::string HttpTransfer::MetaTag() const {
    std::lock_guard lock(mu_);
    return meta_;
}

void HttpTransfer::TakeTitles(std::vector<TitleAt>& out) {
    std::lock_guard lock(mu_);
    for (TitleAt& t : titles_) out.push_back(std::move(t));
    titles_.clear();
}

void HttpTransfer::Abort() {
    {
        std::lock_guard lock(mu_);
        aborted_ = true;
        to_reader_.notify_all();
        to_writer_.notify_all();
    }
    pipe_.Abort();
    if (multi_) curl_multi_wakeup(multi_.get());
}

}  // namespace kw::net
