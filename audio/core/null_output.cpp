/*
 * Stands in for a sound device by pulling blocks from the mixer at real-time pace and discarding
 * them. Its thread starts on construction, sleeps to absolute deadlines 20 ms apart, and is
 * stopped and joined on destruction, so the mixer must outlive it.
 */
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/mixer.h"
#include "core/output.h"
#include "core/pcm_format.h"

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
    explicit NullOutput(Mixer& mixer) : mixer_(mixer), thread_([this] { Run(); }) {}
    ~NullOutput() override {
        stop_ = true;
        // Waits for the current sleep and mix to finish, since the flag is read once per period.
        thread_.join();
    }

private:
    void Run() {
        std::vector<float> block(kPeriodFrames * 2);
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop_) {
            AddNs(next, kPeriodNs);
            // A signal can end the sleep early; as the deadline is absolute, repeating the call
            // does not lengthen the period.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
            }
            mixer_.Mix(block.data(), kPeriodFrames);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Shorter delays are made up: 100 ms late means about five blocks mixed without
            // sleeping.
            if (DiffNs(now, next) > kMaxLagNs) next = now;  // stalled machine: do not race to catch up
        }
    }

    Mixer& mixer_;
    std::atomic<bool> stop_{false};
    // Declared last so that mixer_ and stop_ are initialised before the thread uses them.
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Output> StartNullOutput(Mixer& mixer) { return std::make_unique<NullOutput>(mixer); }

}  // namespace kw
