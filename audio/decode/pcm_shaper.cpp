/*
 * Turns decoded float samples into interleaved stereo at the engine's rate, always appending to
 * the caller's vector. Append widens mono, passes matching rates straight through and sends the
 * rest through a resampler that it keeps between calls, so consecutive blocks join without a seam.
 * DownmixToStereo holds no state and changes only the channel layout, so its result still needs
 * Append if the rate differs.
 */
#include "decode/pcm_shaper.h"

#include <speex/speex_resampler.h>

#include <algorithm>

#include "base/pcm_format.h"

namespace kw {

namespace {
constexpr int kQuality = SPEEX_RESAMPLER_QUALITY_DEFAULT;
// About 1/√2, or -3 dB: the centre's share in each side.
constexpr float kCentreLevel = 0.7071f;
}  // namespace

void PcmShaper::ResamplerFree::operator()(SpeexResamplerState_* s) const { speex_resampler_destroy(s); }

PcmShaper::PcmShaper() = default;
PcmShaper::~PcmShaper() = default;

void PcmShaper::Append(const float* samples, size_t frames, uint32_t rate, uint32_t channels,
                       std::vector<float>& out) {
    // Input that cannot be shaped is dropped without a word; out stays unchanged.
    if (frames == 0 || rate == 0 || (channels != 1 && channels != 2)) return;
    const float* stereo = samples;
    if (channels == 1) {
        stereo_.resize(frames * 2);
        for (size_t i = 0; i < frames; ++i) stereo_[2 * i] = stereo_[2 * i + 1] = samples[i];
        stereo = stereo_.data();
    }
    if (rate == uint32_t(kOutputRate)) {
        out.insert(out.end(), stereo, stereo + frames * 2);
        return;
    }
    if (!resampler_ || rate != rate_) {
        int err = 0;
        resampler_.reset(speex_resampler_init(2, rate, kOutputRate, kQuality, &err));
        if (!resampler_) return;
        // Skips the filter's start-up delay, which would otherwise come out as leading silence. It
        // belongs right after creation, before any input.
        speex_resampler_skip_zeros(resampler_.get());
        rate_ = rate;
    }
    while (frames > 0) {
        spx_uint32_t in_len = spx_uint32_t(std::min<size_t>(frames, 1u << 16));
        // Room for the converted block plus a margin: 65536 frames at 48000 Hz give 60211 + 16.
        // Lengths are per channel, hence the doubling below.
        spx_uint32_t out_len = spx_uint32_t(uint64_t(in_len) * kOutputRate / rate + 16);
        const size_t old = out.size();
        out.resize(old + size_t(out_len) * 2);
        speex_resampler_process_interleaved_float(resampler_.get(), stereo, &in_len, out.data() + old, &out_len);
        // Both lengths now hold what was really consumed and written, so the unused room is cut
        // off and the loop goes on with the remaining input.
        out.resize(old + size_t(out_len) * 2);
        if (in_len == 0) break;  // nothing taken: never spin
        stereo += size_t(in_len) * 2;
        frames -= in_len;
    }
}

void DownmixToStereo(const float* const* planes, uint32_t channels, size_t frames, std::vector<float>& out) {
    const size_t old = out.size();
    out.resize(old + frames * 2);
    float* dst = out.data() + old;
    // Vorbis order: 1 mono; 2 L R; 3 L C R; 4 FL FR RL RR; 5+ L C R ...
    const bool centre = channels == 3 || channels >= 5;
    const float* left = planes[0];
    const float* right = channels == 1 ? planes[0] : centre ? planes[2] : planes[1];
    const float* mid = centre ? planes[1] : nullptr;
    // Keeps the sum within full scale: with side and centre both at 1.0, (1 + 0.7071) * 0.5858 is
    // 1.0 again.
    const float scale = mid ? 1.0f / (1.0f + kCentreLevel) : 1.0f;
    for (size_t i = 0; i < frames; ++i) {
        const float c = mid ? kCentreLevel * mid[i] : 0.0f;
        dst[2 * i] = (left[i] + c) * scale;
        dst[2 * i + 1] = (right[i] + c) * scale;
    }
}

}  // namespace kw
