// 256-point FFT magnitudes (Hann window) for the spectrum display. One
// object per thread: the transform context must not be shared.
#pragma once
#include <array>

#include "core/ffmpeg_ptr.h"

namespace kw {

class Fft256 {
public:
    static constexpr int kSize = 256;
    static constexpr int kBins = kSize / 2;

    Fft256();
    bool Ok() const { return tx_ != nullptr; }
    // A full-scale sine centred on bin k reads 0.5 in out[k].
    void Magnitudes(const float* samples, float* out);

private:
    TxPtr tx_;
    av_tx_fn fn_ = nullptr;
    std::unique_ptr<float, AvFree> input_;
    std::unique_ptr<AVComplexFloat, AvFree> output_;
    std::array<float, kSize> window_{};
};

}  // namespace kw
