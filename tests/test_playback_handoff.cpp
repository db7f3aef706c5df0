// The synchronous hand-off of worker results to the GUI thread.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "uthreads.h"

namespace {

using namespace std::chrono_literals;

// Iterates the default main context until `done` or the deadline.
template <typename Cond>
bool IterateUntil(Cond done, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(PlaybackHandOff, HandlerRunsOnGuiThreadBeforeWorkerContinues) {
    const auto guiThread = std::this_thread::get_id();
    std::atomic<bool> handlerRan{false};
    std::thread::id handlerThread;
    auto worker = std::async(std::launch::async, [&] {
        const bool handed = RunOnGuiThreadAndWait([&] {
            handlerThread = std::this_thread::get_id();
            handlerRan = true;
        });
        // The worker only continues once the handler has finished.
        return handed && handlerRan.load();
    });
    ASSERT_TRUE(IterateUntil([&] { return worker.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_TRUE(worker.get());
    EXPECT_EQ(handlerThread, guiThread);
}

TEST(PlaybackHandOff, ShutdownReleasesWaitingWorkerAndDropsItsHandler) {
    std::atomic<bool> handlerRan{false};
    const THandOffTicket ticket = TakeHandOffTicket();
    auto worker = std::async(std::launch::async, [&] {
        return RunOnGuiThreadAndWait(ticket, [&] { handlerRan = true; });
    });
    // The worker waits: nobody runs the main loop.
    EXPECT_EQ(worker.wait_for(100ms), std::future_status::timeout);
    AnnounceGuiShutdown();
    ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    // The queued handler must not run when a main loop runs again later.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(handlerRan);
}

TEST(PlaybackHandOff, TicketOfAnEarlierWindowIsRefusedAtOnce) {
    const THandOffTicket old = TakeHandOffTicket();
    AnnounceGuiShutdown();
    bool handlerRan = false;
    auto worker = std::async(std::launch::async, [&] {
        return RunOnGuiThreadAndWait(old, [&] { handlerRan = true; });
    });
    ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(handlerRan);
}

}  // namespace
