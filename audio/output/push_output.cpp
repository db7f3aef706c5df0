#include "output/push_output.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/pcm_format.h"
#include "base/thread_name.h"

namespace kw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kCallLimit = std::chrono::seconds(2);   // a device call that takes longer hangs
constexpr auto kWriteLimit = std::chrono::milliseconds(2500);  // a write may wait out the device's own stall limit
constexpr auto kMaxLag = std::chrono::milliseconds(500);  // behind the clock by more: drop the backlog

std::atomic<int> g_hung_helpers{0};

Clock::duration FramesToTime(size_t frames) {
    return std::chrono::microseconds(uint64_t(frames) * 1'000'000 / kOutputRate);
}

// Some devices (the "no sound" clock, ALSA's null plugin) take data as fast
// as it comes. Never run further ahead of the wall clock than `lead_frames`;
// a device that makes us wait sets the pace itself and restarts this clock.
// After a stall of the machine the clock restarts instead of racing to catch up.
class WallClockPacer {
public:
    explicit WallClockPacer(size_t lead_frames) : lead_frames_(lead_frames) {}
    void Restart() {
        since_ = Clock::now();
        frames_ = 0;
    }
    // Sleeps at most about a block per call.
    void Wrote(size_t frames) {
        frames_ += frames;
        if (frames_ <= lead_frames_) return;
        const auto due = since_ + FramesToTime(frames_ - lead_frames_);
        const auto now = Clock::now();
        if (now - due > kMaxLag)
            Restart();
        else
            std::this_thread::sleep_until(due);
    }

private:
    size_t lead_frames_;
    Clock::time_point since_ = Clock::now();
    size_t frames_ = 0;
};

// Runs the calls into a device one at a time: directly, or for a device that
// asks for a deadline on a helper thread that owns it. The caller waits for
// each at most a given time; after a call that did not return in time (or
// was cancelled) the helper counts as hung and takes no more calls.
class DeviceCaller {
public:
    using Call = std::function<bool(PushDevice&)>;

    explicit DeviceCaller(std::unique_ptr<PushDevice> device) : shared_(std::make_shared<Shared>()) {
        if (!device->NeedsDeadline()) {
            inline_device_ = std::move(device);
            return;
        }
        shared_->device = std::move(device);
        std::thread([shared = shared_] { Serve(*shared); }).detach();
    }
    ~DeviceCaller() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->quit = true;
        }
        shared_->wake.notify_all();
    }
    DeviceCaller(const DeviceCaller&) = delete;
    DeviceCaller& operator=(const DeviceCaller&) = delete;

    // The device when calls run on this thread (no deadline), else nullptr.
    PushDevice* InlineDevice() const { return inline_device_.get(); }

    // The call's result; false also when it did not return within `limit` or
    // `cancel` was set meanwhile.
    bool Run(const Call& call, Clock::duration limit, const std::atomic<bool>& cancel) {
        if (inline_device_) return call(*inline_device_);
        std::unique_lock lock(shared_->mutex);
        if (shared_->hung) return false;
        shared_->call = call;
        shared_->done = false;
        shared_->wake.notify_all();
        const auto deadline = Clock::now() + limit;
        const auto poll = std::chrono::milliseconds(20);  // to see `cancel` in time
        while (!shared_->done) {
            if (cancel) {
                shared_->hung = true;  // stopping: the call sees the stop flag and returns soon
                return false;
            }
            if (Clock::now() >= deadline) {
                shared_->hung = true;
                shared_->counted = true;
                ++g_hung_helpers;
                return false;
            }
            shared_->wake.wait_for(lock, poll);
        }
        return shared_->result;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        Call call;  // pending
        bool done = false, result = false, hung = false, quit = false;
        bool counted = false;                 // in g_hung_helpers
        std::unique_ptr<PushDevice> device;  // helper thread only
    };

    // Helper thread; the device is destroyed when the last call returned and the caller is gone.
    static void Serve(Shared& shared) {
        NameThisThread("output-call");
        std::unique_lock lock(shared.mutex);
        for (;;) {
            shared.wake.wait(lock, [&] { return shared.quit || shared.hung || shared.call; });
            if (!shared.call || shared.hung) break;
            Call call = std::move(shared.call);
            shared.call = nullptr;
            lock.unlock();
            bool result = false;
            try {
                result = call(*shared.device);
            } catch (...) {
                result = false;  // an allocation in the call; the device counts as failed
            }
            lock.lock();
            if (shared.counted) {
                shared.counted = false;
                --g_hung_helpers;
            }
            shared.result = result;
            shared.done = true;
            shared.wake.notify_all();
        }
        std::unique_ptr<PushDevice> device = std::move(shared.device);
        lock.unlock();
    }

    std::unique_ptr<PushDevice> inline_device_;
    std::shared_ptr<Shared> shared_;
};

class PushOutput final : public Output {
public:
    PushOutput(BlockSource& mixer, std::unique_ptr<PushDevice> device, OnDeviceLost on_lost)
        : mixer_(mixer), on_lost_(std::move(on_lost)), caller_(std::move(device)) {}
    ~PushOutput() override {
        {
            std::lock_guard lock(mutex_);
            *stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    // Opening may block for ever (a FIFO without reader): given up after the deadline.
    bool Open() {
        auto sizes = std::make_shared<std::pair<size_t, size_t>>();
        const bool opened = caller_.Run(
            [sizes](PushDevice& device) {
                if (!device.Open()) return false;
                *sizes = {device.BlockFrames(), device.BufferFrames()};
                return sizes->first > 0 && sizes->second >= sizes->first;
            },
            kCallLimit, *stop_);
        if (!opened) return false;
        block_frames_ = sizes->first;
        buffer_frames_ = sizes->second;
        return true;
    }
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
    bool Write(const std::vector<float>& block);
    bool Call(bool (PushDevice::*action)()) {
        return caller_.Run([action](PushDevice& device) { return (device.*action)(); }, kCallLimit, *stop_);
    }

    BlockSource& mixer_;
    OnDeviceLost on_lost_;
    DeviceCaller caller_;
    size_t block_frames_ = 0, buffer_frames_ = 0;
    // Shared with calls on a helper, which may outlive this object.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<size_t>> delay_ = std::make_shared<std::atomic<size_t>>(0);
    std::mutex mutex_;  // guards stop_ and woken_ for the idle wait
    std::condition_variable wake_;
    bool woken_ = false;
    bool waited_ = false;  // the last write waited for the device; output thread
    std::thread thread_;
};

// Output thread. Starts clocking at once, since it may take over while
// channels play. Once nothing has played for a whole device buffer, only
// silence is left in it: the device is halted and the thread sleeps until Wake().
void PushOutput::Run() {
    NameThisThread("output");
    std::vector<float> block(block_frames_ * kOutputChannels);
    WallClockPacer pacer(buffer_frames_);
    size_t idle_frames = 0;
    while (!*stop_) {
        if (idle_frames >= buffer_frames_) {
            mixer_.ReportLatency(0);
            if (!Call(&PushDevice::Halt)) break;
            if (!WaitForWake()) break;
            if (!Call(&PushDevice::Resume)) break;
            idle_frames = 0;
            pacer.Restart();
        }
        const bool playing = mixer_.Mix(block.data(), block_frames_);
        idle_frames = playing ? 0 : idle_frames + block_frames_;
        if (!Write(block)) break;
        mixer_.ReportLatency(*delay_);
        if (waited_)
            pacer.Restart();  // the device keeps the pace
        else
            pacer.Wrote(block_frames_);
    }
    if (!*stop_) KW_LOG("output", "the sound device is lost or takes nothing");
    if (!*stop_ && on_lost_) on_lost_();
}

// False when the output is being destroyed.
bool PushOutput::WaitForWake() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return *stop_ || woken_; });
    woken_ = false;
    return !*stop_;
}

// Output thread, no lock held. False when the device is gone or hangs. A
// device without a deadline is written directly, with nothing allocated per
// block; a helper gets a copy of its own, as it may outlive this output.
bool PushOutput::Write(const std::vector<float>& block) {
    if (PushDevice* device = caller_.InlineDevice()) {
        bool made_wait = false;
        const bool ok = device->Write(block.data(), block_frames_, *stop_, made_wait);
        if (ok) *delay_ = device->Delay();
        waited_ = made_wait;
        return ok;
    }
    auto waited = std::make_shared<std::atomic<bool>>(false);
    const bool written = caller_.Run(
        [stop = stop_, delay = delay_, waited, copy = block, frames = block_frames_](PushDevice& device) {
            bool made_wait = false;
            const bool ok = device.Write(copy.data(), frames, *stop, made_wait);
            *waited = made_wait;
            if (ok) *delay = device.Delay();
            return ok;
        },
        kWriteLimit, *stop_);
    waited_ = *waited;
    return written;
}

}  // namespace

std::unique_ptr<Output> StartPushOutput(BlockSource& mixer, std::unique_ptr<PushDevice> device, OnDeviceLost on_lost) {
    auto output = std::make_unique<PushOutput>(mixer, std::move(device), std::move(on_lost));
    if (!output->Open()) return nullptr;
    output->Start();
    return output;
}

bool PushDeviceHangs() { return g_hung_helpers > 0; }

}  // namespace kw
