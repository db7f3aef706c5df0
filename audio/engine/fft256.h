// 256-point FFT magnitudes (Hann window) for the spectrum display: a small
// radix-2 transform of our own, so that the spectrum needs no codec library.
// One object per thread: Magnitudes() works in the object's buffer.
#pragma once
#include <array>
#include <complex>
#include <cstdint>

namespace kw {

class Fft256 {
public:
    static constexpr int kSize = 256;
    static constexpr int kBins = kSize / 2;

    Fft256();
    bool Ok() const { return true; }
    // A full-scale sine centred on bin k reads 0.5 in out[k].
    void Magnitudes(const float* samples, float* out);

private:
    std::array<float, kSize> window_{};
    std::array<std::complex<float>, kSize / 2> twiddles_{};  // e^(-2 pi i k / N)
    std::array<uint8_t, kSize> bit_reversed_{};
    std::array<std::complex<float>, kSize> work_{};
};

}  // namespace kw
