#include "engine/fft256.h"

#include <cmath>

namespace kw {

namespace {
// Hann has a coherent gain of 0.5, so a sine of amplitude A centred on a bin
// gives |X| = A * N / 4; dividing by N / 2 makes a full-scale sine read 0.5.
constexpr float kScale = 2.0f / Fft256::kSize;
constexpr int kBits = 8;  // log2(kSize)
static_assert(1 << kBits == Fft256::kSize);
}  // namespace

Fft256::Fft256() {
    const double step = 2.0 * M_PI / kSize;
    for (int n = 0; n < kSize; ++n) {
        window_[n] = float(0.5 - 0.5 * std::cos(step * n));
        unsigned reversed = 0;
        for (int bit = 0; bit < kBits; ++bit) reversed |= ((unsigned(n) >> bit) & 1u) << (kBits - 1 - bit);
        bit_reversed_[n] = uint8_t(reversed);
    }
    for (int k = 0; k < kSize / 2; ++k)
        twiddles_[k] = std::complex<float>(float(std::cos(step * k)), float(-std::sin(step * k)));
}

// Iterative radix-2 decimation in time on the windowed samples in
// bit-reversed order.
void Fft256::Magnitudes(const float* samples, float* out) {
    for (int n = 0; n < kSize; ++n) work_[bit_reversed_[n]] = samples[n] * window_[n];
    for (int half = 1; half < kSize; half *= 2) {
        const int stride = kSize / (2 * half);  // twiddle step of this stage
        for (int start = 0; start < kSize; start += 2 * half)
            for (int k = 0; k < half; ++k) {
                const std::complex<float> odd = twiddles_[k * stride] * work_[start + half + k];
                work_[start + half + k] = work_[start + k] - odd;
                work_[start + k] += odd;
            }
    }
    for (int k = 0; k < kBins; ++k) out[k] = std::abs(work_[k]) * kScale;
}

}  // namespace kw
