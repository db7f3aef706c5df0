// The player core alone, without a toolkit and without an X display: the
// connection's retries and reconnects, stale results, the timeshift commands
// and the state its listeners hear. The fake audio table stands in for the
// engine; worker results come back through the GLib main loop.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_bass.h"
#include "temp_folder.h"
#include "ubass.h"
#include "uplayer_core.h"
#include "uthreads.h"
#include "utimeshift.h"
#include "uplayer_test_access.h"

namespace {

const char* const UrlA = "http://127.0.0.1:9/a";
const char* const UrlB = "http://127.0.0.1:9/b";

// Everything the core told its front end, in order.
class RecordedEvents final : public TPlayerEvents {
public:
    struct Status {
        std::string Text;
        TStatusTone Tone;
        std::string Why;
    };
    std::vector<Status> Statuses;
    std::vector<std::string> Tickers, Messages, Titles, Log;
    int RecordingChanges = 0;

    void ShowStatus(const std::string& text, TStatusTone tone, const std::string& why) override {
        Statuses.push_back({text, tone, why});
    }
    void ShowTicker(const std::string& text) override { Tickers.push_back(text); }
    void ShowStationName(const std::string&) override {}
    void ShowStreamInfo(const std::string&) override {}
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    void ControlsChanged() override {}
    void PlayingRowChanged() override {}
    void TimeshiftPositionChanged() override {}
    void TitleToNotify(const std::string&, const std::string& title) override { Titles.push_back(title); }
    void RecordingChanged() override { ++RecordingChanges; }
    void StationStarted(const TStation&) override {}
    void SettingsChanged() override {}
    void GaveUp() override { Log.push_back("gave up"); }
    void LiveLost() override { Log.push_back("lost"); }
    void LiveBack() override { Log.push_back("back"); }
};

class PlayerCore : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing here may need a display.
        unsetenv("DISPLAY");
        Temp = std::make_unique<kwtest::TempFolder>("kwcore");
        FakeBass::Instance().Install();
        SetNowProvider([this] { return Clock; });
        Core = std::make_unique<TPlayerCore>(Events, Workers, Temp->Folder());
        std::string error;
        TPlayerCoreTestAccess(*Core).SetAudioOk(LoadBass(Core->AppFolder(), error));
        ASSERT_TRUE(Core->Connection().AudioOk()) << error;
        Core->ShownList = {{"Alpha", UrlA, ""}, {"Beta", UrlB, ""}};
    }

    void TearDown() override {
        Fake().HoldOpens(false);
        Core.reset();
        EXPECT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 10000)) << "workers still running";
        SetNowProvider({});
        RemoveFakeBass();
        Temp.reset();
    }

    FakeBass& Fake() { return FakeBass::Instance(); }

    bool PumpUntil(const std::function<bool()>& cond, int timeoutMs) {
        const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
        while (!cond()) {
            if (g_get_monotonic_time() >= deadline) return cond();
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        }
        return true;
    }
    ::testing::AssertionResult WaitConnected() {
        if (PumpUntil([this] { return !Core->Connection().Connecting(); }, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the connect result never arrived";
    }
    ::testing::AssertionResult WaitOpened() {
        if (PumpUntil([this] { return !Core->TimeshiftPlayer().Opening(); }, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the timeshift open never came back";
    }
    // The main timer's steps, a bit more than a second later each time.
    void Tick() {
        ++Ticks;
        Clock = Start + Ticks * 1.001 * OneSecond;
        Core->WatchConnection();
        Core->RetryConnect();
        Core->PollStreamTitle();
    }
    void GoLive() {
        Core->PlayStation({"Alpha", UrlA, ""}, false);
        ASSERT_TRUE(WaitConnected());
        ASSERT_NE(Core->Connection().LiveChannel(), 0u);
    }
    std::string LastStatus() const { return Events.Statuses.empty() ? "" : Events.Statuses.back().Text; }

    RecordedEvents Events;
    TWorkers Workers;
    std::unique_ptr<TPlayerCore> Core;
    std::unique_ptr<kwtest::TempFolder> Temp;
    const TDateTime Start = EncodeDateTime(2024, 5, 6, 12, 0, 0);
    TDateTime Clock = Start;
    int Ticks = 0;
};

TEST_F(PlayerCore, RunsWithoutADisplay) { EXPECT_EQ(std::getenv("DISPLAY"), nullptr); }

// The waits between attempts grow by two seconds; a timer recording that is
// due keeps the attempts going past the eighth.
TEST_F(PlayerCore, RetriesWithGrowingWaitsThenGivesUpUnlessARecordingIsDue) {
    struct Case {
        const char* Name;
        bool RecordingDue;
        int AttemptsAfter96Seconds;
        bool PlayWanted;
    };
    const Case cases[] = {{"gives up", false, 8, false}, {"recording due", true, 9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeBass::UrlScript failure;
        failure.Succeeds = false;
        failure.Error = KW_ERROR_TIMEOUT;
        Fake().ScriptUrl(UrlA, failure);
        // A timer recording of the station, due for the whole run.
        Core->ScheduleRunner().Schedule.Entries.clear();
        if (c.RecordingDue) Core->ScheduleRunner().Schedule.Entries = {TTermin{Start, 10, rpOnce, false, "Alpha", UrlA}};
        Ticks = 0;
        Clock = Start;
        const int callsBefore = Fake().CreateUrlCalls();

        Core->PlayStation({"Alpha", UrlA, ""}, false);
        EXPECT_EQ(Core->State().Playback, psConnecting);
        ASSERT_TRUE(WaitConnected());
        EXPECT_EQ(Core->State().Playback, psWaiting);
        EXPECT_EQ(Core->State().LastError, KW_ERROR_TIMEOUT);
        EXPECT_EQ(Events.Statuses.back().Tone, stError);

        std::vector<int> attempts{0};
        while (Ticks < 96) {
            Tick();
            if (Core->Connection().Connecting()) {
                attempts.push_back(Ticks);
                ASSERT_TRUE(WaitConnected());
            }
        }
        const std::vector<int> expected{0, 5, 12, 21, 32, 45, 60, 77};
        EXPECT_EQ(std::vector<int>(attempts.begin(), attempts.begin() + 8), expected);
        EXPECT_EQ(Fake().CreateUrlCalls() - callsBefore, c.AttemptsAfter96Seconds);
        EXPECT_EQ(Core->Connection().PlayWanted(), c.PlayWanted);
        if (!c.PlayWanted) {
            EXPECT_EQ(LastStatus(), "Sender nicht erreichbar");
            EXPECT_EQ(Events.Statuses.back().Why.rfind("Nach 8 Versuchen aufgegeben. Zuletzt Fehler ", 0), 0u);
            EXPECT_EQ(Events.Log.back(), "gave up");
            EXPECT_EQ(Core->State().Playback, psStopped);
        }
        Core->StopPlayback();
    }
}

TEST_F(PlayerCore, LostStreamWaitsThreeSecondsAndConnectsAgain) {
    GoLive();
    const kw_handle first = Core->Connection().LiveChannel();
    EXPECT_EQ(Core->State().Playback, psPlaying);
    EXPECT_TRUE(Core->State().CanPause);
    Fake().SetActive(first, KW_ACTIVE_STOPPED);
    Tick();
    EXPECT_EQ(Core->Connection().LiveChannel(), 0u);
    EXPECT_FALSE(Fake().Exists(first));
    EXPECT_EQ(Events.Log, (std::vector<std::string>{"back", "lost"}));
    EXPECT_EQ(Core->State().Playback, psWaiting);
    EXPECT_FALSE(Core->State().LiveChannel);
    Tick();
    Tick();
    EXPECT_FALSE(Core->Connection().Connecting());
    Tick();
    EXPECT_TRUE(Core->Connection().Connecting());
    ASSERT_TRUE(WaitConnected());
    EXPECT_NE(Core->Connection().LiveChannel(), 0u);
    EXPECT_EQ(Events.Log.back(), "back");
    EXPECT_EQ(LastStatus(), "Live");
}

TEST_F(PlayerCore, StaleConnectResultsAreFreedAndNeverPlayed) {
    Fake().HoldOpens(true);
    Core->PlayStation({"Alpha", UrlA, ""}, false);
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 5000));
    Core->StepStation(+1);  // Beta: the Alpha attempt is stale now
    EXPECT_EQ(Core->Connection().CurrentStation().Name, "Beta");
    Fake().HoldOpens(false);
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 10000));
    ASSERT_NE(Core->Connection().LiveChannel(), 0u);
    EXPECT_EQ(Fake().Get(Core->Connection().LiveChannel()).Url, UrlB);
    EXPECT_EQ(Fake().LiveHandles(), std::vector<kw_handle>{Core->Connection().LiveChannel()});

    // A result arriving after the stop is freed too.
    const int32_t token = Core->Connection().ConnectToken();
    Core->StopPlayback();
    TPlayerCoreTestAccess(*Core).ConnectFinished(token, 4711, 0);
    EXPECT_EQ(Core->Connection().LiveChannel(), 0u);
    EXPECT_EQ(Core->State().Playback, psStopped);
    EXPECT_EQ(LastStatus(), "Gestoppt");
}

TEST_F(PlayerCore, StepsThroughTheShownListFromTheMarkedRow) {
    struct Case {
        int StartRow;  // -1: nothing started
        int Delta;
        const char* Expected;
    };
    const Case cases[] = {{-1, +1, "Alpha"}, {-1, -1, "Beta"}, {0, +1, "Beta"}, {1, +1, "Alpha"}, {0, -1, "Beta"}};
    for (const Case& c : cases) {
        Core->StopPlayback();
        TPlayerCoreTestAccess(*Core).SetCurrentStation({});
        if (c.StartRow >= 0) Core->PlayRow(c.StartRow);
        Core->StepStation(c.Delta);
        EXPECT_EQ(Core->Connection().CurrentStation().Name, c.Expected) << c.StartRow << " " << c.Delta;
        ASSERT_TRUE(WaitConnected());
    }
}

TEST_F(PlayerCore, TimeshiftPausesIntoTheBufferSkipsClampedAndReturnsToLive) {
    GoLive();
    TPlayerCoreTestAccess(*Core).SetStreamBitrate(8);  // 1000 bytes a second
    Core->PauseClick();
    ASSERT_EQ(Core->TimeshiftPlayer().PlayMode(), pmTsPaused);
    ASSERT_NE(Core->TimeshiftPlayer().Buffer(), nullptr);
    EXPECT_EQ(Fake().Get(Core->Connection().LiveChannel()).Volume, 0.0f);  // live goes on silently
    EXPECT_EQ(Core->State().Mode, pmTsPaused);
    EXPECT_TRUE(Core->State().CanPause);

    struct Case {
        const char* Name;
        double Buffered, From;
        bool Playing;
        std::function<void(TPlayerCore&)> Action;
        double Expected;
    };
    const Case cases[] = {
        {"forward to the live edge", 20, 0, true, [](TPlayerCore& c) { c.ForwardClick(); }, 19},
        {"back below 0", 0, 10, true, [](TPlayerCore& c) { c.BackClick(); }, 0},
        {"back 30 s", 80, 50, true, [](TPlayerCore& c) { c.BackClick(); }, 20},
        {"forward while paused", 0, 10, false, [](TPlayerCore& c) { c.ForwardClick(); }, 40},
        {"seek", 0, 0, true, [](TPlayerCore& c) { c.SeekTo(60); }, 60},
        {"seek past live", 0, 0, false, [](TPlayerCore& c) { c.SeekTo(500); }, 99},
    };
    double live = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Clock += c.Buffered * OneSecond;
        live += c.Buffered;
        Core->OpenTsPlayback(c.Playing, c.From);
        ASSERT_TRUE(WaitOpened());
        c.Action(*Core);
        ASSERT_TRUE(WaitOpened());
        EXPECT_NEAR(Core->TimeshiftPlayer().BaseSeconds(), c.Expected, 1e-6);
        EXPECT_EQ(Core->TimeshiftPlayer().PlayMode(), c.Playing ? pmTsPlaying : pmTsPaused);
        EXPECT_EQ(LastStatus(), c.Playing ? "Timeshift" : "Pause");
        const TPlayerState state = Core->State();
        EXPECT_NEAR(state.TimeshiftLength, live, 1e-3);
        EXPECT_NEAR(state.TimeshiftOffset, c.Expected, 1e-6);
    }

    // Live ends it: the buffer file goes, live is heard again.
    const std::string file = Core->TimeshiftPlayer().Buffer()->FileName;
    Core->LiveClick();
    EXPECT_EQ(Core->TimeshiftPlayer().PlayMode(), pmLive);
    EXPECT_EQ(Core->TimeshiftPlayer().Buffer(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Fake().Get(Core->Connection().LiveChannel()).Volume, 1.0f);
    EXPECT_EQ(LastStatus(), "Live");
    EXPECT_EQ(Core->State().TimeshiftLength, 0.0);
}

TEST_F(PlayerCore, FailedTimeshiftOpenTellsTheUserAndReturnsToLive) {
    GoLive();
    Core->PauseClick();
    Clock += 10 * OneSecond;
    Fake().SetFileOpenSucceeds(false);
    Core->PauseClick();
    ASSERT_TRUE(WaitOpened());
    EXPECT_EQ(Core->TimeshiftPlayer().PlayMode(), pmLive);
    EXPECT_EQ(Core->TimeshiftPlayer().Buffer(), nullptr);
    ASSERT_EQ(Events.Messages.size(), 1u);
    EXPECT_EQ(Events.Messages[0],
              "Die Timeshift-Wiedergabe konnte nicht gestartet werden.\nEs geht zurück zur Live-Übertragung.");
    EXPECT_EQ(LastStatus(), "Live");
}

TEST_F(PlayerCore, StateIsAnnouncedOnceTheLoopIsIdle) {
    std::vector<TPlayerState> heard;
    Core->StateNotifier().Listen([&](const TPlayerState& state) { heard.push_back(state); });
    Core->SetVolume(42);
    Core->SetVolume(43);
    PumpUntil([&] { return !heard.empty(); }, 5000);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].Volume, 43);
    EXPECT_EQ(heard[0].StationCount, 2);
    EXPECT_EQ(Fake().GlobalVolume(), 4300);
}

// The core runs the schedule itself: a due timer recording starts as soon
// as its station's stream is there, waits through a drop, and ends at its
// end; the entry is done then.
TEST_F(PlayerCore, RunsADueTimerRecordingOnItsOwn) {
    Core->ScheduleRunner().Schedule.Entries = {TTermin{Start, 1, rpOnce, false, "Alpha", UrlA}};
    GoLive();
    ASSERT_EQ(Core->Recording().State.Kind, rkTimer) << (Events.Messages.empty() ? "" : Events.Messages[0]);
    EXPECT_TRUE(Core->State().Recording);
    EXPECT_EQ(Core->State().RecordingFile, Core->Recording().State.File);
    EXPECT_GT(Events.RecordingChanges, 0);

    Fake().SetActive(Core->Connection().LiveChannel(), KW_ACTIVE_STOPPED);
    Tick();
    EXPECT_TRUE(Core->Recording().State.Waiting) << "the drop must not end the recording";
    while (!Core->Connection().Connecting() && Ticks < 10) Tick();
    ASSERT_TRUE(WaitConnected());
    ASSERT_NE(Core->Connection().LiveChannel(), 0u);
    EXPECT_EQ(Core->Recording().State.Kind, rkTimer);
    EXPECT_FALSE(Core->Recording().State.Waiting);

    Clock = Start + 61 * OneSecond;
    Core->TimerTick();
    EXPECT_EQ(Core->Recording().State.Kind, rkNone);
    EXPECT_FALSE(Core->State().Recording);
    EXPECT_TRUE(Core->ScheduleRunner().Schedule.Entries[0].Done);
    EXPECT_TRUE(PumpUntil([this] { return Workers.PendingEncoderStops() == 0; }, 10000));
}

}  // namespace
