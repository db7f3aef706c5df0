// The sleep timer on a manual clock: the fade's shape, the stop's time, the
// stop at the next title, and a recording that outlives the stop.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ucore_clock.h"
#include "usleeptimer.h"

namespace {

struct SleepTimerTest : ::testing::Test {
    double clock = 1000.0;
    std::vector<double> gains;
    int stops = 0;
    bool recording = false;
    // The callbacks record each gain, count the stops and answer whether a recording runs. The
    // members they use are declared above the timer, so they exist before it and outlive it.
    TSleepTimer timer{{[this](double gain) { gains.push_back(gain); }, [this] { ++stops; },
                       [this] { return recording; }}};

    SleepTimerTest() { SetSteadyProvider([this] { return clock; }); }
    // The provider is global and its lambda holds this fixture, so it must be removed before the
    // fixture goes.
    ~SleepTimerTest() override { SetSteadyProvider({}); }

    // Advances the clock in steps of `step` seconds, ticking each time.
    void Run(double seconds, double step = 0.1, const std::string& title = "A") {
        // Rounded, because a quotient such as 60 / 0.1 may fall just short of 600 and truncating
        // would lose a tick.
        for (long n = std::lround(seconds / step); n > 0; --n) {
            clock += step;
            timer.Tick(true, title);
        }
    }
};

TEST_F(SleepTimerTest, FullVolumeUntilTheLastThirtySecondsThenFadesAndStopsOnTime) {
    timer.StartMinutes(15);
    EXPECT_EQ(timer.Describe(), "Schlummer 15:00");
    // Runs 870 of the 900 seconds, right up to the start of the fade.
    Run(15 * 60 - 30, 0.5);
    EXPECT_TRUE(gains.empty()) << "no change before the fade";
    EXPECT_EQ(timer.Describe(), "Schlummer 0:30");
    Run(15.0);
    ASSERT_FALSE(gains.empty());
    // With 15 of 30 seconds left the gain is 0.5 squared, 0.25; a linear fade would give 0.5.
    EXPECT_NEAR(gains.back(), 0.25, 0.02) << "halfway through the fade: a quarter";
    Run(14.9);
    EXPECT_EQ(stops, 0);
    // Must come before the stop, which sets the gain back to 1.0 and would break the falling
    // order.
    for (size_t i = 1; i < gains.size(); ++i) ASSERT_LE(gains[i], gains[i - 1]) << "the fade only falls";
    EXPECT_LT(gains.back(), 0.001);
    Run(0.2);
    EXPECT_EQ(stops, 1) << "stops at 15:00, not later";
    EXPECT_FALSE(timer.Active());
    EXPECT_EQ(gains.back(), 1.0) << "the next start plays at the user's volume";
    Run(60);
    EXPECT_EQ(stops, 1);
}

TEST_F(SleepTimerTest, ChoosingAgainReplacesAndOffRestoresTheVolume) {
    timer.StartMinutes(1);
    // Ten seconds are left, so the fade is well under way when the timer is replaced.
    Run(50);
    EXPECT_LT(gains.back(), 1.0);
    timer.StartMinutes(30);
    EXPECT_EQ(gains.back(), 1.0);
    Run(60);
    EXPECT_EQ(stops, 0);
    // 30 minutes less the 60 seconds just run; the old one-minute stop passed without effect.
    EXPECT_NEAR(timer.RemainingSeconds(), 29 * 60, 0.5);
    timer.Cancel();
    Run(30 * 60, 1.0);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(timer.Describe(), "");
}

TEST_F(SleepTimerTest, EndOfTitleStopsWhenTheNextTitleBegins) {
    timer.StartAtTitleEnd("A");
    EXPECT_EQ(timer.Describe(), "Schlummer: Titelende");
    Run(600, 1.0, "A");
    Run(5, 1.0, "");  // a pause in the metadata is no new title
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(gains.empty());
    // The fade starts with the first "B" tick; the extra 0.2 seconds carry the clock past its end.
    Run(TSleepTimer::TitleFadeSeconds + 0.2, 0.1, "B");
    EXPECT_EQ(stops, 1);
}

TEST_F(SleepTimerTest, ARunningRecordingGoesOnSilentlyUntilItEnds) {
    recording = true;
    timer.StartMinutes(1);
    // One second past the due time: the volume is at zero, but the stop waits for the recording.
    Run(61);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(timer.Silenced());
    EXPECT_EQ(gains.back(), 0.0);
    EXPECT_NE(timer.Describe().find("Aufnahme läuft weiter"), std::string::npos);
    Run(600, 1.0);
    EXPECT_EQ(stops, 0);
    recording = false;
    Run(1);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(gains.back(), 1.0);
}

TEST_F(SleepTimerTest, AStopByHandEndsTheTimer) {
    timer.StartMinutes(1);
    Run(45);
    // False says that nothing is playing any more. At 45 seconds the fade had begun, so the volume
    // must be restored.
    timer.Tick(false, "A");
    EXPECT_FALSE(timer.Active());
    EXPECT_EQ(gains.back(), 1.0);
    // Passes the original one-minute mark to show that no late stop follows.
    Run(120);
    EXPECT_EQ(stops, 0);
}

}  // namespace
