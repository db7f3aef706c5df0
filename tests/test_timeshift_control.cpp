// Timeshift control of the main window with the fake audio table and a
// controllable clock: pausing into the buffer, playing it, skipping, the
// slider, opens that fail or come too late, and the way back to live.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "playback_fixture.h"
#include "udialogs.h"
#include "utimeshift.h"
#include "uplayer_test_access.h"

namespace fs = std::filesystem;

namespace {

// Must match the address in SetUp's favourites line, because the start-button test compares the
// chosen station's address with it.
const char* const Url = "http://127.0.0.1:9/radio";
// Compared as a whole with the message box text, so the line break and the wording both count.
const char* const OpenFailedText =
    "Die Timeshift-Wiedergabe konnte nicht gestartet werden.\nEs geht zurück zur Live-Übertragung.";

// Fixture for driving the window's core by direct calls. The usual path is GoLive, PauseClick to
// start a buffer, Wait to let it grow, PauseClick again to open playback, and WaitOpened before
// anything about the opened channel is checked.
class TimeshiftControl : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        // A fatal assertion in the base SetUp merely returns from that function, so without this
        // check the form would be created on a half-built fixture.
        if (HasFatalFailure()) return;
        CreateFormWithFavourites("Radio Eins = http://127.0.0.1:9/radio\n");
    }
    void TearDown() override {
        // A test that fails between HoldOpens(true) and HoldOpens(false) leaves opens held in the
        // fake. They are let go before the base class tears down.
        Fake().HoldOpens(false);
        PlaybackFixture::TearDown();
    }

    // Live and connected.
    void GoLive() {
        Form->Core.PlayStation(Station("Radio Eins", Url), false);
        ASSERT_TRUE(WaitConnected());
        ASSERT_NE(Form->Core.Connection().LiveChannel(), 0u);
    }
    // Moves the fake clock without sleeping and without pumping events. Status text and delay
    // label are therefore refreshed by an explicit UpdateTimeshiftStatus where a test needs them.
    void Wait(double seconds) { Clock += seconds * OneSecond; }
    // Waits for the pending open's result to reach the window.
    ::testing::AssertionResult WaitOpened() {
        // Success means just that no open is pending any more, not that the open worked. Callers
        // check the play mode, channel or position afterwards.
        if (PumpUntil([this] { return !Form->Core.TimeshiftPlayer().Opening(); }, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the timeshift open never came back";
    }
    // Pause, wait, play from the buffer: playing at `base` seconds.
    void PlayFromBuffer(double buffered) {
        // The clock stands still while the open runs, so playback begins at second 0 exactly
        // `buffered` seconds behind live. The assertions here return from this helper alone; the
        // calling test runs on after a failure.
        GoLive();
        Form->Core.PauseClick();
        Wait(buffered);
        Form->Core.PauseClick();
        ASSERT_TRUE(WaitOpened());
        ASSERT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    }
    // Gives an empty string when there is no buffer. Returning to live drops the buffer, so tests
    // that check the file's deletion copy the name first.
    std::string BufferFile() const { return Form->Core.TimeshiftPlayer().Buffer() ? Form->Core.TimeshiftPlayer().Buffer()->FileName : ""; }
    std::string Delay() const { return LabelCaption(Form->TimeshiftLabel); }
    bool ControlsVisible() const {
        return Form->BackButton->Visible() && Form->ForwardButton->Visible() &&
               Form->LiveButton->Visible() && Form->TimeshiftSlider->Visible() &&
               gtk_widget_get_visible(Form->TimeshiftLabel);
    }
    // Not the negation of ControlsVisible: if some controls are shown and others hidden, both
    // return false, so a half-done switch fails either check.
    bool ControlsHidden() const {
        return !Form->BackButton->Visible() && !Form->ForwardButton->Visible() &&
               !Form->LiveButton->Visible() && !Form->TimeshiftSlider->Visible() &&
               !gtk_widget_get_visible(Form->TimeshiftLabel);
    }
    // The pointer is looked up and not dereferenced here, because the reader may already be gone.
    // Tests fetch it before the step that ends playback.
    bool ReaderReleased(const TTsReader* reader) const {
        return !Form->Core.TimeshiftPlayer().Session()->Holds(reader);
    }
};

TEST_F(TimeshiftControl, PauseBuffersThenPlaysFromThePauseMomentAndLiveEndsIt) {
    GoLive();
    // Kept for the whole test: pausing must mute this same channel instead of closing it, and
    // LiveClick must turn its volume back up.
    const kw_handle live = Form->Core.Connection().LiveChannel();
    Form->Core.PauseClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    EXPECT_EQ(fs::path(BufferFile()).parent_path(), fs::path(Folder + "AUFNAHME/.puffer"));
    // rfind with start 0 matches at the beginning only, so this is a prefix test. What follows the
    // last underscore is left open.
    EXPECT_EQ(fs::path(BufferFile()).filename().string().rfind("Timeshift_Radio Eins_2024-05-06_12-00-00_", 0), 0u);
    EXPECT_EQ(fs::path(BufferFile()).extension(), Form->Core.Metadata().StreamExt());
    EXPECT_TRUE(fs::exists(BufferFile()));
    EXPECT_EQ(Fake().Get(live).Volume, 0.0f);  // live runs on silently
    EXPECT_EQ(Status(), "Pause");
    EXPECT_EQ(Form->PauseButton->Glyph(), bgPlay);
    EXPECT_TRUE(Form->PauseButton->Active());
    EXPECT_TRUE(ControlsVisible());
    EXPECT_EQ(Tooltip(Form->LiveButton->Widget()), "Zurück zur Live-Übertragung (Timeshift-Datei wird gelöscht)");

    Wait(10);
    const std::string data(5000, 'x');
    // The test calls the download callback itself, passing the session as the user pointer, in
    // place of stream data arriving from an audio library.
    TsDownloadProc(data.data(), 5000, Form->Core.TimeshiftPlayer().Session().get());  // the live stream's data lands in the buffer
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Buffer()->Written.load(), 5000);
    Form->Core.PauseClick();
    // The open is asynchronous: right after the click it is merely pending, and its result takes
    // effect once the event loop is pumped in WaitOpened.
    EXPECT_TRUE(Form->Core.TimeshiftPlayer().Opening());
    EXPECT_EQ(Status(), "Timeshift startet …");
    ASSERT_TRUE(WaitOpened());
    const kw_handle ts = Form->Core.TimeshiftPlayer().Channel();
    // A copy of the channel's state at this moment. Later checks call Get again to see changes.
    FakeBass::Channel channel = Fake().Get(ts);
    EXPECT_EQ(channel.Procs, &TsFileProcs);
    EXPECT_EQ(channel.FileUser, Form->Core.TimeshiftPlayer().Reader());
    EXPECT_TRUE(channel.Played);
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Reader()->ReadPos, 0);  // second 0: the moment of pausing
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    EXPECT_EQ(Status(), "Timeshift");
    // 10 s were buffered and nothing has been played yet, so the distance is 10 - 0 = 10 s.
    EXPECT_EQ(Delay(), "-0:10 zu Live");
    EXPECT_EQ(Form->PauseButton->Glyph(), bgPause);

    Form->Core.PauseClick();
    EXPECT_TRUE(Fake().Get(ts).Paused);
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    EXPECT_EQ(Status(), "Pause");
    Form->Core.PauseClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Channel(), ts);  // resumed, not reopened

    // File name and reader are taken now because LiveClick gives up both.
    const std::string file = BufferFile();
    const TTsReader* reader = Form->Core.TimeshiftPlayer().Reader();
    Form->Core.LiveClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(Fake().Exists(ts));
    EXPECT_TRUE(ReaderReleased(reader));
    EXPECT_EQ(Fake().Get(live).Volume, 1.0f);
    EXPECT_EQ(Status(), "Live");
    EXPECT_TRUE(ControlsHidden());
    EXPECT_EQ(Form->PauseButton->Glyph(), bgPause);
    EXPECT_FALSE(Form->PauseButton->Active());
    Form->Core.LiveClick();  // nothing in live mode
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
}

TEST_F(TimeshiftControl, PauseWhileStoppedStartsAndWhileConnectingDoesNothing) {
    Form->Core.PauseClick();  // nothing plays: acts as the start button
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Url, Url);
    // Held opens keep the restart below in the connecting state. The first toggle stops the wanted
    // playback, the second starts it again.
    Fake().HoldOpens(true);
    Form->Core.ToggleStartStop();
    Form->Core.ToggleStartStop();  // connecting again
    ASSERT_TRUE(Form->Core.Connection().Connecting());
    Form->Core.PauseClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    EXPECT_FALSE(Form->Core.TimeshiftPlayer().Buffer());
}

// Skips and the slider move the position; clamped to the live edge minus one
// second and to 0, and they keep playing or paused.
TEST_F(TimeshiftControl, SkipsAndSliderOpenTheClampedPosition) {
    // One skip or slider move. From is the position in seconds before the action, Slider a
    // percentage that matters to the release cases; the skips pass 0.
    struct Case {
        const char* Name;
        double Buffered, From;
        bool Playing;
        void (*Action)(TMainForm&);
        int Slider;
        double Expected;
    };
    // Skips are 30 s and the upper limit is Buffered - 1. Forward from 0 with 20 s buffered aims
    // at 30 and is cut to 19; back from 10 aims at -20 and is cut to 0. The slider takes its share
    // of the buffer: 50 % of 120 s is 60, while 100 % is 120 and is cut to 119.
    const Case cases[] = {
        {"forward to the live edge", 20, 0, true, [](TMainForm& f) { f.Core.ForwardClick(); }, 0, 19},
        {"back below 0", 20, 10, true, [](TMainForm& f) { f.Core.BackClick(); }, 0, 0},
        {"back 30 s", 100, 50, true, [](TMainForm& f) { f.Core.BackClick(); }, 0, 20},
        {"forward while paused", 100, 10, false, [](TMainForm& f) { f.Core.ForwardClick(); }, 0, 40},
        {"slider at 50 %", 120, 0, true, [](TMainForm& f) { f.TimeshiftSliderRelease(); }, 50, 60},
        {"slider at 100 %", 120, 0, false, [](TMainForm& f) { f.TimeshiftSliderRelease(); }, 100, 119},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PlayFromBuffer(c.Buffered);
        // PlayFromBuffer leaves playback running at second 0, so a second open brings it to the
        // case's starting position and play state.
        Form->Core.OpenTsPlayback(c.Playing, c.From);
        ASSERT_TRUE(WaitOpened());
        Form->TimeshiftSlider->SetPosition(c.Slider);
        c.Action(*Form);
        ASSERT_TRUE(WaitOpened());
        EXPECT_NEAR(Form->Core.TimeshiftPlayer().BaseSeconds(), c.Expected, 1e-6);
        EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), c.Playing ? pmTsPlaying : pmTsPaused);
        // A position opened while paused must not have been started at all.
        EXPECT_EQ(Fake().Get(Form->Core.TimeshiftPlayer().Channel()).Played, c.Playing);
        EXPECT_EQ(Status(), c.Playing ? "Timeshift" : "Pause");
        // Drops this case's buffer, so the next PlayFromBuffer starts from live mode with a new
        // one.
        Form->Core.LiveClick();
    }
}

TEST_F(TimeshiftControl, PlaybackPositionCountsDecodedTimeAndMovesTheSlider) {
    PlayFromBuffer(60);
    // The position is in decoded bytes: 44100 frames a second at 8 bytes each, so 15 s are 5292000
    // bytes.
    Fake().SetPosition(Form->Core.TimeshiftPlayer().Channel(), 15 * 44100 * 8);  // 15 s played
    EXPECT_NEAR(Form->Core.PlaybackSeconds(), 15, 1e-9);
    Form->Core.UpdateTimeshiftStatus();
    // 15 s of 60 s buffered is 25 %, and the remaining 45 s are the delay shown in the label.
    EXPECT_EQ(Form->TimeshiftSlider->Position(), 25);
    EXPECT_EQ(Delay(), "-0:45 zu Live");
    Fake().SetActive(Form->Core.TimeshiftPlayer().Channel(), KW_ACTIVE_STALLED);
    Form->Core.UpdateTimeshiftStatus();
    EXPECT_EQ(Status(), "Puffert …");

    // A slider being dragged is left alone.
    Form->TimeshiftSlider->MouseDown(1, 2, 2);
    ASSERT_TRUE(Form->TimeshiftSlider->Dragging());
    // Read after the press, since the press itself may move the slider.
    const int dragged = Form->TimeshiftSlider->Position();
    // 45 s of 60 s would put a free slider at 75.
    Fake().SetPosition(Form->Core.TimeshiftPlayer().Channel(), 45 * 44100 * 8);
    Form->Core.UpdateTimeshiftStatus();
    EXPECT_EQ(Form->TimeshiftSlider->Position(), dragged);
}

TEST_F(TimeshiftControl, InputIsIgnoredWhileOpening) {
    GoLive();
    Form->Core.PauseClick();
    Wait(60);
    Fake().HoldOpens(true);
    Form->Core.PauseClick();
    // Waits until the open has reached the fake and is held there, so the clicks below really fall
    // into the opening phase.
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 10000));
    const int32_t token = Form->Core.TimeshiftPlayer().OpenToken();
    Form->Core.PauseClick();
    Form->Core.BackClick();
    Form->Core.ForwardClick();
    Form->TimeshiftSliderRelease();
    // An unchanged token shows that none of the four inputs began another open.
    EXPECT_EQ(Form->Core.TimeshiftPlayer().OpenToken(), token);
    EXPECT_EQ(Status(), "Timeshift startet …");
    Fake().HoldOpens(false);
    ASSERT_TRUE(WaitOpened());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    EXPECT_EQ(Form->Core.TimeshiftPlayer().BaseSeconds(), 0);
}

TEST_F(TimeshiftControl, StaleOpenResultIsFreedWithoutAMessage) {
    GoLive();
    Form->Core.PauseClick();
    Wait(30);
    Fake().HoldOpens(true);
    Form->Core.PauseClick();
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 10000));
    const TTsReader* reader = Form->Core.TimeshiftPlayer().Reader();
    const std::string file = BufferFile();
    Form->Core.LiveClick();
    EXPECT_FALSE(fs::exists(file));
    // Counted before the held open is let go, so growth shows that the late result's handle was
    // freed.
    const size_t freedBefore = Fake().FreedHandles().size();
    Fake().HoldOpens(false);
    ASSERT_TRUE(PumpUntil([&] { return Fake().FreedHandles().size() > freedBefore; }, 10000));
    // Runs what is still queued, so that a wrongly sent message would be seen by the next check.
    Pump();
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Channel(), 0u);
    EXPECT_TRUE(ReaderReleased(reader));
}

TEST_F(TimeshiftControl, FailedOpenTellsTheUserAndReturnsToLive) {
    GoLive();
    Form->Core.PauseClick();
    Wait(30);
    const std::string file = BufferFile();
    const TTsReader* before = nullptr;
    // While the message is open, live is already heard and shown.
    struct Seen {
        PlayMode Mode;
        float Volume;
        bool Hidden;
        std::string Status;
    };
    std::vector<Seen> atMessage;
    // Replaces the message hook but still fills Messages, which the wait below depends on. The
    // snapshot inside it proves the order: back to live first, then the message.
    SetMessageBoxHooks({[&](const std::string& text) {
                            Messages.push_back(text);
                            atMessage.push_back({Form->Core.TimeshiftPlayer().PlayMode(), Fake().Get(Form->Core.Connection().LiveChannel()).Volume,
                                                 ControlsHidden(), Status()});
                        },
                        {}});
    Fake().SetFileOpenSucceeds(false);
    Form->Core.PauseClick();
    // The reader exists as soon as the click has started the open. It must be fetched before
    // pumping, because handling the failure releases it.
    before = Form->Core.TimeshiftPlayer().Reader();
    ASSERT_TRUE(PumpUntil([this] { return !Messages.empty(); }, 10000));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], OpenFailedText);
    ASSERT_EQ(atMessage.size(), 1u);
    EXPECT_EQ(atMessage[0].Mode, pmLive);
    EXPECT_EQ(atMessage[0].Volume, 1.0f);
    EXPECT_TRUE(atMessage[0].Hidden);
    EXPECT_EQ(atMessage[0].Status, "Live");
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    EXPECT_FALSE(Form->Core.TimeshiftPlayer().Buffer());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Fake().Get(Form->Core.Connection().LiveChannel()).Volume, 1.0f);
    EXPECT_TRUE(ControlsHidden());
    EXPECT_TRUE(ReaderReleased(before));
}

TEST_F(TimeshiftControl, BufferThatCannotBeCreatedKeepsThePlayerLive) {
    GoLive();
    // A file where the buffer folder should go.
    fs::create_directories(Folder + "AUFNAHME");
    std::ofstream(Folder + "AUFNAHME/.puffer") << "not a folder";
    Form->Core.PauseClick();
    // The message comes from within PauseClick, so no pumping is needed.
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Die Timeshift-Datei konnte nicht angelegt werden.");
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    EXPECT_FALSE(Form->Core.TimeshiftPlayer().Buffer());

    // Clears the first obstacle and puts a file one level higher, so creating the parent folder
    // fails and the other message appears.
    fs::remove_all(Folder + "AUFNAHME");
    std::ofstream(Folder + "AUFNAHME") << "a file, not a folder";
    Form->Core.PauseClick();
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[1], "Der Ordner AUFNAHME konnte nicht angelegt werden.");
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
}

// The disk fills up while pausing: the buffer ends with what it holds, the
// distance to live stops growing, and playing plays what is stored.
TEST_F(TimeshiftControl, FullDiskEndsTheBufferAndSaysSo) {
    GoLive();
    Form->Core.PauseClick();
    const std::string data(6000, 'x');
    Wait(5);
    TsDownloadProc(data.data(), 6000, Form->Core.TimeshiftPlayer().Session().get());
    Wait(5);
    {
        // 6000 bytes are stored already, and another 6000 would make 12000, beyond the limit of
        // 8000. The block confines the limit to this one write.
        kwtest::FileSizeLimit full(8000);
        // Without an active limit the write would succeed and the checks below would mean nothing.
        ASSERT_TRUE(full.Active());
        TsDownloadProc(data.data(), 6000, Form->Core.TimeshiftPlayer().Session().get());  // the disk is full
    }
    // The failed block does not count, even though part of it would have fitted under the limit.
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Buffer()->Written.load(), 6000);

    Wait(30);
    Form->Core.UpdateTimeshiftStatus();
    EXPECT_TRUE(StatusShows("Puffer voll \u2013 Speicher ersch\u00f6pft")) << Status();
    EXPECT_EQ(StatusColour(), ColRed);
    // The buffer ended 5 + 5 = 10 s after pausing; the 30 s since then add nothing.
    EXPECT_EQ(Delay(), "-0:10 zu Live");
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    EXPECT_TRUE(Messages.empty());

    Form->Core.PauseClick();
    ASSERT_TRUE(WaitOpened());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Reader()->ReadPos, 0);
    // The fake's playback position is not moved, so the delay stays at 10 s although the clock
    // runs on.
    Wait(30);
    Form->Core.UpdateTimeshiftStatus();
    EXPECT_EQ(Delay(), "-0:10 zu Live");
    EXPECT_EQ(StatusColour(), ColRed);
}

TEST_F(TimeshiftControl, EndOfTheBufferReturnsToLive) {
    // The buffer's end is reached once with the live channel still there and once after it was
    // lost. Both rounds must leave timeshift, but only the second has to reconnect.
    for (bool liveLost : {false, true}) {
        SCOPED_TRACE(liveLost ? "live stream lost" : "live stream running");
        PlayFromBuffer(40);
        if (liveLost) {
            Fake().SetActive(Form->Core.Connection().LiveChannel(), KW_ACTIVE_STOPPED);
            // The stopped channel is noticed in this call: the live channel is given up and
            // writing ends, while playback of the stored data is untouched.
            Form->Core.WatchConnection();
            EXPECT_EQ(Form->Core.Connection().LiveChannel(), 0u);
            EXPECT_FALSE(Form->Core.TimeshiftPlayer().Buffer()->Writing.load());
            EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);  // the buffer plays on
            Form->Core.RetryConnect();
            EXPECT_FALSE(Form->Core.Connection().Connecting());  // no reconnect in timeshift
        }
        const std::string file = BufferFile();
        Fake().SetActive(Form->Core.TimeshiftPlayer().Channel(), KW_ACTIVE_STOPPED);
        Form->Core.WatchConnection();
        EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
        EXPECT_FALSE(fs::exists(file));
        if (liveLost) {
            // With no live channel to go back to, a new attempt is scheduled 2 s from the current
            // clock time.
            EXPECT_NEAR(Form->Core.Connection().NextRetryAt(), Clock + 2 * OneSecond, 1e-9);
            Form->Core.StopPlayback();
        } else {
            EXPECT_EQ(Fake().Get(Form->Core.Connection().LiveChannel()).Volume, 1.0f);
            Form->Core.StopPlayback();
        }
    }
}

TEST_F(TimeshiftControl, TitleMarksGiveTheTitleOnAirAtAPosition) {
    Form->Core.AddTitleMark("A", 0);
    Form->Core.AddTitleMark("B", 95);
    // The marks are at 0 and 95, and a title counts from about half a second before its mark: 94.6
    // gives B, 94.4 still A. Past the last mark its title stays; ahead of the first, at -1, there
    // is none.
    struct Case {
        double Position;
        const char* Title;
    } const cases[] = {{94.6, "B"}, {94.4, "A"}, {0, "A"}, {500, "B"}, {-1, ""}};
    for (const Case& c : cases) EXPECT_EQ(Form->Core.TitleAt(c.Position), c.Title) << c.Position;
    TPlayerCoreTestAccess(Form->Core).ClearTitleMarks();
    EXPECT_EQ(Form->Core.TitleAt(10), "");
}

TEST(TimeshiftFormat, MinutesAndSeconds) {
    // Seconds are rounded before they are split, so 59.5 becomes 60 and shows 1:00. Halves go to
    // the even number: 2.5 gives 2, 3.5 gives 4. Minutes run past 59 without hours, and negative
    // values show 0:00.
    struct Case {
        double Seconds;
        const char* Text;
    } const cases[] = {{0, "0:00"},     {59.4, "0:59"}, {75.6, "1:16"},    {2.5, "0:02"},
                       {3.5, "0:04"},   {3600, "60:00"}, {-3, "0:00"},     {59.5, "1:00"}};
    for (const Case& c : cases) EXPECT_EQ(FormatMinSec(c.Seconds), c.Text) << c.Seconds;
}

}  // namespace
