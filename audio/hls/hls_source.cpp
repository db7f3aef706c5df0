#include "hls/hls_source.h"

#include <algorithm>
#include <chrono>

#include "ascii_text.h"
#include "format/format_sniff.h"
#include "base/log.h"
#include "base/title_text.h"
#include "hls/aes128_cbc.h"
#include "hls/hls_fetch.h"
#include "hls/hls_id3.h"
#include "hls/hls_sequence.h"

namespace kw::hls {
namespace {

using Clock = std::chrono::steady_clock;

// Segments come whole and in bursts: the pipe holds a few of them (allocated as they come).
constexpr size_t kPipeBytes = 1024 * 1024;
constexpr size_t kMaxPlaylistBytes = 1024 * 1024;
constexpr size_t kMaxSegmentBytes = 16 * 1024 * 1024;
constexpr size_t kMaxKeyBytes = 64;
constexpr size_t kMaxCachedKeys = 16;
constexpr size_t kMaxPendingTitles = 64;
constexpr auto kMinReloadInterval = std::chrono::milliseconds(500);

Clock::duration Seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// The playlist's response headers, plus the variant's bit rate when the server gives none.
std::string HttpTagsFor(std::vector<std::string> lines, long bandwidth) {
    bool has_bitrate = std::any_of(lines.begin(), lines.end(),
                                   [](const std::string& l) { return ascii::StartsWithNoCase(l, "icy-br:"); });
    if (!has_bitrate && bandwidth > 0) lines.push_back("icy-br: " + std::to_string((bandwidth + 500) / 1000));
    return net::TagBlock(lines);
}

bool Playable(const MediaPlaylist& media) {
    return std::none_of(media.segments.begin(), media.segments.end(),
                        [](const Segment& s) { return s.key->method == Key::Method::Other; });
}

std::string EffectiveUrl(const FetchResult& r, const std::string& asked) {
    return r.response.effective_url.empty() ? asked : r.response.effective_url;
}

// Removes the ID3 tags packed audio carries in front of its frames; returns the last title.
std::string StripLeadingId3(std::string& body) {
    std::string title;
    size_t skip = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(body.data());
    while (size_t tag = Id3TagSize(data + skip, body.size() - skip)) {
        tag = std::min(tag, body.size() - skip);
        std::string t = Id3Title(data + skip, tag);
        if (!t.empty()) title = t;
        skip += tag;
    }
    body.erase(0, skip);
    return title;
}

}  // namespace

std::unique_ptr<HlsSource> HlsSource::Open(const HlsPlaylistFound& playlist, int timeout_ms,
                                           Clock::time_point open_deadline, kw_download_proc* proc, void* user,
                                           int& error) {
    timeout_ms = timeout_ms > 0 ? timeout_ms : 8000;
    const std::atomic<bool> never_stop{false};
    std::string url = playlist.url;
    std::string body = playlist.body;
    long bandwidth = 0;
    error = KW_ERROR_FILEFORM;
    if (IsMasterPlaylist(body)) {
        auto master = ParseMaster(body, url);
        const Variant* variant = master ? ChooseVariant(*master, kMaxVariantBandwidth) : nullptr;
        if (!variant) KW_LOG("hls", "%s: a master playlist without a playable variant", url.c_str());
        if (!variant) return nullptr;
        bandwidth = variant->bandwidth;
        FetchResult r = Fetch(variant->uri, timeout_ms, kMaxPlaylistBytes, never_stop, open_deadline);
        if (r.error != KW_OK) {
            error = r.error;
            return nullptr;
        }
        url = EffectiveUrl(r, variant->uri);
        body = std::move(r.body);
        if (IsMasterPlaylist(body)) KW_LOG("hls", "%s: a master playlist names another one", url.c_str());
        if (IsMasterPlaylist(body)) return nullptr;
    }
    auto media = ParseMedia(body, url);
    if (!media || (media->ended && media->segments.empty()) || !Playable(*media)) {
        KW_LOG("hls", "%s: no playable media playlist", url.c_str());
        return nullptr;
    }
    std::unique_ptr<HlsSource> source(new HlsSource(std::move(*media), url, timeout_ms, proc, user));
    source->http_tags_ = HttpTagsFor(playlist.header_lines, bandwidth);
    source->pipe_.SetTimeouts(std::max(timeout_ms, int(kLiveEdgeTargets * 1000 * source->media_.target_duration)),
                              open_deadline);
    source->thread_ = std::thread([s = source.get()] { s->Run(); });
    error = KW_OK;
    return source;
}

HlsSource::HlsSource(MediaPlaylist media, std::string media_url, int timeout_ms, kw_download_proc* proc, void* user)
    : media_(std::move(media)),
      media_url_(std::move(media_url)),
      timeout_ms_(timeout_ms),
      proc_(proc),
      user_(user),
      pipe_(kPipeBytes) {
    next_sequence_ = StartSequence(media_);
}

HlsSource::~HlsSource() {
    Abort();
    if (thread_.joinable()) thread_.join();
}

// ---- worker thread -------------------------------------------------------------------

void HlsSource::Run() {
    try {
        auto last_reload = Clock::now();
        auto last_readable = last_reload;
        bool changed = true;
        while (!stop_ && failed_with_ == KW_OK) {
            PlaySegments();
            if (stop_ || media_.ended || failed_with_ != KW_OK) break;
            // Reload about once per target duration, after an unchanged reload at half of it.
            auto wait = Seconds(changed ? media_.target_duration : media_.target_duration / 2);
            WaitUntil(last_reload + std::max<Clock::duration>(wait, kMinReloadInterval));
            if (stop_) break;
            last_reload = Clock::now();
            if (Reload(changed)) last_readable = last_reload;
            // A playlist that can no longer be read ends the stream; one that stands still is waited for.
            auto patience = std::max(std::chrono::milliseconds(timeout_ms_),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         Seconds(kLiveEdgeTargets * media_.target_duration)));
            if (Clock::now() - last_readable > patience) {
                KW_LOG("hls", "%s: the playlist could not be read for too long; the stream ends", media_url_.c_str());
                break;
            }
        }
    } catch (const std::exception& e) {
        KW_LOG("hls", "the stream ends: %s", e.what());
        Fail(KW_ERROR_MEM);
    }
    Finish();
}

void HlsSource::PlaySegments() {
    for (const Segment& segment : media_.segments) {
        if (stop_ || failed_with_ != KW_OK) return;
        if (!SegmentDue(segment, next_sequence_)) continue;
        if (segment.key->method == Key::Method::Other) {
            KW_LOG("hls", "segment %llu is encrypted in a way not supported; the stream ends",
                   (unsigned long long)segment.sequence);
            media_.ended = true;  // SAMPLE-AES or DRM from here on: we cannot play on
            return;
        }
        Deliver(segment);
        next_sequence_ = segment.sequence + 1;
    }
}

// False when the playlist could not be read.
bool HlsSource::Reload(bool& changed) {
    changed = false;
    FetchResult r = Fetch(media_url_, timeout_ms_, kMaxPlaylistBytes, stop_);
    if (r.error != KW_OK) return false;
    auto media = ParseMedia(r.body, EffectiveUrl(r, media_url_));
    if (!media) KW_LOG("hls", "%s: the reloaded playlist does not parse", media_url_.c_str());
    if (!media) return false;
    changed = EndSequence(*media) != EndSequence(media_) || media->ended;
    if (!changed) pipe_.Heard();  // standing still: the next segment is worth waiting for
    next_sequence_ = NextSequenceAfterReload(*media, next_sequence_);
    media_ = std::move(*media);
    return true;
}

void HlsSource::Deliver(const Segment& segment) {
    const std::string& map_uri = *segment.map_uri;
    if (!map_uri.empty() && map_uri != init_uri_ && !DeliverInitSection(segment)) return;
    FetchResult r = Fetch(segment.uri, timeout_ms_, kMaxSegmentBytes, stop_);
    if (r.error != KW_OK) KW_LOG("hls", "segment %llu skipped (error %d)", (unsigned long long)segment.sequence, r.error);
    if (r.error != KW_OK) return;  // a missing segment is skipped, the stream goes on
    std::string body = std::move(r.body);
    if (segment.key->method == Key::Method::Aes128) {
        if (int error = Decrypt(segment, body); error != KW_OK) return Fail(error);
    }
    std::string title = StripLeadingId3(body);
    const auto* data = reinterpret_cast<const uint8_t*>(body.data());
    if (title.empty() && FindTsPackets(data, body.size()) == 0) title = TsId3Title(data, body.size());
    if (map_uri.empty() && !SameContainer(segment, body)) return Fail(KW_ERROR_FILEFORM);
    if (!map_uri.empty() && proc_) proc_(init_section_.data(), uint32_t(init_section_.size()), user_);
    Push(body, title);
}

// Packed audio or MPEG-TS as the segments before; a change (say from ADTS to
// MPEG-TS or MP3) would stall the decoder opened for the first.
bool HlsSource::SameContainer(const Segment& segment, const std::string& body) {
    SniffResult sniffed = SniffContainer(reinterpret_cast<const uint8_t*>(body.data()), body.size(), true);
    if (sniffed.container == Container::Unknown) return true;  // the decoder will judge
    if (container_ == Container::Unknown) container_ = sniffed.container;
    if (sniffed.container == container_) return true;
    KW_LOG("hls", "segment %llu changes the container; the stream ends", (unsigned long long)segment.sequence);
    return false;
}

void HlsSource::Fail(int error) {
    failed_with_ = error;
    media_.ended = true;
}

bool HlsSource::DeliverInitSection(const Segment& segment) {
    FetchResult r = Fetch((*segment.map_uri), timeout_ms_, kMaxSegmentBytes, stop_);
    if (r.error != KW_OK) return false;
    init_uri_ = (*segment.map_uri);
    init_section_ = std::move(r.body);
    return Push(init_section_, {}, false);  // the download proc gets it before every fragment
}

// KW_OK, or why the segment cannot be decrypted: the key's transfer error, or
// KW_ERROR_FILEFORM for a key or data that do not fit.
int HlsSource::Decrypt(const Segment& segment, std::string& body) {
    auto key = keys_.find(segment.key->uri);
    if (key == keys_.end()) {
        FetchResult r = Fetch(segment.key->uri, timeout_ms_, kMaxKeyBytes, stop_);
        if (r.error != KW_OK) {
            KW_LOG("hls", "no key from %s (error %d)", segment.key->uri.c_str(), r.error);
            return r.error;
        }
        if (r.body.size() != kAesBlock) {
            KW_LOG("hls", "a key of %zu bytes is no AES-128 key", r.body.size());
            return KW_ERROR_FILEFORM;
        }
        if (keys_.size() >= kMaxCachedKeys) keys_.clear();
        key = keys_.emplace(segment.key->uri, std::vector<uint8_t>(r.body.begin(), r.body.end())).first;
    }
    if (body.empty() || body.size() % kAesBlock != 0) return KW_ERROR_FILEFORM;
    uint8_t iv[kAesBlock] = {};
    if (segment.key->iv) {
        std::copy(segment.key->iv->begin(), segment.key->iv->end(), iv);
    } else {
        for (size_t i = 0; i < 8; ++i) iv[kAesBlock - 1 - i] = uint8_t(segment.sequence >> (8 * i));
    }
    uint8_t key_bytes[kAesBlock];
    std::copy(key->second.begin(), key->second.end(), key_bytes);
    std::string plain;  // CBC decryption cannot work in place
    if (!DecryptAes128Cbc(key_bytes, iv, body, plain)) return KW_ERROR_MEM;
    size_t padding = static_cast<unsigned char>(plain.back());
    if (padding == 0 || padding > kAesBlock) {
        KW_LOG("hls", "segment %llu does not decrypt with its key", (unsigned long long)segment.sequence);
        return KW_ERROR_FILEFORM;
    }
    plain.resize(plain.size() - padding);
    body = std::move(plain);
    return KW_OK;
}

bool HlsSource::Push(const std::string& bytes, const std::string& title, bool to_proc) {
    if (bytes.empty()) return true;
    if (to_proc && proc_) proc_(bytes.data(), uint32_t(bytes.size()), user_);
    if (!title.empty()) {
        std::lock_guard lock(mu_);
        if (titles_.size() >= kMaxPendingTitles) titles_.pop_front();
        titles_.push_back({pipe_.BytesWritten(), StreamTitle{BoundedTitle(title), {}}});  // the worker is the only writer
    }
    return pipe_.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void HlsSource::WaitUntil(Clock::time_point when) {
    std::unique_lock lock(mu_);
    stopped_.wait_until(lock, when, [&] { return stop_.load(); });
}

void HlsSource::Finish() {
    pipe_.End();
    if (!stop_ && proc_) proc_(nullptr, 0, user_);
}

// ---- reader side ---------------------------------------------------------------------

int HlsSource::Read(uint8_t* buf, int size) {
    return pipe_.Read(buf, size);
}

void HlsSource::EndOpening() { pipe_.EndOpening(); }

void HlsSource::Abort() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
        stopped_.notify_all();
    }
    pipe_.Abort();
}

void HlsSource::TakeTitles(std::vector<TitleAt>& out) {
    std::lock_guard lock(mu_);
    for (TitleAt& t : titles_) out.push_back(std::move(t));
    titles_.clear();
}

}  // namespace kw::hls
