// A guard for a call that must not block: unless Done() comes in time, a
// rescue runs on another thread (and again every 100 ms until Done()) to
// free the blocked call, so the test fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kwtest {

class Rescue {
public:
    Rescue(std::chrono::milliseconds limit, std::function<void()> rescue)
        : thread_([this, limit, rescue = std::move(rescue)] {
              std::unique_lock guard(lock_);
              if (changed_.wait_for(guard, limit, [this] { return done_; })) return;
              needed_ = true;
              do rescue();
              while (!changed_.wait_for(guard, std::chrono::milliseconds(100), [this] { return done_; }));
          }) {}
    ~Rescue() { Done(); }
    Rescue(const Rescue&) = delete;
    Rescue& operator=(const Rescue&) = delete;

    // Ends the guard; true when the call returned without a rescue.
    bool Done() {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        return !needed_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    bool needed_ = false;
    std::thread thread_;  // last: starts once the fields above exist
};

}  // namespace kwtest
