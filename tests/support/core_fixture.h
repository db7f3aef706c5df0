// The player's core units without a window: no GTK and no X display (the
// fixture removes DISPLAY for the test), the fake audio table, a clock moved
// by the test and a fresh program folder. Workers hand their results over
// through the GLib main loop, which PumpUntil runs.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "fake_bass.h"
#include "ucore_tempdir.h"
#include "uthreads.h"

class CoreFixture : public TempAppFolder {
protected:
    void SetUp() override {
        TempAppFolder::SetUp();
        if (const char* display = std::getenv("DISPLAY")) SavedDisplay = display;
        unsetenv("DISPLAY");
        FakeBass::Instance().Install();
        Clock = EncodeDateTime(2024, 5, 6, 12, 0, 0);
        SetNowProvider([this] { return Clock; });
    }

    void TearDown() override {
        EXPECT_TRUE(PumpUntil([this] { return Workers.Running() == 0 && Workers.PendingEncoderStops() == 0; }, 10000))
            << "a worker did not end";
        RemoveFakeBass();
        if (SavedDisplay) setenv("DISPLAY", SavedDisplay->c_str(), 1);
        TempAppFolder::TearDown();
    }

    FakeBass& Fake() { return FakeBass::Instance(); }

    // Runs the main loop until cond() holds or the time is up; returns cond().
    static bool PumpUntil(const std::function<bool()>& cond, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // A live stream of the fake table.
    kw_handle OpenLive(const std::string& url) { return Bass.StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr); }

    TWorkers Workers;  // the workers of what the test builds
    TDateTime Clock = 0;
    std::optional<std::string> SavedDisplay;
};
