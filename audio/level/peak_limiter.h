// Keeps the true peaks of stereo audio under a ceiling: peaks are found
// between the samples too (4x oversampling, as BS.1770 measures true peak),
// and a look-ahead limiter lowers the gain smoothly before a peak arrives and
// lets it recover over tens of milliseconds afterwards.
// The audio comes out delayed by kDelayFrames.
// Thread: one at a time (the channel's decode thread).
#pragma once
#include <array>
#include <cstddef>
#include <vector>

namespace kw {

class PeakLimiter {
public:
    static constexpr size_t kLookahead = 64;  // frames the gain starts falling ahead of a peak
    static constexpr size_t kTaps = 12;       // per phase of the oversampling filter
    static constexpr size_t kPhases = 4;
    static constexpr size_t kDelayFrames = kLookahead - 1 + kTaps / 2;

    // `ceiling`: the highest true peak let through, linear (e.g. 0.84 for -1.5 dBTP).
    explicit PeakLimiter(float ceiling);

    // Stereo frames in place. While not `limiting` the gain returns to 1 and the
    // audio only passes the delay.
    void Process(float* frames, size_t count, bool limiting);

private:
    float TruePeak(size_t channel) const;
    float LookaheadGain(float wanted);

    const float ceiling_;
    std::array<float, kPhases * kTaps> filter_{};  // phase-major, each phase's taps newest first
    // Newest input per channel, oldest first, written twice so that the
    // latest kTaps are always one run: recent_[c][recent_at_ .. + kTaps).
    std::array<std::array<float, 2 * kTaps>, 2> recent_{};
    size_t recent_at_ = 0;
    std::array<float, kLookahead> wanted_{};    // gains the peaks want, ring
    std::array<float, kLookahead> smoothed_{};  // the recovered gains averaged, ring
    size_t gain_at_ = 0;
    double smoothed_sum_ = double(kLookahead);
    float recovered_ = 1.0f;
    std::vector<float> delay_;  // kDelayFrames stereo frames, ring
    size_t delay_at_ = 0;
};

}  // namespace kw
