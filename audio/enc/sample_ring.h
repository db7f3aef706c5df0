// Lock-free queue of 16-bit samples between one producer (the engine's audio
// thread) and one consumer (the encoder's writer thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kw::enc {

class SampleRing {
public:
    // Room for `capacity` samples, rounded up to a power of two.
    explicit SampleRing(size_t capacity);

    // Producer: converts float samples (-1..1, clipped) and stores all of them,
    // or none when there is no room. Never blocks.
    bool PushFloat(const float* samples, size_t count);

    // Consumer: moves up to `max` samples into `out`; returns how many.
    size_t Pop(int16_t* out, size_t max);

    // Consumer: samples stored and not popped yet.
    size_t Size() const { return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed); }

    size_t Capacity() const { return buffer_.size(); }

private:
    std::vector<int16_t> buffer_;
    size_t mask_;
    std::atomic<size_t> head_{0};  // total samples pushed; written by the producer only
    std::atomic<size_t> tail_{0};  // total samples popped; written by the consumer only
};

}  // namespace kw::enc
