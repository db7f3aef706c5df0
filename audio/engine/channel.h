// One playable stream: its byte source, its decoder and decode thread, the
// PCM buffer the mixer drains, play state, volume, position, spectrum
// history, PCM taps and tags.
//
// Threads: the decode thread fills the buffer and calls the taps; the output
// thread calls Pull(); API callers (any thread) use the rest.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source/byte_source.h"
#include "decode/decoder.h"
#include "base/engine_hooks.h"
#include "engine/pcm_ring.h"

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

    // Play state, as BASS_ChannelIsActive reports it.
    void Play();
    void Stop();
    bool Pause();
    uint32_t ActiveState() const;
    // Playing or stalled: the output must keep pulling.
    bool Playing() const { return mode_ == kPlaying; }
    void SetVolume(float volume) { volume_ = volume; }
    float Volume() const { return volume_; }

    // Output thread: copies up to `frames` frames of what plays now into `out`,
    // returns the count (0 while not playing or stalled).
    size_t Pull(float* out, size_t frames);

    uint64_t FramesPlayed() const { return frames_played_; }
    // Frames handed to the taps and the buffer so far; on the decode thread (in a
    // tap), the frame index of the block being handed out.
    uint64_t FramesDecoded() const { return frames_decoded_; }
    // 128 FFT magnitudes of the latest 256 output samples (mono); false before any output.
    bool Spectrum(float* out) const;
    // KW_TAG_HTTP / _ICY / _META; the pointer stays valid until the channel is freed.
    // META is the title of the audio heard now: played, less the `output_delay`
    // frames the output still holds.
    const char* Tag(uint32_t kind, uint64_t output_delay = 0);
    // The title of the audio heard now (see Tag).
    StreamTitle TitleHeard(uint64_t output_delay);
    DecoderInfo Info() const { return info_; }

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

    void DecodeLoop();
    void FeedTaps(const std::vector<float>& block);
    void KeepHistory(const float* frames, size_t count);
    const char* MetaTag(uint64_t output_delay);
    void PlaceTitles();
    void TitleFrom(uint64_t frame, StreamTitle title);

    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<Decoder> decoder_;
    std::mutex source_mutex_;        // guards source_ against Shutdown()
    DecoderInfo info_;
    PcmRing ring_;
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

    mutable std::mutex history_mutex_;
    std::array<float, 256> history_{};
    size_t history_pos_ = 0;
    bool have_history_ = false;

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
    std::deque<TitleAt> upcoming_;          // at decoded frames, not heard yet
    StreamTitle heard_;
    bool titled_ = false;                   // a title was placed
    std::deque<std::string> meta_history_;  // older texts stay valid for readers
};

}  // namespace kw
