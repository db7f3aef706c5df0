#include "core/fft256.h"

#include <cmath>

namespace kw {

namespace {
// Hann has a coherent gain of 0.5, so a sine of amplitude A centred on a bin
// gives |X| = A * N / 4; dividing by N / 2 makes a full-scale sine read 0.5.
constexpr float kScale = 2.0f / Fft256::kSize;
}

Fft256::Fft256()
    : input_(static_cast<float*>(av_malloc(kSize * sizeof(float)))),
      output_(static_cast<AVComplexFloat*>(av_malloc((kBins + 1) * sizeof(AVComplexFloat)))) {
    for (int n = 0; n < kSize; ++n) window_[n] = 0.5f - 0.5f * std::cos(2.0f * float(M_PI) * n / kSize);
    if (!input_ || !output_) return;
    AVTXContext* tx = nullptr;
    float scale = kScale;
    if (av_tx_init(&tx, &fn_, AV_TX_FLOAT_RDFT, 0, kSize, &scale, 0) == 0) tx_.reset(tx);
}

void Fft256::Magnitudes(const float* samples, float* out) {
    if (!tx_) {
        for (int k = 0; k < kBins; ++k) out[k] = 0.0f;
        return;
    }
    float* in = input_.get();
    for (int n = 0; n < kSize; ++n) in[n] = samples[n] * window_[n];
    fn_(tx_.get(), output_.get(), in, sizeof(float));
    const AVComplexFloat* bins = output_.get();
    for (int k = 0; k < kBins; ++k) out[k] = std::hypot(bins[k].re, bins[k].im);
}

}  // namespace kw
