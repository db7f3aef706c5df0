// The look-back buffer under the player's controls, with the fake audio table
// and a controllable clock: a pause that outlasts the look-back keeps the
// buffer bounded on disk, and playing on starts at the oldest second held.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "playback_fixture.h"
#include "utimeshift.h"

namespace {

const char* const Url = "http://127.0.0.1:9/radio";
constexpr int64_t Rate = 16000;  // bytes a second of the "stream"

int64_t DiskBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

class lookbackControl : public PlaybackFixture {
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
TEST_F(lookbackControl, PauseLongerThanTheLookbackStaysBoundedAndResumesAtTheOldest) {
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
    // the five minutes (4.8 MB).
    EXPECT_LT(mostOnDisk, 60 * Rate + 512 * 1024);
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
    Stream(120);
    EXPECT_GE(Form->Core.PlaybackSeconds(), Form->Core.OldestSeconds());
    Form->Core.PauseClick();
    ASSERT_TRUE(WaitOpened());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    EXPECT_NE(Form->Core.TimeshiftPlayer().Channel(), first);
    EXPECT_NEAR(Form->Core.TimeshiftPlayer().BaseSeconds(), Form->Core.OldestSeconds(), 0.01);
    EXPECT_LT(DiskBytes(file), 60 * Rate + 512 * 1024);
}

}  // namespace
