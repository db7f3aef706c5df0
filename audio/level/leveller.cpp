#include "level/leveller.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/pcm_format.h"

namespace kw {

namespace {
// The gain moves at a rate that grows with its distance from where it should
// be (a time constant of 2 s), never faster than kFastest: a new station far
// off comes near within seconds, small drifts are followed unnoticed.
constexpr float kRatePerDb = 0.5f;   // dB/s per dB of distance
constexpr float kFastest = 4.0f;     // dB/s
constexpr float kSlowest = 0.3f;     // dB/s
constexpr float kDeadBand = 0.25f;   // dB left alone
// Blocks (100 ms) heard before the measurement counts.
constexpr size_t kFirstBlocks = 10;
constexpr size_t kRememberedBlocks = 30;  // a remembered gain is kept until then

float DbToLinear(float db) { return std::pow(10.0f, db / 20.0f); }
}  // namespace

Leveller::Leveller() : loudness_(std::numeric_limits<float>::quiet_NaN()) {}
Leveller::~Leveller() = default;

bool Leveller::SetTarget(float lufs) {
    if (lufs != 0.0f && !(lufs >= kMinTarget && lufs <= kMaxTarget)) return false;
    target_ = lufs;
    return true;
}

void Leveller::SetGain(float db) {
    given_ = std::clamp(db, kMinGain, kMaxGain);
    gain_ = given_.load();
    gain_given_ = true;
}

void Leveller::Process(float* frames, size_t count) {
    const bool on = target_ != 0.0f;
    if (count == 0) return;
    if (!limiter_) {
        if (!on) {
            started_ = true;
            return;
        }
        // Made once, on the first block levelled; a meter that cannot be made
        // leaves the audio as it is and must not end the output thread.
        try {
            meter_ = std::make_unique<LoudnessMeter>();
            limiter_ = std::make_unique<PeakLimiter>(DbToLinear(kCeiling - 0.5f));  // room for the estimate's error
        } catch (...) {
            meter_.reset();
            limiter_.reset();
            return;
        }
    }
    if (gain_given_.exchange(false)) {
        hint_ = given_;
        if (!started_) applied_ = hint_;
        remembered_ = true;
    }
    started_ = true;
    meter_->Add(frames, count);
    const float from = applied_;
    applied_ = NextGain(float(count) / float(kOutputRate));
    ApplyRamp(frames, count, from, applied_);
    limiter_->Process(frames, count, on);
    gain_ = applied_;
}

float Leveller::NextGain(float seconds) {
    const float target = target_;
    float wanted = 0.0f;  // off: back to unity
    if (target == 0.0f) loudness_ = std::numeric_limits<float>::quiet_NaN();
    if (target != 0.0f) {
        const auto loudness = meter_->Loudness(remembered_ ? kRememberedBlocks : kFirstBlocks);
        loudness_ = loudness ? float(*loudness) : std::numeric_limits<float>::quiet_NaN();
        if (!loudness && !remembered_) return applied_;  // nothing to go by yet (or silence): hold
        wanted = loudness ? std::clamp(target - float(*loudness), kMinGain, kMaxGain) : hint_;
    }
    const float distance = wanted - applied_;
    if (target != 0.0f && std::fabs(distance) < kDeadBand) return applied_;
    const float rate = std::clamp(std::fabs(distance) * kRatePerDb, kSlowest, kFastest);
    const float step = std::min(std::fabs(distance), rate * seconds);
    return applied_ + std::copysign(step, distance);
}

// From `from_db` at the first frame to `to_db` at the last, with no step.
void Leveller::ApplyRamp(float* frames, size_t count, float from_db, float to_db) {
    const float from = DbToLinear(from_db), to = DbToLinear(to_db);
    const float step = (to - from) / float(count);
    for (size_t i = 0; i < count; ++i) {
        const float gain = from + step * float(i + 1);
        frames[2 * i] *= gain;
        frames[2 * i + 1] *= gain;
    }
}

}  // namespace kw
