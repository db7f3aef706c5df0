#pragma once
// HLS live radio as a byte source: a worker thread re-reads the media
// playlist as the HLS rules say, fetches the segments in order, decrypts
// AES-128, and hands their bytes on as one continuous stream (MPEG-TS
// segments back to back, packed audio without its ID3 tags, or the fMP4 init
// section followed by the fragments), so one decoder plays them all. Segments
// of another container than the first end the stream (the decoder could not
// follow); a key that cannot be had or does not decrypt ends it with that error.
// While the playlist stays readable but stops growing, the stream waits for
// its next segment instead of ending: nothing is played twice.
// The download proc gets the same stream, except that for fMP4 the init
// section comes again before every fragment: a timeshift reader that starts
// anywhere finds a complete start at the next segment.
//
// Threads: the worker owns the playlist state and calls the download proc;
// the channel's decode thread calls Read(); any thread may call Abort() and
// the tag queries. Shared state is guarded by mu_.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source/byte_source.h"
#include "format/format_sniff.h"
#include "hls/hls_playlist.h"
#include "kwaudio.h"
#include "net/net_stream.h"
#include "net/byte_pipe.h"

namespace kw::hls {

// Variants above this are skipped unless none is lower (bit/s).
constexpr long kMaxVariantBandwidth = 320000;

class HlsSource final : public ByteSource {
public:
    // Picks the variant of a master playlist and reads its media playlist, then starts the
    // worker. Null with `error` set (KW_ERROR_FILEFORM also for encryption we cannot play).
    // `open_deadline` bounds the opening (reading the variant, the first reads) until EndOpening().
    static std::unique_ptr<HlsSource> Open(const HlsPlaylistFound& playlist, int timeout_ms,
                                           std::chrono::steady_clock::time_point open_deadline, kw_download_proc* proc,
                                           void* user, int& error);
    ~HlsSource() override;

    int Read(uint8_t* buf, int size) override;
    void Abort() override;
    bool TimedOut() const override { return pipe_.TimedOut(); }
    int FailedWith() const override { return failed_with_; }
    void EndOpening() override;
    std::string HttpTags() const override { return http_tags_; }
    std::string MetaTag() const override;

    HlsSource(const HlsSource&) = delete;
    HlsSource& operator=(const HlsSource&) = delete;

private:
    HlsSource(MediaPlaylist media, std::string media_url, int timeout_ms, kw_download_proc* proc, void* user);
    void Run();
    void PlaySegments();
    bool Reload(bool& changed);
    void Deliver(const Segment& segment);
    bool DeliverInitSection(const Segment& segment);
    int Decrypt(const Segment& segment, std::string& body);
    bool SameContainer(const Segment& segment, const std::string& body);
    void Fail(int error);
    bool Push(const std::string& bytes, const std::string& title, bool to_proc = true);
    void WaitUntil(std::chrono::steady_clock::time_point when);
    void Finish();

    // Worker thread only.
    MediaPlaylist media_;
    std::string media_url_;
    uint64_t next_sequence_ = 0;
    std::string init_uri_;                              // init section handed on last
    std::string init_section_;                          // its bytes
    std::map<std::string, std::vector<uint8_t>> keys_;  // AES-128 keys by address
    int timeout_ms_;
    kw_download_proc* proc_;
    void* user_;
    Container container_ = Container::Unknown;  // of the segments handed on so far

    std::string http_tags_;  // written before the worker starts, then read-only

    // The segments' bytes; a readable playlist also counts as hearing from the server.
    net::BytePipe pipe_;

    mutable std::mutex mu_;
    std::condition_variable stopped_;                      // wakes the worker between reloads
    std::deque<std::pair<uint64_t, std::string>> titles_;  // title taking effect at a stream offset
    std::string meta_;
    std::atomic<bool> stop_{false};
    std::atomic<int> failed_with_{KW_OK};
    std::thread thread_;
};

}  // namespace kw::hls
