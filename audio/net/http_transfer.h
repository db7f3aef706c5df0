#pragma once
// One HTTP(S) GET on its own download thread: captures the final response's headers, strips
// ICY metadata and buffers the audio bytes in a byte pipe. While the pipe is full the
// transfer is paused (CURL_WRITEFUNC_PAUSE, so curl's low-speed time-out only counts real
// stalls) and resumed from the download thread once the reader made room; Abort() or
// destruction stops it promptly. While the pipe holds half a second of audio or more, the transfer rests
// (paused, its socket not polled) for up to a second at a time and then reads what came in
// one go, rather than waking for every TCP segment (see read_pace.h).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/title_text.h"
#include "kwaudio.h"
#include "net/curl_handles.h"
#include "net/icy_parser.h"
#include "net/byte_pipe.h"
#include "net/read_pace.h"

namespace kw::net {

using Clock = std::chrono::steady_clock;

struct HttpResponse {
    int status = 0;
    bool icy = false;                // "ICY 200 OK" status line
    std::vector<std::string> lines;  // status line first, without line ends
    std::string content_type;
    std::string effective_url;       // after redirects
};

class OpenScope;

class HttpTransfer {
public:
    // What the pipe holds at most while streaming: curl pauses the transfer when it is full,
    // so this is the reserve against network stalls, not the download's pace (about 16 s at
    // 128 kbit/s, above Icecast's usual connect burst). Only what is buffered is allocated.
    static constexpr size_t kRingBytes = 256 * 1024;

    // Starts the download thread. Null (with `error` set) only when resources run out.
    static std::unique_ptr<HttpTransfer> Start(const std::string& url, int timeout_ms, int& error);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // True once the final response's headers are in; false if the transfer ended first or
    // the deadline passed.
    bool WaitForHeaders(Clock::time_point deadline);
    HttpResponse Response() const;
    // Waits until `n` bytes are buffered (the pipe holds that many if asked), the transfer
    // ended or the deadline passed.
    void WaitForBytes(size_t n, Clock::time_point deadline);
    std::string Peek(size_t n) const;

    // From now on, audio bytes (including those already buffered) go to `proc` too, and the
    // end of the download is reported with (nullptr, 0) unless the transfer was aborted.
    void Accept(kw_download_proc* proc, void* user);

    // Waits up to timeout_ms for a byte; the count copied.
    size_t Read(uint8_t* buf, size_t n, int timeout_ms);
    // The audio bytes, for a reader with the pipe's own time-out rules.
    BytePipe& Pipe() { return pipe_; }
    size_t Buffered() const;
    bool Ended() const;
    int Error() const;  // KW_ERROR_* once ended with a failure, KW_OK otherwise
    bool EndedInRedirects() const;  // ended after too many redirects (a loop)
    std::string MetaTag() const;
    // Moves the titles downloaded since the last call to `out`, each at its audio byte offset.
    void TakeTitles(std::vector<TitleAt>& out);
    // True while the download leaves its socket unread, the pipe covering its reader.
    bool Resting() const { return resting_; }
    void Abort();

private:
    friend class OpenScope;
    OpenScope* scope_ = nullptr;  // the open this transfer belongs to; guarded by its mutex
    HttpTransfer();
    bool Configure(const std::string& url, int timeout_ms);
    void Run();
    void EndAfterFailure();  // Run() threw: the transfer ends as failed
    void PerformLoop();
    void FinishDownload();

    // Download-thread side.
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    static int ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    bool OnHeaderLine(std::string line);
    void OnHeadersComplete();
    size_t OnBody(const uint8_t* data, size_t n);
    void OnAudio(const uint8_t* data, size_t n);
    bool PushToRing(const uint8_t* data, size_t n);
    bool FlushHeld();
    void ResumeWhenRoom();
    int RestOrPollMs();
    void EndRestWhenDue();
    void FlushProbe();

    CurlMulti multi_;
    CurlEasy easy_;
    CurlSlist request_headers_;
    CurlSlist http200_aliases_;  // curl keeps a pointer to it for the whole transfer
    std::thread thread_;

    // Owned by the download thread.
    IcyParser icy_;
    std::vector<std::string> block_;  // header lines of the response being received
    bool block_has_location_ = false;
    bool final_headers_seen_ = false;
    size_t header_bytes_ = 0;
    bool header_overflow_ = false;
    bool push_failed_ = false;
    std::string held_;  // audio bytes the full ring had no room for, written first once it has
    ReadPace pace_;
    Clock::time_point rest_until_{};  // while resting: when the socket is read again

    BytePipe pipe_;  // the audio bytes; its own lock, never taken while holding mu_

    // Shared; guarded by mu_. to_reader_ signals headers/end, to_writer_ the opener's decision/abort.
    mutable std::mutex mu_;
    std::condition_variable to_reader_;
    std::condition_variable to_writer_;
    HttpResponse response_;
    bool headers_done_ = false;
    bool ended_ = false;
    std::atomic<bool> aborted_{false};  // also read lock-free by the progress callback
    std::atomic<bool> paused_{false};   // set by the download thread; the reader wakes it
    std::atomic<bool> resting_{false};  // likewise, once the pipe runs below wake_below_
    std::atomic<size_t> wake_below_{0};
    bool accepted_ = false;
    CURLcode result_ = CURLE_OK;
    std::string meta_;
    std::vector<TitleAt> titles_;  // not yet taken by the reader; bounded
    uint64_t audio_bytes_ = 0;      // audio bytes put into the ring (or held for it) so far
    std::string probe_;  // audio bytes not yet handed to proc (before Accept)
    kw_download_proc* proc_ = nullptr;
    void* user_ = nullptr;
};

}  // namespace kw::net
