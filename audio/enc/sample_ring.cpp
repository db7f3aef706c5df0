/*
 * Samples pass through a power-of-two buffer by two ever-growing counters; each side advances only
 * its own, with a release store after touching the slots, which the other side's acquire load
 * pairs with.
 */
#include "enc/sample_ring.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kw::enc {

namespace {
int16_t ToPcm16(float sample) {
    // NaN becomes silence; everything else is clipped to full scale.
    if (!(sample == sample)) return 0;
    const float clipped = std::clamp(sample, -1.0f, 1.0f);
    return int16_t(std::lrintf(clipped * 32767.0f));
}
}  // namespace

// buffer_ must stay declared before mask_, which is computed from its rounded size: 970200 samples
// become 1048576, mask 1048575.
SampleRing::SampleRing(size_t capacity)
    : buffer_(std::bit_ceil(std::max<size_t>(capacity, 2))), mask_(buffer_.size() - 1) {}

bool SampleRing::PushFloat(const float* samples, size_t count) {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    // The unsigned difference stays the fill level even after the counters overflow.
    if (buffer_.size() - (head - tail) < count) return false;
    for (size_t i = 0; i < count; ++i) buffer_[(head + i) & mask_] = ToPcm16(samples[i]);
    head_.store(head + count, std::memory_order_release);
    return true;
}

size_t SampleRing::Pop(int16_t* out, size_t max) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    const size_t n = std::min(max, head - tail);
    for (size_t i = 0; i < n; ++i) out[i] = buffer_[(tail + i) & mask_];
    tail_.store(tail + n, std::memory_order_release);
    return n;
}

}  // namespace kw::enc
