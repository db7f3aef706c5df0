// Loudness levelling of one channel: measures the channel's own loudness
// (LoudnessMeter) and moves a gain slowly toward the target loudness, its
// true peaks held under a ceiling (PeakLimiter). Off until a target is set;
// once it has run, the audio keeps passing the limiter's short delay, so that
// switching it on and off never jumps.
// Threads: the thread that takes the channel's audio calls Process() (the
// output thread, or a decode channel's reader); API callers (any thread) set
// and read the rest, heard from the next block on.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>

#include "level/loudness_meter.h"
#include "level/peak_limiter.h"

namespace kw {

class Leveller {
public:
    static constexpr float kMinTarget = -40.0f, kMaxTarget = -5.0f;  // LUFS
    static constexpr float kMinGain = -20.0f, kMaxGain = 15.0f;      // dB
    static constexpr float kCeiling = -1.0f;                         // dBTP let through

    Leveller();
    ~Leveller();
    Leveller(const Leveller&) = delete;
    Leveller& operator=(const Leveller&) = delete;

    // `lufs` within [kMinTarget, kMaxTarget], or 0 for off; false otherwise.
    bool SetTarget(float lufs);
    float Target() const { return target_; }
    // Where the gain starts from (a station's gain remembered from before);
    // clamped. Given once audio has passed, the gain goes there at its usual
    // pace unless the measurement knows better.
    void SetGain(float db);
    float Gain() const { return gain_; }
    // The channel's own loudness as measured; NaN while not known.
    float Loudness() const { return loudness_; }

    // Stereo frames in place, as they are handed out.
    void Process(float* frames, size_t count);

private:
    float NextGain(float seconds);
    static void ApplyRamp(float* frames, size_t count, float from_db, float to_db);

    std::atomic<float> target_{0.0f};
    std::atomic<float> gain_{0.0f};
    std::atomic<float> given_{0.0f};  // SetGain's, until Process takes it
    std::atomic<bool> gain_given_{false};
    std::atomic<float> loudness_;

    // The processing thread's.
    std::unique_ptr<LoudnessMeter> meter_;
    std::unique_ptr<PeakLimiter> limiter_;
    float applied_ = 0.0f;     // dB at the end of the last block
    bool started_ = false;     // audio has passed
    bool remembered_ = false;  // a gain came from before: trust it a little longer
    float hint_ = 0.0f;        // that gain, where the measurement has nothing yet
};

}  // namespace kw
