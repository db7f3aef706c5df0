#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "output/output.h"
#include "base/pcm_format.h"
#include "base/thread_name.h"

namespace kw {

namespace {

constexpr long kPeriodNs = 20'000'000;                   // 20 ms
constexpr size_t kPeriodFrames = kOutputRate / 50;       // 882 frames
constexpr long kMaxLagNs = 500'000'000;                  // beyond this, drop the backlog

void AddNs(timespec& t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1'000'000'000) {
        t.tv_nsec -= 1'000'000'000;
        ++t.tv_sec;
    }
}

long DiffNs(const timespec& a, const timespec& b) {
    return (a.tv_sec - b.tv_sec) * 1'000'000'000L + (a.tv_nsec - b.tv_nsec);
}

class NullOutput final : public Output {
public:
    explicit NullOutput(BlockSource& mixer) : mixer_(mixer), thread_([this] { Run(); }) {}
    ~NullOutput() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void Wake() override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        wake_.notify_one();
    }

private:
    // Starts clocking at once: when it takes over from a lost server,
    // channels may be playing already. Idles while nothing plays.
    void Run() {
        NameThisThread("output");
        std::vector<float> block(kPeriodFrames * 2);
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        bool playing = true;
        while (!stop_) {
            if (!playing) {
                if (!WaitForWake()) break;
                clock_gettime(CLOCK_MONOTONIC, &next);
            }
            AddNs(next, kPeriodNs);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
            }
            playing = mixer_.Mix(block.data(), kPeriodFrames);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (DiffNs(now, next) > kMaxLagNs) next = now;  // stalled machine: do not race to catch up
        }
    }

    // False when the output is being destroyed.
    bool WaitForWake() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || woken_; });
        woken_ = false;
        return !stop_;
    }

    BlockSource& mixer_;
    std::mutex mutex_;  // guards stop_ and woken_ for the idle wait
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    bool woken_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Output> StartNullOutput(BlockSource& mixer) { return std::make_unique<NullOutput>(mixer); }

}  // namespace kw
