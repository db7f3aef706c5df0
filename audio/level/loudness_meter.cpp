/*
 * Cuts the incoming audio into 100 ms blocks, has libebur128 read the momentary loudness at each
 * block's end, and queues the readings as energies. A query averages that queue twice: first over
 * the blocks above the absolute gate, then over those above a gate derived from the first mean.
 * The queue holds energies rather than LUFS because the means are taken of power, not of decibels.
 */
#include "level/loudness_meter.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/pcm_format.h"

namespace kw {

namespace {
constexpr size_t kBlockFrames = kOutputRate / 10;
constexpr double kAbsoluteGate = -70.0;  // LUFS
constexpr double kRelativeGate = -10.0;  // LU below the loudness of what passed the absolute gate

double ToEnergy(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }
double ToLufs(double energy) { return -0.691 + 10.0 * std::log10(energy); }

// Mean energy of the blocks above `gate` (an energy); the count through `passed`.
double MeanAbove(const std::deque<double>& energies, double gate, size_t& passed) {
    double sum = 0;
    passed = 0;
    for (double e : energies)
        if (e > gate) {
            sum += e;
            ++passed;
        }
    return passed ? sum / double(passed) : 0.0;
}
}  // namespace

void LoudnessMeter::Free::operator()(ebur128_state* state) const { ebur128_destroy(&state); }

LoudnessMeter::LoudnessMeter() : state_(ebur128_init(kOutputChannels, kOutputRate, EBUR128_MODE_M)) {
    if (!state_) throw std::bad_alloc();
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Add(const float* frames, size_t count) {
    while (count > 0) {
        const size_t take = std::min(count, kBlockFrames - block_fill_);
        ebur128_add_frames_float(state_.get(), frames, take);
        frames += take * kOutputChannels;
        count -= take;
        block_fill_ += take;
        if (block_fill_ < kBlockFrames) break;
        block_fill_ = 0;
        double momentary = -HUGE_VAL;
        if (ebur128_loudness_momentary(state_.get(), &momentary) != EBUR128_SUCCESS) continue;
        if (energies_.size() >= kWindowBlocks) energies_.pop_front();
        // Silence reads as minus infinity; stored as 0 it passes no gate, yet still pushes older
        // blocks out of the window.
        energies_.push_back(std::isfinite(momentary) ? ToEnergy(momentary) : 0.0);
    }
}

std::optional<double> LoudnessMeter::Loudness(size_t min_blocks) const {
    size_t passed = 0;
    const double absolute = MeanAbove(energies_, ToEnergy(kAbsoluteGate), passed);
    if (passed == 0 || passed < min_blocks) return std::nullopt;
    const double relative = ToEnergy(ToLufs(absolute) + kRelativeGate);
    // A first mean of -20 LUFS sets the gate at -30; one of -65 would set it at -75, so the
    // absolute gate of -70 holds instead.
    const double gated = MeanAbove(energies_, std::max(relative, ToEnergy(kAbsoluteGate)), passed);
    if (passed < min_blocks) return std::nullopt;
    return ToLufs(gated);
}

}  // namespace kw
