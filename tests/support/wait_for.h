// Waiting for a condition with a deadline, for tests that have no main loop
// to run meanwhile (with one, use FormFixture::PumpUntil).
#pragma once

#include <chrono>
#include <thread>

namespace kwtest {

// Polls `condition` every few milliseconds until it holds or `limit` is
// over; returns its last answer.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kwtest
