// One playable stream: its byte source, its decoder and decode thread, the
// PCM buffer the mixer drains, play state, volume, position, spectrum
// history, PCM taps and tags.
//
// Threads: the decode thread fills the buffer and calls the taps; the output
// thread calls Pull() (a decode channel's reader TakeDecoded() instead), which
// also runs the levelling; API callers (any thread) use the rest.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "source/byte_source.h"
#include "decode/decoder.h"
#include "base/engine_hooks.h"
#include "engine/pcm_ring.h"
#include "level/leveller.h"
#include "output/output_latency.h"

namespace kw {

class Channel {
public:
    // The decoder reads the source's bytes from offset `input_start` on.
    Channel(std::unique_ptr<ByteSource> source, std::unique_ptr<Decoder> decoder, uint64_t input_start = 0);
    ~Channel();

    void StartDecoding();
    // Stops and joins the decode thread, then releases the source (a user
    // stream's close callback runs here, once). Idempotent.
    void Shutdown();

    // Play state, as BASS_ChannelIsActive reports it. Changed only between
    // two mix passes, under the mixer's lock (Mixer::Apply): a pass that read
    // the old state must not move the position after the change returned.
    using PassLock = std::unique_lock<std::mutex>;
    void Play(const PassLock& mix_pass);
    void Stop(const PassLock& mix_pass);
    bool Pause(const PassLock& mix_pass);
    uint32_t ActiveState() const;
    // Playing or stalled: the output must keep pulling.
    bool Playing() const { return mode_ == kPlaying; }
    void SetVolume(float volume) { volume_ = volume; }
    float Volume() const { return volume_; }

    // A channel that is not played (a decode channel): copies up to `frames`
    // decoded frames into `out`, never waiting; the count, 0 while none is
    // ready. `ended` once everything decoded was taken.
    size_t TakeDecoded(float* out, size_t frames, bool& ended);
    // Output thread: copies up to `frames` frames of what plays now into `out`,
    // returns the count (0 while not playing or stalled).
    size_t Pull(float* out, size_t frames);
    // Output thread, after its device dropped `frames` frames it had not
    // played: as many of this channel's last frames, up to its latest
    // unbroken run, are pulled again. Returns how many.
    size_t Replay(size_t frames);

    // Frames handed to the output so far.
    uint64_t FramesPlayed() const { return frames_played_; }
    // The output's latency: frames handed out but not heard yet (0 before the mixer has the channel).
    size_t LatencyFrames() const;
    // The position heard now, in frames: what was handed out less the output's latency.
    uint64_t FramesHeard() const;
    // The mixer tells where its output reports its latency; set before the first Pull().
    void HearThrough(const OutputLatency* latency) { latency_ = latency; }
    // 128 FFT magnitudes of the latest 256 output samples (mono); false before any output.
    bool Spectrum(float* out) const;
    // KW_TAG_HTTP / _ICY / _META / _TITLE; the pointer stays valid until the channel is freed.
    // META and TITLE are the title of the audio heard now (FramesHeard()).
    const char* Tag(uint32_t kind);
    StreamTitle TitleHeard();
    // The frame where the title heard now began; nothing before any title.
    std::optional<uint64_t> TitleHeardFrom();
    // ... and where its bytes began in the source (the download callback's
    // count); nothing when not known.
    std::optional<uint64_t> TitleHeardAtByte();
    // Where the audio heard now began in the source (the download callback's
    // count), to a decoded block; nothing when the decoder cannot tell.
    std::optional<uint64_t> HeardAtByte();
    DecoderInfo Info() const { return info_; }

    // Loudness levelling of what this channel hands out (to the mixer, or as a
    // decode channel's audio); the taps get the audio before it.
    Leveller& Levelling() { return leveller_; }

    void AddTap(uint64_t id, kw_pcm_tap* tap, void* user);
    void RemoveTap(uint64_t id);

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

private:
    enum Mode { kStopped, kPlaying, kPaused };
    struct Tap {
        uint64_t id;
        kw_pcm_tap* fn;
        void* user;
    };

    // Mono history behind the spectrum: longer than any output latency plus one FFT window.
    static constexpr size_t kHistoryFrames = 32768;

    size_t PullFromRing(float* out, size_t frames);
    void DecodeLoop();
    void FeedTaps(const std::vector<float>& block);
    void KeepHistory(const float* frames, size_t count);
    const char* MetaTag();
    const char* TitleTag();
    void PlaceTitles();
    void TitleFrom(uint64_t frame, StreamTitle title, std::optional<uint64_t> offset);

    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<Decoder> decoder_;
    std::mutex source_mutex_;        // guards source_ against Shutdown()
    DecoderInfo info_;
    PcmRing ring_;
    Leveller leveller_;
    std::thread thread_;
    std::thread::id thread_id_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> source_done_{false};

    std::atomic<int> mode_{kStopped};
    std::atomic<bool> stalled_{false};
    std::atomic<size_t> resume_frames_{0};  // frames buffered before output goes on
    std::atomic<float> volume_{1.0f};
    std::atomic<uint64_t> frames_played_{0};
    std::atomic<uint64_t> frames_decoded_{0};
    std::atomic<const OutputLatency*> latency_{nullptr};
    std::atomic<uint64_t> mixed_at_last_frame_{0};  // the mixer's frame count after this channel's last frame

    size_t played_streak_ = 0;  // under the mixer's lock

    mutable std::mutex history_mutex_;  // guards history_ and changes of frames_played_
    std::unique_ptr<float[]> history_;  // made at the first output

    std::mutex taps_mutex_;
    std::condition_variable taps_idle_;
    std::vector<Tap> taps_;
    std::vector<Tap> taps_calling_;  // decode thread's copy while it calls them
    bool tapping_ = false;

    // Decode thread: titles of the source not yet reached by the decoder, at
    // source offsets; the decoder reads from input_start_ on.
    std::vector<TitleAt> incoming_;
    std::deque<TitleAt> unplaced_;
    uint64_t input_start_;

    std::mutex tags_mutex_;
    std::string http_tags_, icy_tags_;
    struct PlacedTitle {
        uint64_t frame;                  // decoded frame it begins at
        std::optional<uint64_t> offset;  // source byte it begins at
        StreamTitle title;
    };
    std::deque<PlacedTitle> upcoming_;      // not heard yet
    struct BlockMark {
        uint64_t frame;   // decoded frame a block begins at
        uint64_t offset;  // source byte it was decoded from
    };
    std::deque<BlockMark> block_marks_;     // the last one heard, then those not heard yet
    StreamTitle heard_;
    uint64_t heard_at_ = 0;                 // where heard_ began: frame and source byte
    std::optional<uint64_t> heard_offset_;
    bool titled_ = false;                   // a title was placed
    std::deque<std::string> meta_history_;  // older texts stay valid for readers
    std::deque<std::string> title_history_;  // likewise for the TITLE tag
};

}  // namespace kw
