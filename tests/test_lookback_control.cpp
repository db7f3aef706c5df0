// The look-back buffer under the player's controls, with the fake audio table
// and a controllable clock: a pause that outlasts the look-back keeps the
// buffer bounded on disk, and playing on starts at the oldest second held.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "file_size_limit.h"
#include "playback_fixture.h"
#include "utimeshift.h"

namespace {

const char* const Url = "http://127.0.0.1:9/radio";
constexpr int64_t Rate = 16000;  // bytes a second of the "stream"

int64_t DiskBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

class LookbackControl : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateFormWithFavourites("Radio Eins = http://127.0.0.1:9/radio\n");
    }
    void GoLiveWithLookback() {
        Form->Core.PlayStation(Station("Radio Eins", Url), false);
        ASSERT_TRUE(WaitConnected());
        Form->Core.SetLookbackMinutes(1);
        ASSERT_TRUE(Form->Core.TimeshiftPlayer().Lookback() && Form->Core.TimeshiftPlayer().Buffer());
    }
    // The live stream runs on for `seconds`, its data arriving each second.
    void Stream(int seconds) {
        const std::string block(Rate, 'x');
        for (int i = 0; i < seconds; ++i) {
            Clock += OneSecond;
            TsDownloadProc(block.data(), Rate, Form->Core.TimeshiftPlayer().Session().get());
        }
    }
    ::testing::AssertionResult WaitOpened() {
        if (PumpUntil([this] { return !Form->Core.TimeshiftPlayer().Opening(); }, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the timeshift open never came back";
    }
};

// Paused for five minutes on a one-minute look-back: the file holds about a
// minute throughout, and playing on starts at the oldest data, not at the
// dropped moment of pausing.
TEST_F(LookbackControl, PauseLongerThanTheLookbackStaysBoundedAndResumesAtTheOldest) {
    GoLiveWithLookback();
    ASSERT_FALSE(HasFatalFailure());
    Stream(20);
    Form->Core.PauseClick();
    ASSERT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    const std::string file = Form->Core.TimeshiftPlayer().Buffer()->FileName;
    int64_t mostOnDisk = 0;
    for (int minute = 0; minute < 5; ++minute) {
        Stream(60);
        mostOnDisk = std::max(mostOnDisk, DiskBytes(file));
    }
    // A minute, a trimming step and the file system's preallocation; never
    // the five minutes (4.8 MB), and never less than the minute.
    EXPECT_LT(mostOnDisk, 60 * Rate + 512 * 1024);
    EXPECT_GE(DiskBytes(file), 60 * Rate);
    EXPECT_GE(Form->Core.LiveSeconds() - Form->Core.OldestSeconds(), 60.0);
    const double oldest = Form->Core.OldestSeconds();
    EXPECT_GT(oldest, 200.0);

    Form->Core.PauseClick();
    ASSERT_TRUE(WaitOpened());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    EXPECT_NEAR(Form->Core.TimeshiftPlayer().BaseSeconds(), oldest, 0.01);
    EXPECT_GE(Form->Core.TimeshiftPlayer().Reader()->ReadPos, Form->Core.TimeshiftPlayer().Buffer()->Trimmed.load());

    // Paused again on the open stream beyond the look-back: the stream's
    // position is gone, so playing on opens anew at the oldest data.
    const kw_handle first = Form->Core.TimeshiftPlayer().Channel();
    Form->Core.PauseClick();
    ASSERT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    const int64_t pausedAt = Form->Core.TimeshiftPlayer().Reader()->ReadPos;
    Stream(120);
    EXPECT_LT(pausedAt, Form->Core.TimeshiftPlayer().Buffer()->Trimmed.load());  // the stream's own position is gone
    Form->Core.PauseClick();
    ASSERT_TRUE(WaitOpened());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    EXPECT_NE(Form->Core.TimeshiftPlayer().Channel(), first);
    EXPECT_NEAR(Form->Core.TimeshiftPlayer().BaseSeconds(), Form->Core.OldestSeconds(), 0.01);
    // The new reader starts at the oldest data held, not before, not much after.
    const int64_t trimmed = Form->Core.TimeshiftPlayer().Buffer()->Trimmed.load();
    EXPECT_GE(Form->Core.TimeshiftPlayer().Reader()->ReadPos, trimmed);
    EXPECT_LT(Form->Core.TimeshiftPlayer().Reader()->ReadPos, trimmed + Rate);
    EXPECT_LT(DiskBytes(file), 60 * Rate + 512 * 1024);

    // The slider spans what is held: its middle lies halfway between the
    // oldest second and live, not halfway from the buffer's start.
    Form->TimeshiftSlider->SetPosition(50);
    Form->TimeshiftSliderRelease();
    const double from = Form->Core.OldestSeconds(), live = Form->Core.LiveSeconds();
    EXPECT_NEAR(Form->Core.TimeshiftPlayer().BaseSeconds(), (from + live) / 2, 1.0);
    ASSERT_TRUE(WaitOpened());
}

// A full disk stops the look-back: its line says since when instead of a
// length, and « 30 s no longer reaches into it.
TEST_F(LookbackControl, FullLookbackSaysSinceWhen) {
    GoLiveWithLookback();
    ASSERT_FALSE(HasFatalFailure());
    Stream(10);
    Form->Core.UpdateTimeshiftStatus();
    EXPECT_EQ(LabelCaption(Form->TimeshiftLabel), "Rückblick 0:10");
    EXPECT_EQ(LabelColour(Form->TimeshiftLabel), ColAccent);
    {
        kwtest::FileSizeLimit full(12 * Rate);
        ASSERT_TRUE(full.Active());
        Stream(5);
    }
    ASSERT_TRUE(Form->Core.TimeshiftPlayer().Buffer()->Full);
    const TDateTime since = Form->Core.LookbackFullSince();
    EXPECT_NEAR(since, TickStart + 13 * OneSecond, OneSecond / 10);  // the write that failed
    Stream(120);
    Form->Core.UpdateTimeshiftStatus();
    EXPECT_EQ(LabelCaption(Form->TimeshiftLabel), "Voll seit 12:00");
    EXPECT_EQ(LabelColour(Form->TimeshiftLabel), ColRed);
    EXPECT_FALSE(Form->Core.LookbackReady());
}

}  // namespace
