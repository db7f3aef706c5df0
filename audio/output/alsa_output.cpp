// Output to ALSA's "default" PCM (libasound), for systems without a sound
// server. One writer thread mixes a period at a time and hands it to the
// device outside every lock. The PCM is non-blocking, so each wait for room
// in the device buffer lasts at most a period and the stop flag is seen in
// time. Under-runs and suspends are recovered; any other error is the loss
// of the device and is reported to the engine, which replaces this output.
//
// Some PCMs block inside libasound even so: the file plugin opens and writes
// its file (a FIFO nobody reads, say) with blocking calls. So every call into
// libasound runs on a helper thread that owns the PCM, and the writer waits
// for it at most a couple of seconds. A helper stuck in such a call is left
// behind, never joined; it closes the PCM if the call ever returns.
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "output/output.h"
#include "base/log.h"
#include "base/pcm_format.h"
#include "base/thread_name.h"

namespace kw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kPeriodUs = 20'000;                 // like the null clock
constexpr unsigned kBufferUs = 150'000;                // like the PulseAudio target latency
constexpr auto kStallLimit = std::chrono::seconds(2);  // no room for this long: the device is gone
constexpr auto kCallLimit = std::chrono::seconds(2);   // a libasound call that takes longer hangs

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

// Runs calls into libasound one at a time on a thread of its own, which owns
// the PCM. The caller waits for each at most a given time; after a call that
// did not return in time the helper counts as hung and takes no more calls.
class PcmCaller {
public:
    using Call = std::function<bool(PcmPtr&)>;

    PcmCaller() : shared_(std::make_shared<Shared>()) {
        std::thread([shared = shared_] { Serve(*shared); }).detach();
    }
    ~PcmCaller() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->quit = true;
        }
        shared_->wake.notify_all();
    }
    // While a helper hangs, the device is not tried again: retries would only
    // leave more threads behind and stall the clock for kCallLimit each time.
    static bool AnyHung() { return hung_helpers_ > 0; }

    PcmCaller(const PcmCaller&) = delete;
    PcmCaller& operator=(const PcmCaller&) = delete;

    // The call's result; false also when it did not return within `limit` or
    // `cancel` was set meanwhile: the helper then counts as hung.
    bool Run(Call call, Clock::duration limit, const std::atomic<bool>& cancel) {
        std::unique_lock lock(shared_->mutex);
        if (shared_->hung) return false;
        shared_->call = std::move(call);
        shared_->done = false;
        shared_->wake.notify_all();
        const auto deadline = Clock::now() + limit;
        while (!shared_->done) {
            if (cancel) {
                shared_->hung = true;  // stopping: the call sees the stop flag and returns soon
                return false;
            }
            if (Clock::now() >= deadline) {
                shared_->hung = true;
                shared_->counted = true;
                ++hung_helpers_;
                return false;
            }
            shared_->wake.wait_for(lock, std::chrono::microseconds(kPeriodUs));
        }
        return shared_->result;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        Call call;  // pending
        bool done = false, result = false, hung = false, quit = false;
        bool counted = false;  // in hung_helpers_
        PcmPtr pcm;  // helper thread only
    };

    // Helper thread; the PCM is closed when the last call returns and the caller is gone.
    static void Serve(Shared& shared) {
        NameThisThread("alsa-call");
        std::unique_lock lock(shared.mutex);
        for (;;) {
            shared.wake.wait(lock, [&] { return shared.quit || shared.hung || shared.call; });
            if (!shared.call || shared.hung) break;
            Call call = std::move(shared.call);
            shared.call = nullptr;
            lock.unlock();
            bool result = false;
            try {
                result = call(shared.pcm);
            } catch (...) {
                result = false;  // an allocation in the call; the device counts as failed
            }
            lock.lock();
            if (shared.counted) {
                shared.counted = false;
                --hung_helpers_;
            }
            shared.result = result;
            shared.done = true;
            shared.wake.notify_all();
        }
        PcmPtr pcm = std::move(shared.pcm);
        lock.unlock();
    }

    static inline std::atomic<int> hung_helpers_{0};
    std::shared_ptr<Shared> shared_;
};

struct PcmParams {
    snd_pcm_format_t format = SND_PCM_FORMAT_FLOAT_LE;
    snd_pcm_uframes_t period_frames = 0;
    snd_pcm_uframes_t buffer_frames = 0;
};

// Helper thread.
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

// Helper thread: writes one period of `frames` frames. False when the device
// is gone or took nothing for kStallLimit; `waited` when it made us wait.
bool WritePeriod(snd_pcm_t* pcm, const uint8_t* data, snd_pcm_uframes_t frames, const std::atomic<bool>& stop,
                 std::atomic<bool>& waited) {
    const size_t frame_bytes = size_t(snd_pcm_frames_to_bytes(pcm, 1));
    Clock::time_point stalled_since = Clock::now();
    while (frames > 0 && !stop) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, frames);
        if (n == -EAGAIN) {
            waited = true;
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
        frames -= snd_pcm_uframes_t(n);
        stalled_since = Clock::now();
    }
    return true;
}

class AlsaOutput final : public Output {
public:
    AlsaOutput(BlockSource& mixer, OnDeviceLost on_lost) : mixer_(mixer), on_lost_(std::move(on_lost)) {}
    ~AlsaOutput() override {
        {
            std::lock_guard lock(mutex_);
            *stop_ = true;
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
    void Run();
    bool WaitForWake();
    bool Write(const float* block, WallClockPacer& pacer);
    bool Call(void (*action)(snd_pcm_t*));
    std::vector<uint8_t> Converted(const float* block) const;

    BlockSource& mixer_;
    OnDeviceLost on_lost_;
    PcmCaller caller_;
    PcmParams params_;
    // Shared with calls on the helper, which may outlive this object.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;  // guards stop_ and woken_ for the idle wait
    std::condition_variable wake_;
    bool woken_ = false;
    std::thread thread_;
};

// Opening may block for ever (a FIFO without reader): given up after kCallLimit.
bool AlsaOutput::Open() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
    auto params = std::make_shared<PcmParams>();
    bool opened = caller_.Run(
        [params](PcmPtr& pcm) {
            snd_pcm_t* opened_pcm = nullptr;
            if (snd_pcm_open(&opened_pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
            pcm.reset(opened_pcm);
            return ConfigurePcm(opened_pcm, *params);
        },
        kCallLimit, *stop_);
    if (!opened) KW_LOG("output", "ALSA's default device does not open");
    if (!opened) return false;
    params_ = *params;
    return true;
}

// Writer thread. Starts clocking at once, since it may take over while
// channels play. Once nothing has played for a whole buffer, only silence is
// left in the device: it is stopped and the thread sleeps until Wake().
void AlsaOutput::Run() {
    NameThisThread("output");
    std::vector<float> block(params_.period_frames * kOutputChannels);
    WallClockPacer pacer(params_.buffer_frames);
    snd_pcm_uframes_t idle_frames = 0;
    while (!*stop_) {
        if (idle_frames >= params_.buffer_frames) {
            if (!Call([](snd_pcm_t* pcm) { snd_pcm_drop(pcm); })) break;
            if (!WaitForWake()) break;
            if (!Call([](snd_pcm_t* pcm) { snd_pcm_prepare(pcm); })) break;
            idle_frames = 0;
            pacer.Restart();
        }
        bool playing = mixer_.Mix(block.data(), params_.period_frames);
        idle_frames = playing ? 0 : idle_frames + params_.period_frames;
        if (!Write(block.data(), pacer)) break;
        pacer.Wrote(params_.period_frames);
    }
    if (!*stop_) KW_LOG("output", "the ALSA device is lost or took nothing for too long");
    if (!*stop_) on_lost_();
}

// False when the output is being destroyed.
bool AlsaOutput::WaitForWake() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return *stop_ || woken_; });
    woken_ = false;
    return !*stop_;
}

// Writer thread; false when the device hangs.
bool AlsaOutput::Call(void (*action)(snd_pcm_t*)) {
    return caller_.Run(
        [action](PcmPtr& pcm) {
            action(pcm.get());
            return true;
        },
        kCallLimit, *stop_);
}

// Writer thread, no lock held. False when the device is gone or hangs.
bool AlsaOutput::Write(const float* block, WallClockPacer& pacer) {
    auto waited = std::make_shared<std::atomic<bool>>(false);
    bool written = caller_.Run(
        [data = Converted(block), frames = params_.period_frames, stop = stop_, waited](PcmPtr& pcm) {
            return WritePeriod(pcm.get(), data.data(), frames, *stop, *waited);
        },
        kStallLimit + kCallLimit / 4, *stop_);
    if (*waited) pacer.Restart();  // the device keeps the pace
    return written;
}

// A copy the helper owns, in the device's sample format (the mixer clamps).
std::vector<uint8_t> AlsaOutput::Converted(const float* block) const {
    const size_t samples = params_.period_frames * kOutputChannels;
    std::vector<uint8_t> bytes;
    if (params_.format == SND_PCM_FORMAT_FLOAT_LE) {
        const auto* raw = reinterpret_cast<const uint8_t*>(block);
        bytes.assign(raw, raw + samples * sizeof(float));
        return bytes;
    }
    bytes.resize(samples * sizeof(int16_t));
    for (size_t i = 0; i < samples; ++i) {
        const auto sample = int16_t(block[i] * 32767.0f);
        std::memcpy(bytes.data() + i * sizeof(int16_t), &sample, sizeof(sample));
    }
    return bytes;
}

}  // namespace

std::unique_ptr<Output> StartAlsaOutput(BlockSource& mixer, OnDeviceLost on_lost) {
    if (PcmCaller::AnyHung()) return nullptr;
    auto output = std::make_unique<AlsaOutput>(mixer, std::move(on_lost));
    if (!output->Open()) return nullptr;
    output->Start();
    return output;
}

}  // namespace kw
