// Output to ALSA's "default" PCM (libasound), for systems without a sound
// server. One writer thread mixes a period at a time and hands it to the
// device outside every lock. The PCM is non-blocking, so each wait for room
// in the device buffer lasts at most a period and the stop flag is seen in
// time. Under-runs and suspends are recovered; any other error is the loss
// of the device and is reported to the engine, which replaces this output.
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "output/output.h"
#include "base/pcm_format.h"
#include "base/thread_name.h"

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

// A missing device is an expected outcome here, not something for stderr.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

std::chrono::microseconds FramesToTime(size_t frames) {
    return std::chrono::microseconds(frames * 1'000'000 / kOutputRate);
}

// Some PCMs (ALSA's null plugin, for one) take data as fast as it comes.
// Never run further ahead of the wall clock than one device buffer; a device
// that makes us wait sets the pace itself and restarts this clock.
class WallClockPacer {
public:
    explicit WallClockPacer(size_t lead_frames) : lead_frames_(lead_frames) {}
    void Restart() {
        since_ = Clock::now();
        frames_ = 0;
    }
    // Sleeps at most about one period per call.
    void Wrote(size_t frames) {
        frames_ += frames;
        if (frames_ > lead_frames_) std::this_thread::sleep_until(since_ + FramesToTime(frames_ - lead_frames_));
    }

private:
    size_t lead_frames_;
    Clock::time_point since_ = Clock::now();
    size_t frames_ = 0;
};

class AlsaOutput final : public Output {
public:
    AlsaOutput(BlockSource& mixer, OnDeviceLost on_lost) : mixer_(mixer), on_lost_(std::move(on_lost)) {}
    ~AlsaOutput() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    bool Open();
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }

    void Wake() override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        wake_.notify_one();
    }

private:
    bool Configure();
    void Run();
    bool WaitForWake();
    bool Write(const float* block, WallClockPacer& pacer);
    const void* Converted(const float* block);

    BlockSource& mixer_;
    OnDeviceLost on_lost_;
    PcmPtr pcm_;
    snd_pcm_format_t format_ = SND_PCM_FORMAT_FLOAT_LE;
    snd_pcm_uframes_t period_frames_ = 0;
    snd_pcm_uframes_t buffer_frames_ = 0;
    std::vector<int16_t> converted_;  // for devices without float samples; writer thread
    std::mutex mutex_;                // guards stop_ and woken_ for the idle wait
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    bool woken_ = false;
    std::thread thread_;
};

bool AlsaOutput::Open() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    pcm_.reset(pcm);
    return Configure();
}

bool AlsaOutput::Configure() {
    snd_pcm_t* pcm = pcm_.get();
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) < 0) {
        format_ = SND_PCM_FORMAT_S16_LE;
        if (snd_pcm_hw_params_set_format(pcm, hw, format_) < 0) return false;
    }
    if (snd_pcm_hw_params_set_channels(pcm, hw, kOutputChannels) < 0) return false;
    if (snd_pcm_hw_params_set_rate(pcm, hw, kOutputRate, 0) < 0) return false;
    unsigned buffer_us = kBufferUs, period_us = kPeriodUs;
    if (snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr) < 0) return false;
    if (snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr) < 0) return false;
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    snd_pcm_hw_params_get_period_size(hw, &period_frames_, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames_);
    if (period_frames_ == 0 || buffer_frames_ < period_frames_) return false;

    // Start as soon as one period is in; wake the writer whenever a period is free.
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
    snd_pcm_sw_params_set_start_threshold(pcm, sw, period_frames_);
    snd_pcm_sw_params_set_avail_min(pcm, sw, period_frames_);
    if (snd_pcm_sw_params(pcm, sw) < 0) return false;
    if (format_ == SND_PCM_FORMAT_S16_LE) converted_.resize(period_frames_ * kOutputChannels);
    return true;
}

// Writer thread. Starts clocking at once, since it may take over while
// channels play. Once nothing has played for a whole buffer, only silence is
// left in the device: it is stopped and the thread sleeps until Wake().
void AlsaOutput::Run() {
    NameThisThread("output");
    std::vector<float> block(period_frames_ * kOutputChannels);
    WallClockPacer pacer(buffer_frames_);
    snd_pcm_uframes_t idle_frames = 0;
    while (!stop_) {
        if (idle_frames >= buffer_frames_) {
            snd_pcm_drop(pcm_.get());
            if (!WaitForWake()) break;
            snd_pcm_prepare(pcm_.get());
            idle_frames = 0;
            pacer.Restart();
        }
        bool playing = mixer_.Mix(block.data(), period_frames_);
        idle_frames = playing ? 0 : idle_frames + period_frames_;
        if (!Write(block.data(), pacer)) {
            on_lost_();
            return;
        }
        pacer.Wrote(period_frames_);
    }
}

// False when the output is being destroyed.
bool AlsaOutput::WaitForWake() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stop_ || woken_; });
    woken_ = false;
    return !stop_;
}

// Writer thread, no lock held. False when the device is gone.
bool AlsaOutput::Write(const float* block, WallClockPacer& pacer) {
    snd_pcm_t* pcm = pcm_.get();
    const auto* data = static_cast<const uint8_t*>(Converted(block));
    const size_t frame_bytes = size_t(snd_pcm_frames_to_bytes(pcm, 1));
    snd_pcm_uframes_t left = period_frames_;
    Clock::time_point stalled_since = Clock::now();
    while (left > 0 && !stop_) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, left);
        if (n == -EAGAIN) {
            pacer.Restart();  // the device keeps the pace
            if (Clock::now() - stalled_since > kStallLimit) return false;
            n = snd_pcm_wait(pcm, int(kPeriodUs / 1000));  // at most a period
            if (n >= 0) continue;
        }
        if (n < 0) {
            // Under-run (-EPIPE), suspend (-ESTRPIPE) and signals recover; the rest is a lost device.
            if (snd_pcm_recover(pcm, int(n), 1) < 0) return false;
            continue;
        }
        data += size_t(n) * frame_bytes;
        left -= snd_pcm_uframes_t(n);
        stalled_since = Clock::now();
    }
    return true;
}

const void* AlsaOutput::Converted(const float* block) {
    if (converted_.empty()) return block;
    for (size_t i = 0; i < converted_.size(); ++i) converted_[i] = int16_t(block[i] * 32767.0f);  // mixer clamps
    return converted_.data();
}

}  // namespace

std::unique_ptr<Output> StartAlsaOutput(BlockSource& mixer, OnDeviceLost on_lost) {
    auto output = std::make_unique<AlsaOutput>(mixer, std::move(on_lost));
    if (!output->Open()) return nullptr;
    output->Start();
    return output;
}

}  // namespace kw
