// The default device: back-ends tried in order, the first that starts plays.
// When it loses its device, the "no sound" clock takes over at once, so
// channels keep their state and go on advancing, ending and feeding taps (a
// recording goes on); the table is tried again every few seconds, and sound
// comes back when a device does.
//
// Threads: Wake() from API threads; losses are reported on the back-ends' own
// threads; the "output-watch" thread swaps outputs and retries the table.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "output/output.h"
#include "base/log.h"
#include "base/thread_name.h"

namespace kw {

namespace {

using BackendStart = std::unique_ptr<Output> (*)(BlockSource&, OnDeviceLost);

// In order of preference. PulseAudio also serves PipeWire.
constexpr BackendStart kBackends[] = {StartPulseOutput, StartAlsaOutput};

constexpr auto kRetryInterval = std::chrono::seconds(3);

class DeviceOutput final : public Output {
public:
    DeviceOutput(BlockSource& mixer, std::atomic<bool>& on_clock) : mixer_(mixer), on_clock_(on_clock) {}
    ~DeviceOutput() override;
    // False when no back-end starts.
    bool Start();
    void Wake() override;
    void HearAtOnce(const std::function<void()>& change) override;

private:
    std::unique_ptr<Output> OpenFirstBackend();
    void OnLost(uint64_t generation);
    void Install(std::unique_ptr<Output> output);
    void Watch();
    // Watch thread, `lock` on watch_mutex_ held; false when stopping.
    bool RetryUntilADeviceStarts(std::unique_lock<std::mutex>& lock);

    BlockSource& mixer_;
    std::atomic<bool>& on_clock_;

    // Guards current_ only; never held while an output starts or is destroyed.
    std::mutex current_mutex_;
    std::unique_ptr<Output> current_;

    // Guards what the watch thread waits for. Loss reports take only this
    // lock, so a back-end may report while holding its own locks.
    std::mutex watch_mutex_;
    std::condition_variable watch_wake_;
    uint64_t generation_ = 0;  // of the newest back-end; older ones' reports are stale
    bool lost_ = false;
    bool stop_ = false;
    std::thread watch_;
};

DeviceOutput::~DeviceOutput() {
    {
        std::lock_guard lock(watch_mutex_);
        stop_ = true;
    }
    watch_wake_.notify_one();
    if (watch_.joinable()) watch_.join();
    current_.reset();
}

bool DeviceOutput::Start() {
    current_ = OpenFirstBackend();
    if (!current_) return false;
    watch_ = std::thread([this] { Watch(); });
    return true;
}

void DeviceOutput::Wake() {
    std::lock_guard lock(current_mutex_);
    if (current_) current_->Wake();
}

void DeviceOutput::HearAtOnce(const std::function<void()>& change) {
    std::lock_guard lock(current_mutex_);
    if (current_)
        current_->HearAtOnce(change);
    else
        change();
}

std::unique_ptr<Output> DeviceOutput::OpenFirstBackend() {
    uint64_t generation;
    {
        std::lock_guard lock(watch_mutex_);
        generation = ++generation_;
    }
    for (BackendStart start : kBackends)
        if (auto output = start(mixer_, [this, generation] { OnLost(generation); })) return output;
    KW_LOG("output", "no sound device starts");
    return nullptr;
}

// A back-end's thread: only flags the loss.
void DeviceOutput::OnLost(uint64_t generation) {
    {
        std::lock_guard lock(watch_mutex_);
        if (generation != generation_) return;
        lost_ = true;
    }
    watch_wake_.notify_one();
}

// Watch thread. The replaced output is destroyed outside the lock (that joins
// its thread); the new one is woken, as channels may be playing.
void DeviceOutput::Install(std::unique_ptr<Output> output) {
    {
        std::lock_guard lock(current_mutex_);
        std::swap(current_, output);
    }
    output.reset();
    Wake();
}

void DeviceOutput::Watch() {
    NameThisThread("output-watch");
    std::unique_lock lock(watch_mutex_);
    for (;;) {
        watch_wake_.wait(lock, [this] { return stop_ || lost_; });
        if (stop_) return;
        lost_ = false;
        lock.unlock();
        KW_LOG("output", "the sound device is lost: playing on without sound, trying again every %d s",
               int(kRetryInterval.count()));
        Install(StartNullOutput(mixer_));
        on_clock_ = true;
        lock.lock();
        if (!RetryUntilADeviceStarts(lock)) return;
    }
}

bool DeviceOutput::RetryUntilADeviceStarts(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (watch_wake_.wait_for(lock, kRetryInterval, [this] { return stop_; })) return false;
        lock.unlock();
        std::unique_ptr<Output> output = OpenFirstBackend();  // may take a few seconds
        const bool started = output != nullptr;
        if (started) {
            KW_LOG("output", "a sound device is back");
            Install(std::move(output));
            on_clock_ = false;
        }
        lock.lock();
        if (started) return true;
    }
}

}  // namespace

std::unique_ptr<Output> StartDeviceOutput(BlockSource& mixer, std::atomic<bool>& on_clock) {
    on_clock = false;
    auto output = std::make_unique<DeviceOutput>(mixer, on_clock);
    if (!output->Start()) return nullptr;
    return output;
}

}  // namespace kw
