// The synchronous hand-off of worker results to the GUI thread.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "uthreads.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;

// A detached worker doing one hand-off; a hanging worker cannot block the test.
struct TWorker {
    std::atomic<int> Result{-1};  // -1 still waiting, 0 refused, 1 handed over
    std::atomic<bool> HandlerRan{false};
    std::atomic<bool> HandlerDoneBeforeReturn{false};
    std::thread::id HandlerThread;
};
using PWorker = std::shared_ptr<TWorker>;

PWorker StartWorker(const THandOffTicket& ticket) {
    auto worker = std::make_shared<TWorker>();
    std::thread([worker, ticket] {
        const bool handed = RunOnGuiThreadAndWait(ticket, [worker] {
            worker->HandlerThread = std::this_thread::get_id();
            worker->HandlerRan = true;
        });
        worker->HandlerDoneBeforeReturn = worker->HandlerRan.load();
        worker->Result = handed ? 1 : 0;
    }).detach();
    return worker;
}

// Iterates the default main context (when `iterate`) until done() or the deadline.
bool WaitFor(const std::function<bool()>& done, bool iterate, std::chrono::milliseconds timeout = 5000ms) {
    return kwtest::WaitFor([&] {
        if (iterate) g_main_context_iteration(nullptr, FALSE);
        return done();
    }, timeout);
}

void IterateAWhile() {
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(PlaybackHandOff, HandlerRunsOnGuiThreadBeforeWorkerContinues) {
    TWorkers workers;
    const PWorker worker = StartWorker(workers.Ticket());
    ASSERT_TRUE(WaitFor([&] { return worker->Result != -1; }, true));
    EXPECT_EQ(worker->Result, 1);
    EXPECT_TRUE(worker->HandlerDoneBeforeReturn);
    EXPECT_EQ(worker->HandlerThread, std::this_thread::get_id());
}

TEST(PlaybackHandOff, ShutdownReleasesWaitingWorkerAndDropsItsHandler) {
    TWorkers workers;
    const PWorker worker = StartWorker(workers.Ticket());
    // Nobody runs the main loop: the worker keeps waiting.
    EXPECT_FALSE(WaitFor([&] { return worker->Result != -1; }, false, 100ms));
    workers.AnnounceShutdown();
    ASSERT_TRUE(WaitFor([&] { return worker->Result != -1; }, false));
    EXPECT_EQ(worker->Result, 0);
    // The queued handler must not run when a main loop runs again later.
    IterateAWhile();
    EXPECT_FALSE(worker->HandlerRan);
}

TEST(PlaybackHandOff, TicketOfAnEarlierWindowIsRefusedAtOnce) {
    TWorkers workers;
    const THandOffTicket old = workers.Ticket();
    workers.AnnounceShutdown();
    const PWorker worker = StartWorker(old);
    ASSERT_TRUE(WaitFor([&] { return worker->Result != -1; }, false));
    EXPECT_EQ(worker->Result, 0);
    IterateAWhile();
    EXPECT_FALSE(worker->HandlerRan);
}

}  // namespace
