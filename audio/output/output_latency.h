// How far the sound heard lags behind what the mixer has handed out: the
// frames an output has taken but not yet played. The output reports what it
// holds after each write; between reports that drains in real time, so the
// figure read at any moment is an estimate good to a few milliseconds.
//
// It also counts the frames mixed, so that a channel that stopped handing
// out audio a while ago knows how much of the latency is silence after it.
//
// Threads: Report(), Reset() and Mixed() on the output's thread, the rest on any.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/pcm_format.h"

namespace kw {

class OutputLatency {
public:
    using Clock = std::chrono::steady_clock;

    void Report(size_t queued_frames) {
        std::lock_guard lock(mutex_);
        queued_ = queued_frames;
        at_ = Clock::now();
    }
    // Nothing is held: the output idles or is replaced.
    void Reset() { Report(0); }

    // A block was mixed; a replay takes frames back.
    void Mixed(size_t frames) { mixed_ += frames; }
    void Unmixed(size_t frames) { mixed_ -= std::min<uint64_t>(frames, mixed_); }
    uint64_t MixedFrames() const { return mixed_; }

    // Frames taken from the mixer that are not heard yet, now.
    size_t Frames() const {
        std::lock_guard lock(mutex_);
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - at_).count();
        const auto drained = size_t(std::max<long long>(elapsed, 0) * kOutputRate / 1'000'000);
        return drained >= queued_ ? 0 : queued_ - drained;
    }

private:
    mutable std::mutex mutex_;
    size_t queued_ = 0;
    std::atomic<uint64_t> mixed_{0};
    Clock::time_point at_ = Clock::now();
};

}  // namespace kw
