// Output to ALSA's "default" PCM (libasound), for systems without a sound
// server: a push device of the shared runner. The PCM is non-blocking, so
// each wait for room in the device buffer lasts at most a period and the
// stop flag is seen in time. Under-runs and suspends are recovered; any other
// error is the loss of the device. Some PCMs block inside libasound even so
// (the file plugin on a FIFO nobody reads), so the device asks the runner
// for a deadline on every call.
#include <alsa/asoundlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "output/output.h"
#include "output/push_output.h"
#include "base/log.h"
#include "base/pcm_format.h"

namespace kw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kPeriodUs = 20'000;                 // like the null clock
constexpr unsigned kBufferUs = 150'000;                // like the PulseAudio target latency
constexpr auto kStallLimit = std::chrono::seconds(2);  // no room for this long: the device is gone

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

// A missing device is an expected outcome here: ALSA's own words go to the log only.
void QuietAlsaErrors(const char*, int, const char*, int error, const char* format, ...) {
    if (!kwlog::Enabled("output")) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    KW_LOG("output", "ALSA: %s%s%s", text, error ? ": " : "", error ? snd_strerror(error) : "");
}

struct PcmParams {
    snd_pcm_format_t format = SND_PCM_FORMAT_FLOAT_LE;
    snd_pcm_uframes_t period_frames = 0;
    snd_pcm_uframes_t buffer_frames = 0;
};

bool ConfigurePcm(snd_pcm_t* pcm, PcmParams& params) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) < 0) {
        params.format = SND_PCM_FORMAT_S16_LE;
        if (snd_pcm_hw_params_set_format(pcm, hw, params.format) < 0) return false;
    }
    if (snd_pcm_hw_params_set_channels(pcm, hw, kOutputChannels) < 0) return false;
    if (snd_pcm_hw_params_set_rate(pcm, hw, kOutputRate, 0) < 0) return false;
    unsigned buffer_us = kBufferUs, period_us = kPeriodUs;
    if (snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr) < 0) return false;
    if (snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr) < 0) return false;
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    snd_pcm_hw_params_get_period_size(hw, &params.period_frames, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &params.buffer_frames);
    if (params.period_frames == 0 || params.buffer_frames < params.period_frames) return false;

    // Start as soon as one period is in; wake the writer whenever a period is free.
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
    snd_pcm_sw_params_set_start_threshold(pcm, sw, params.period_frames);
    snd_pcm_sw_params_set_avail_min(pcm, sw, params.period_frames);
    return snd_pcm_sw_params(pcm, sw) >= 0;
}

class AlsaDevice final : public PushDevice {
public:
    bool Open() override {
        static std::once_flag quiet;
        std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
        snd_pcm_t* opened = nullptr;
        int error = snd_pcm_open(&opened, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (error < 0) KW_LOG("output", "ALSA's default device does not open: %s", snd_strerror(error));
        if (error < 0) return false;
        pcm_.reset(opened);
        return ConfigurePcm(opened, params_);
    }
    size_t BlockFrames() const override { return params_.period_frames; }
    size_t BufferFrames() const override { return params_.buffer_frames; }
    bool Write(const float* block, size_t frames, const std::atomic<bool>& stop, bool& waited) override;
    size_t Delay() override {
        snd_pcm_sframes_t delay = 0;
        return snd_pcm_delay(pcm_.get(), &delay) == 0 && delay > 0 ? size_t(delay) : 0;
    }
    bool Halt() override {
        snd_pcm_drop(pcm_.get());
        return true;
    }
    bool Resume() override {
        snd_pcm_prepare(pcm_.get());
        return true;
    }
    bool NeedsDeadline() const override { return true; }

private:
    const uint8_t* Converted(const float* block, size_t frames);

    PcmPtr pcm_;
    PcmParams params_;
    std::vector<int16_t> s16_;
};

// The block in the device's sample format (the mixer clamps).
const uint8_t* AlsaDevice::Converted(const float* block, size_t frames) {
    if (params_.format == SND_PCM_FORMAT_FLOAT_LE) return reinterpret_cast<const uint8_t*>(block);
    s16_.resize(frames * kOutputChannels);
    for (size_t i = 0; i < s16_.size(); ++i) s16_[i] = int16_t(block[i] * 32767.0f);
    return reinterpret_cast<const uint8_t*>(s16_.data());
}

// False when the device is gone or took nothing for kStallLimit.
bool AlsaDevice::Write(const float* block, size_t frames, const std::atomic<bool>& stop, bool& waited) {
    snd_pcm_t* pcm = pcm_.get();
    const uint8_t* data = Converted(block, frames);
    const size_t frame_bytes = size_t(snd_pcm_frames_to_bytes(pcm, 1));
    Clock::time_point stalled_since = Clock::now();
    waited = false;
    while (frames > 0 && !stop) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, frames);
        if (n == -EAGAIN) {
            waited = true;
            if (Clock::now() - stalled_since > kStallLimit) KW_LOG("output", "the ALSA device takes nothing");
            if (Clock::now() - stalled_since > kStallLimit) return false;
            n = snd_pcm_wait(pcm, int(kPeriodUs / 1000));  // at most a period
            if (n >= 0) continue;
        }
        if (n < 0) {
            // Under-run (-EPIPE), suspend (-ESTRPIPE) and signals recover; the rest is a lost device.
            KW_LOG("output", "ALSA write: %s", snd_strerror(int(n)));
            if (snd_pcm_recover(pcm, int(n), 1) < 0) return false;
            continue;
        }
        data += size_t(n) * frame_bytes;
        frames -= size_t(n);
        stalled_since = Clock::now();
    }
    return true;
}

}  // namespace

std::unique_ptr<Output> StartAlsaOutput(BlockSource& mixer, OnDeviceLost on_lost) {
    // While a call into a device hangs, it is not tried again: retries would
    // only leave more threads behind and stall the clock for seconds each time.
    if (PushDeviceHangs()) return nullptr;
    return StartPushOutput(mixer, std::make_unique<AlsaDevice>(), std::move(on_lost));
}

}  // namespace kw
