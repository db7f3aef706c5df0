#include "level/peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/pcm_format.h"

namespace kw {

namespace {
constexpr double kPi = 3.14159265358979323846;
// The gain climbs back to 1 with this time constant after a peak.
constexpr double kRecoverySeconds = 0.02;
const float kRecoveryStep = float(1.0 - std::exp(-1.0 / (kRecoverySeconds * kOutputRate)));
}  // namespace

// A windowed-sinc low-pass for 4x oversampling, split into its phases; each
// phase sums to 1 so that steady levels keep their height.
PeakLimiter::PeakLimiter(float ceiling) : ceiling_(ceiling), delay_(kDelayFrames * kOutputChannels, 0.0f) {
    constexpr size_t n = kPhases * kTaps;
    std::array<double, kPhases> sums{};
    std::array<double, n> h{};
    for (size_t k = 0; k < n; ++k) {
        const double t = (double(k) - double(n - 1) / 2.0) / double(kPhases);
        const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * (double(k) + 0.5) / double(n));
        h[k] = sinc * window;
        sums[k % kPhases] += h[k];
    }
    for (size_t k = 0; k < n; ++k) filter_[(k % kPhases) * kTaps + k / kPhases] = float(h[k] / sums[k % kPhases]);
    wanted_.fill(1.0f);
    smoothed_.fill(1.0f);
}

// The highest of the points between the latest input samples (the filter's middle).
float PeakLimiter::TruePeak(size_t channel) const {
    float peak = 0.0f;
    const float* newest = &recent_[channel][recent_at_ + kTaps - 1];
    for (size_t phase = 0; phase < kPhases; ++phase) {
        const float* taps = &filter_[phase * kTaps];
        float sum = 0.0f;
        for (size_t j = 0; j < kTaps; ++j) sum += taps[j] * newest[-std::ptrdiff_t(j)];
        peak = std::max(peak, std::fabs(sum));
    }
    return peak;
}

// The gain for the frame kLookahead - 1 behind the newest: the lowest any peak
// of the look-ahead wants, recovering slowly, averaged over the look-ahead so
// that it falls in a smooth ramp and is at most what that peak wants.
float PeakLimiter::LookaheadGain(float wanted) {
    wanted_[gain_at_] = wanted;
    const float lowest = *std::min_element(wanted_.begin(), wanted_.end());
    recovered_ = std::min(lowest, recovered_ + (1.0f - recovered_) * kRecoveryStep);
    smoothed_sum_ += double(recovered_) - double(smoothed_[gain_at_]);
    smoothed_[gain_at_] = recovered_;
    gain_at_ = (gain_at_ + 1) % kLookahead;
    return float(smoothed_sum_ / double(kLookahead));
}

void PeakLimiter::Process(float* frames, size_t count, bool limiting) {
    for (size_t i = 0; i < count; ++i) {
        float* frame = frames + i * kOutputChannels;
        float peak = 0.0f;
        for (size_t c = 0; c < size_t(kOutputChannels); ++c) {
            recent_[c][recent_at_] = recent_[c][recent_at_ + kTaps] = frame[c];
        }
        recent_at_ = (recent_at_ + 1) % kTaps;
        for (size_t c = 0; c < size_t(kOutputChannels); ++c) peak = std::max(peak, TruePeak(c));
        const float wanted = limiting && peak > ceiling_ ? ceiling_ / peak : 1.0f;
        const float gain = LookaheadGain(wanted);
        float* delayed = &delay_[delay_at_ * kOutputChannels];
        for (size_t c = 0; c < size_t(kOutputChannels); ++c) {
            const float out = delayed[c] * gain;
            delayed[c] = frame[c];
            frame[c] = out;
        }
        delay_at_ = (delay_at_ + 1) % kDelayFrames;
    }
}

}  // namespace kw
