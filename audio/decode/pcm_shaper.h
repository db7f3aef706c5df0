// Brings a dedicated decoder's float output to the engine's format: mono to
// both speakers at full level, and any sample rate to 44100 Hz (speexdsp's
// resampler, rebuilt when the rate changes mid-stream).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SpeexResamplerState_;

namespace kw {

class PcmShaper {
public:
    PcmShaper();
    ~PcmShaper();
    PcmShaper(const PcmShaper&) = delete;
    PcmShaper& operator=(const PcmShaper&) = delete;

    // `frames` interleaved frames of `channels` (1 or 2) at `rate`, appended to `out`.
    void Append(const float* samples, size_t frames, uint32_t rate, uint32_t channels, std::vector<float>& out);

private:
    struct ResamplerFree {
        void operator()(SpeexResamplerState_* s) const;
    };
    std::unique_ptr<SpeexResamplerState_, ResamplerFree> resampler_;
    uint32_t rate_ = 0;
    std::vector<float> stereo_;
};

// Stereo from `channels` planes in Vorbis channel order (front left and right
// with the centre mixed in, rears and LFE left out).
void DownmixToStereo(const float* const* planes, uint32_t channels, size_t frames, std::vector<float>& out);

}  // namespace kw
