// The player core alone, without a toolkit and without an X display: the
// connection's retries and reconnects, stale results, the timeshift commands
// and the state its listeners hear. The fake audio table stands in for the
// engine, except where a loopback server's answers go through the real one;
// worker results come back through the GLib main loop.
#include <gtest/gtest.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_bass.h"
#include "net_test_server.h"
#include "temp_folder.h"
#include "ubass.h"
#include "uplayer_core.h"
#include "uthreads.h"
#include "utimeshift.h"
#include "uplayer_test_access.h"

namespace {

// The two addresses differ only in their path, so a test can tell from the Url kept with a fake
// handle which station was really opened, and can script a failure for one of them alone.
const char* const UrlA = "http://127.0.0.1:9/a";
const char* const UrlB = "http://127.0.0.1:9/b";

// Everything the core told its front end, in order.
class RecordedEvents final : public TPlayerEvents {
public:
    // One ShowStatus call kept whole, so a test can check that text, tone and reason belong to the
    // same report.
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
    // These three share one log because their relative order matters. A first successful connect
    // also counts as "back", so a station that plays and then drops leaves "back", "lost".
    void GaveUp() override { Log.push_back("gave up"); }
    void LiveLost() override { Log.push_back("lost"); }
    void LiveBack() override { Log.push_back("back"); }
};

// Runs a core on the fake audio table with a clock the test moves by hand. Events and Workers are
// declared before Core because its constructor is given both: members are destroyed in reverse
// order, so they outlive it.
class PlayerCore : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing here may need a display.
        unsetenv("DISPLAY");
        Temp = std::make_unique<kwtest::TempFolder>("kwcore");
        // The fake has to be in place before LoadBass runs below, and the clock before the core is
        // built, so that neither the real library nor the real time gets into a test.
        FakeBass::Instance().Install();
        SetNowProvider([this] { return Clock; });
        Core = std::make_unique<TPlayerCore>(Events, Workers, Temp->Folder());
        std::string error;
        TPlayerCoreTestAccess(*Core).SetAudioOk(LoadBass(Core->AppFolder(), error));
        ASSERT_TRUE(Core->Connection().AudioOk()) << error;
        // The two rows StepStation moves through; their number also comes back as StationCount in
        // the state.
        Core->ShownList = {{"Alpha", UrlA, ""}, {"Beta", UrlB, ""}};
    }

    // The order matters. Held opens are released first, or their workers would never end and the
    // wait below would time out. The core goes next, while the main loop is still pumped for
    // results under way. The fake table is removed only after the wait for the workers, since they
    // call into it. The clock's lambda holds this fixture and must be dropped before the fixture
    // dies.
    void TearDown() override {
        Fake().HoldOpens(false);
        Core.reset();
        EXPECT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 10000)) << "workers still running";
        SetNowProvider({});
        RemoveFakeBass();
        Temp.reset();
    }

    FakeBass& Fake() { return FakeBass::Instance(); }

    // Pumps the default main context without blocking, so worker results are delivered on this
    // thread, and sleeps a millisecond when nothing was due. The deadline is in real monotonic
    // microseconds (5000 ms becomes 5000000) and does not depend on Clock. The condition is asked
    // once more at the deadline.
    bool PumpUntil(const std::function<bool()>& cond, int timeoutMs) {
        const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
        while (!cond()) {
            if (g_get_monotonic_time() >= deadline) return cond();
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        }
        return true;
    }
    ::testing::AssertionResult WaitConnected() {
        // Success means only that no connect is running any more: a failed attempt passes as well,
        // and so does a call with none started. Callers that need a stream check LiveChannel
        // afterwards.
        if (PumpUntil([this] { return !Core->Connection().Connecting(); }, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the connect result never arrived";
    }
    ::testing::AssertionResult WaitOpened() {
        // As with the connect, this says that the open has ended, not that it worked; the play
        // mode tells which.
        if (PumpUntil([this] { return !Core->TimeshiftPlayer().Opening(); }, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the timeshift open never came back";
    }
    // The main timer's steps, a bit more than a second later each time.
    void Tick() {
        ++Ticks;
        // Computed from the tick count instead of added up, so rounding errors do not pile up. The
        // extra thousandth puts a wait of whole seconds surely behind the clock: five ticks make
        // 5.005 s, enough for a wait of 5 s. Even after 96 ticks the surplus is below 0.1 s, so a
        // tick number can be read as a second.
        Clock = Start + Ticks * 1.001 * OneSecond;
        // The loss is looked for before the retry, in the same tick. A wait that starts with a
        // loss therefore counts from the tick that found it.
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
    // A fixed date and time, so that schedule entries and waits come out the same on every run.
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
        // Without a script for its address an open succeeds on the fake; this one makes each open
        // of Alpha end in a time-out.
        FakeBass::UrlScript failure;
        failure.Succeeds = false;
        failure.Error = KW_ERROR_TIMEOUT;
        Fake().ScriptUrl(UrlA, failure);
        // A timer recording of the station, due for the whole run.
        Core->ScheduleRunner().Schedule.Entries.clear();
        // The second value is the length in minutes: 10 covers the 96 seconds of the run with
        // plenty to spare, so the entry stays due throughout.
        if (c.RecordingDue) Core->ScheduleRunner().Schedule.Entries = {TTermin{Start, 10, rpOnce, false, "Alpha", UrlA}};
        // Both cases start at the same moment; otherwise the second would begin 96 seconds into
        // the day's plan and its ticks would not match the table.
        Ticks = 0;
        Clock = Start;
        // The fake keeps counting across the cases, so only the difference belongs to this one.
        const int callsBefore = Fake().CreateUrlCalls();

        Core->PlayStation({"Alpha", UrlA, ""}, false);
        EXPECT_EQ(Core->State().Playback, psConnecting);
        ASSERT_TRUE(WaitConnected());
        EXPECT_EQ(Core->State().Playback, psWaiting);
        EXPECT_EQ(Core->State().LastError, KW_ERROR_TIMEOUT);
        EXPECT_EQ(Events.Statuses.back().Tone, stError);

        // The 0 stands for the attempt PlayStation made itself; the loop adds the tick of each
        // later one.
        std::vector<int> attempts{0};
        while (Ticks < 96) {
            Tick();
            if (Core->Connection().Connecting()) {
                attempts.push_back(Ticks);
                ASSERT_TRUE(WaitConnected());
            }
        }
        // The waits are 5, 7, 9, 11, 13, 15 and 17 seconds, which add up to these ticks. The next
        // wait would be 19, and 77 + 19 = 96 is just the last tick of the loop: the ninth attempt
        // falls there if a recording is due and is absent if the core has given up.
        const std::vector<int> expected{0, 5, 12, 21, 32, 45, 60, 77};
        // Only the first eight are compared, because the case with a recording has a ninth.
        EXPECT_EQ(std::vector<int>(attempts.begin(), attempts.begin() + 8), expected);
        EXPECT_EQ(Fake().CreateUrlCalls() - callsBefore, c.AttemptsAfter96Seconds);
        EXPECT_EQ(Core->Connection().PlayWanted(), c.PlayWanted);
        if (!c.PlayWanted) {
            EXPECT_EQ(LastStatus(), "Sender nicht erreichbar");
            // rfind with position 0 finds the text only at the very start, so this is a prefix
            // test; the error's number and wording after it are left open.
            EXPECT_EQ(Events.Statuses.back().Why.rfind("Nach 8 Versuchen aufgegeben. Zuletzt Fehler ", 0), 0u);
            EXPECT_EQ(Events.Log.back(), "gave up");
            EXPECT_EQ(Core->State().Playback, psStopped);
        }
        Core->StopPlayback();
    }
}

// Started before the sound server (a login race): the library is there, the
// device is not. The core says so, keeps the wanted station and tries the
// device until it answers; then the station plays.
TEST_F(PlayerCore, WaitsForTheAudioDeviceThenPlaysTheWantedStation) {
    const std::string noDevice = "Kein Audioger\u00e4t \u2013 neuer Versuch \u2026";
    // SetUp has already marked the audio as working, so OpenAudio has to run again here and take
    // that back when the device refuses.
    Fake().SetInitSucceeds(false);
    Core->OpenAudio();
    EXPECT_FALSE(Core->Connection().AudioOk());
    ASSERT_TRUE(Core->AwaitingAudioDevice());
    Core->PlayStation({"Alpha", UrlA, ""}, true);  // the start-up's automatic start
    EXPECT_EQ(LastStatus(), noDevice);
    EXPECT_EQ(Events.Statuses.back().Tone, stError);
    EXPECT_EQ(Events.Tickers.back(), noDevice);
    EXPECT_TRUE(Core->Connection().PlayWanted());

    // Goes through the core's own TimerTick instead of the three steps in Tick, because trying the
    // device again is part of what is tested.
    auto timerTick = [this] {
        ++Ticks;
        Clock = Start + Ticks * 1.001 * OneSecond;
        Core->TimerTick();
    };
    for (int i = 0; i < 10; ++i) timerTick();
    EXPECT_EQ(Fake().CreateUrlCalls(), 0) << "no audio call without a device";
    EXPECT_EQ(LastStatus(), noDevice);

    Fake().SetInitSucceeds(true);
    // Four ticks are about four seconds, the longest the next try of the device may take; the loop
    // ends as soon as it answers.
    for (int i = 0; i < 4 && !Core->Connection().AudioOk(); ++i) timerTick();
    ASSERT_TRUE(Core->Connection().AudioOk()) << "the device is tried every few seconds";
    EXPECT_FALSE(Core->AwaitingAudioDevice());
    ASSERT_TRUE(WaitConnected());
    ASSERT_NE(Core->Connection().LiveChannel(), 0u);
    EXPECT_EQ(Fake().Get(Core->Connection().LiveChannel()).Url, UrlA);
    EXPECT_EQ(LastStatus(), "Live");
    // The engine counts its global volume in hundredths of a percent, so 43 percent is 4300. A
    // device that comes up late must get the user's volume too.
    EXPECT_EQ(Fake().GlobalVolume(), Core->Connection().Volume() * 100);
}

// A station that answered 404 once it played (Icecast: its source is away)
// is tried by the whole table: that answer passes.
TEST_F(PlayerCore, NotFoundAfterTheStationPlayedKeepsTheRetryTable) {
    // Playing first is what makes the difference: the address is known to be good, so a later 404
    // is not taken as final.
    GoLive();
    FakeBass::UrlScript notFound;
    notFound.Succeeds = false;
    notFound.Error = KW_ERROR_HTTP;
    notFound.Cause = "http 404";
    Fake().ScriptUrl(UrlA, notFound);
    Fake().SetActive(Core->Connection().LiveChannel(), KW_ACTIVE_STOPPED);
    // The loss is found at tick 1 and the first new attempt comes three seconds later at tick 4.
    // Waits of 5, 7 and 9 seconds put the next ones at 9, 16 and 25, and the one after would be at
    // 36. Thirty ticks thus see four failures, the RetryCount expected below.
    for (int i = 0; i < 30; ++i) {
        Tick();
        if (Core->Connection().Connecting()) ASSERT_TRUE(WaitConnected());
    }
    EXPECT_TRUE(Core->Connection().PlayWanted());
    EXPECT_EQ(Core->Connection().RetryCount(), 4);
    EXPECT_EQ(LastStatus(), "Fehler 45 \u2013 neuer Versuch \u2026");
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
    // The loss was found at tick 1. Ticks 2 and 3 bring the clock only 2.002 s further, which is
    // too early; tick 4 makes it 3.003 s and starts the connect.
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
    // Keeps the worker inside its open call, so that Alpha is surely still connecting when the
    // step to Beta comes.
    Fake().HoldOpens(true);
    Core->PlayStation({"Alpha", UrlA, ""}, false);
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 5000));
    Core->StepStation(+1);  // Beta: the Alpha attempt is stale now
    EXPECT_EQ(Core->Connection().CurrentStation().Name, "Beta");
    Fake().HoldOpens(false);
    ASSERT_TRUE(WaitConnected());
    // WaitConnected follows the newest attempt only. Alpha's result may come in later, so the
    // handles are counted once no worker is left.
    ASSERT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 10000));
    ASSERT_NE(Core->Connection().LiveChannel(), 0u);
    EXPECT_EQ(Fake().Get(Core->Connection().LiveChannel()).Url, UrlB);
    EXPECT_EQ(Fake().LiveHandles(), std::vector<kw_handle>{Core->Connection().LiveChannel()});

    // A result arriving after the stop is freed too.
    const int32_t token = Core->Connection().ConnectToken();
    // The token was read before this stop, so the result handed in next belongs to an attempt that
    // is no longer wanted.
    Core->StopPlayback();
    TPlayerCoreTestAccess(*Core).ConnectFinished(token, 4711, 0);
    EXPECT_EQ(Core->Connection().LiveChannel(), 0u);
    EXPECT_EQ(Core->State().Playback, psStopped);
    EXPECT_EQ(LastStatus(), "Gestoppt");
}

// A connect made during the start-up wait: silent and unseen until the start
// of its address takes it over, finished or still running; a start of
// another address frees it.
TEST_F(PlayerCore, PreparedConnectIsTakenOverByItsStartAndDroppedByAnother) {
    struct Case {
        const char* Name;
        bool DoneBeforeStart;
        const char* Started;
    };
    const Case cases[] = {{"done, same address", true, UrlA},
                          {"running, same address", false, UrlA},
                          {"done, other address", true, UrlB},
                          {"running, other address", false, UrlB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int callsBefore = Fake().CreateUrlCalls();
        Events.Statuses.clear();
        Fake().HoldOpens(!c.DoneBeforeStart);
        Core->PrepareStation({"Alpha", UrlA, ""});
        if (c.DoneBeforeStart) {
            // One live handle and no running worker: the prepared stream is there and its result
            // has nobody waiting for it yet.
            ASSERT_TRUE(PumpUntil([this] { return Fake().LiveHandles().size() == 1 && Workers.Running() == 0; }, 10000));
        } else {
            ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 10000));
        }
        EXPECT_TRUE(Events.Statuses.empty());
        EXPECT_FALSE(Core->Connection().PlayWanted());
        // While the open is still held there is no handle to compare, so 0 skips the two checks
        // that need one.
        const kw_handle prepared = c.DoneBeforeStart ? Fake().LiveHandles().front() : 0;
        if (prepared != 0) EXPECT_FALSE(Fake().Get(prepared).Played);

        // The name differs from the prepared "Alpha" on purpose: the takeover goes by the address
        // alone.
        Core->PlayStation({"Station", c.Started, ""}, true);
        Fake().HoldOpens(false);
        ASSERT_TRUE(WaitConnected());
        ASSERT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 10000));
        const bool same = std::string(c.Started) == UrlA;
        // A takeover makes no second open, so the call made by PrepareStation is the only one;
        // another address needs its own.
        EXPECT_EQ(Fake().CreateUrlCalls() - callsBefore, same ? 1 : 2);
        ASSERT_NE(Core->Connection().LiveChannel(), 0u);
        EXPECT_EQ(Fake().Get(Core->Connection().LiveChannel()).Url, c.Started);
        EXPECT_TRUE(Fake().Get(Core->Connection().LiveChannel()).Played);
        if (prepared != 0) EXPECT_EQ(Core->Connection().LiveChannel() == prepared, same);
        EXPECT_EQ(Fake().LiveHandles().size(), 1u);  // a prepared stream not taken over is freed
        EXPECT_EQ(LastStatus(), "Live");
        Core->StopPlayback();
    }
}

TEST_F(PlayerCore, StepsThroughTheShownListFromTheMarkedRow) {
    struct Case {
        int StartRow;  // -1: nothing started
        int Delta;
        const char* Expected;
    };
    // With nothing marked, +1 starts at the first row and -1 at the last. The steps wrap round:
    // from row 1, +1 leads to Alpha, and from row 0, -1 leads to Beta.
    const Case cases[] = {{-1, +1, "Alpha"}, {-1, -1, "Beta"}, {0, +1, "Beta"}, {1, +1, "Alpha"}, {0, -1, "Beta"}};
    for (const Case& c : cases) {
        Core->StopPlayback();
        // Clears the station left by the case before, so that a StartRow of -1 really has no
        // marked row.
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
    // Buffered adds up over the cases: the buffer holds 20 s in the first two and 100 s from the
    // third on. Skips are 30 s. Forward from 0 would give 30 but stops one second before live at
    // 19; back from 10 would give -20 and stops at 0; the seek to 500 ends at 99.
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
        // The buffer's length follows the clock, so moving it on is all it takes to have more
        // seconds recorded.
        Clock += c.Buffered * OneSecond;
        live += c.Buffered;
        Core->OpenTsPlayback(c.Playing, c.From);
        // The open runs on a worker. The start position has to be in place before the skip, which
        // then opens again and needs a wait of its own.
        ASSERT_TRUE(WaitOpened());
        c.Action(*Core);
        ASSERT_TRUE(WaitOpened());
        EXPECT_NEAR(Core->TimeshiftPlayer().BaseSeconds(), c.Expected, 1e-6);
        // A skip or seek must keep the mode: what was paused stays paused at the new place.
        EXPECT_EQ(Core->TimeshiftPlayer().PlayMode(), c.Playing ? pmTsPlaying : pmTsPaused);
        EXPECT_EQ(LastStatus(), c.Playing ? "Timeshift" : "Pause");
        const TPlayerState state = Core->State();
        EXPECT_NEAR(state.TimeshiftLength, live, 1e-3);
        EXPECT_NEAR(state.TimeshiftOffset, c.Expected, 1e-6);
    }

    // Live ends it: the buffer file goes, live is heard again.
    const std::string file = Core->TimeshiftPlayer().Buffer()->FileName;
    // The file name was copied before this call because Buffer() is null after it.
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
    // The second click leaves the pause and opens the buffer file for playing, which the fake now
    // refuses.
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
    // The main loop does not run between the two calls, so both changes end up in one announcement
    // that carries the later value.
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
    // One minute from Start, already due when the stream comes up.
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
    // The loop above stops at the reconnect, expected about three ticks after the loss; its limit
    // of ten keeps a core that never reconnects from hanging the test.
    ASSERT_TRUE(WaitConnected());
    ASSERT_NE(Core->Connection().LiveChannel(), 0u);
    EXPECT_EQ(Core->Recording().State.Kind, rkTimer);
    EXPECT_FALSE(Core->Recording().State.Waiting);

    // One second past the end of the one-minute entry. The clock is set directly, as the ticks so
    // far cover only a few seconds.
    Clock = Start + 61 * OneSecond;
    Core->TimerTick();
    EXPECT_EQ(Core->Recording().State.Kind, rkNone);
    EXPECT_FALSE(Core->State().Recording);
    EXPECT_TRUE(Core->ScheduleRunner().Schedule.Entries[0].Done);
    // The encoder is stopped in the background, so its end is waited for separately from the
    // recording's state.
    EXPECT_TRUE(PumpUntil([this] { return Workers.PendingEncoderStops() == 0; }, 10000));
}

// ---- The real engine against a loopback server --------------------------------

// A port nothing listens on: bound once by us and closed again.
int ClosedPort() {
    // Port 0 lets the system choose a free port and getsockname tells which. The socket never
    // listens, so a connect to the port after the close is refused. If the bind fails, port 1 is
    // used instead.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    return bound ? ntohs(address.sin_port) : 1;
}

// Replaces both SetUp and TearDown without calling the base versions: the real library is loaded,
// there is no fake and ShownList stays empty. The clock, Tick and the pumping helpers are
// inherited.
class PlayerCoreOnTheEngine : public PlayerCore {
protected:
    void SetUp() override {
        Temp = std::make_unique<kwtest::TempFolder>("kwcore");
        SetNowProvider([this] { return Clock; });
        std::string error;
        ASSERT_TRUE(LoadBass(std::string(KW_BIN_DIR) + "/", error)) << error;
        ASSERT_TRUE(Bass.Init(0, 44100, 0, nullptr, nullptr));  // no sound needed
        Core = std::make_unique<TPlayerCore>(Events, Workers, Temp->Folder());
        TPlayerCoreTestAccess(*Core).SetAudioOk(true);
    }
    void TearDown() override {
        // The core goes first, then its workers, and the engine is freed last because a worker may
        // still be inside one of its calls. Real connects can take longer, hence 30 seconds. The
        // pointer is null if loading failed.
        Core.reset();
        EXPECT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 30000)) << "workers still running";
        if (Bass.Free) Bass.Free();
        SetNowProvider({});
        Temp.reset();
    }
};

// Answers that asking again will not change end the attempts after the
// second, with the cause on the status line; server errors and a server that
// is not there keep the retry table of eight attempts.
TEST_F(PlayerCoreOnTheEngine, GivesUpOnFinalAnswersAfterTheSecondAttempt) {
    kwtest::NetTestServer server(
        R"({"/missing": {"kind": "status", "code": 404},)"
        R"( "/busy": {"kind": "status", "code": 503},)"
        R"( "/loop": {"kind": "redirect", "location": "/loop"},)"
        R"( "/page": {"kind": "file", "content_type": "text/html; charset=utf-8",)"
        R"(           "body": "<!DOCTYPE html><html><body>Radio</body></html>"}})");
    ASSERT_TRUE(server.Ready());
    struct Case {
        std::string Url;
        int Attempts;
        const char* Status;
    };
    const Case cases[] = {
        {server.Url("/missing"), 2, "Adresse nicht gefunden (HTTP 404)"},
        {server.Url("/loop"), 2, "Endlose Weiterleitung"},
        {server.Url("/page"), 2, "Webseite statt Sender"},
        {server.Url("/busy"), 8, "Sender nicht erreichbar"},
        {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/refused", 8, "Sender nicht erreichbar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Url);
        Core->PlayStation({"Alpha", c.Url, ""}, false);
        ASSERT_TRUE(WaitConnected());
        // Eight attempts end at tick 77, so 120 ticks are enough for each case. Clock stands still
        // while WaitConnected waits in real time, so the schedule of attempts does not depend on
        // how fast the server answers.
        for (int i = 0; i < 120 && Core->Connection().PlayWanted(); ++i) {
            Tick();
            if (Core->Connection().Connecting()) ASSERT_TRUE(WaitConnected());
        }
        EXPECT_FALSE(Core->Connection().PlayWanted()) << "given up";
        EXPECT_EQ(Core->State().Playback, psStopped);
        EXPECT_EQ(Core->Connection().RetryCount(), c.Attempts);
        EXPECT_EQ(LastStatus(), c.Status);
        EXPECT_EQ(Events.Statuses.back().Tone, stError);
        // The ticker keeps the last code in sight.
        EXPECT_EQ(Events.Tickers.back().rfind("Sender nicht erreichbar \u2013 Fehler ", 0), 0u) << Events.Tickers.back();
        EXPECT_EQ(Events.Statuses.back().Why.rfind("Nach " + std::to_string(c.Attempts) + " Versuchen aufgegeben", 0),
                  0u);
    }
}

// A title from the stream's own tags is taken as the engine read it, quotes
// and semicolons included: the ticker, the notification, the state (window,
// MPRIS) and the recording's name all get the whole of it.
TEST_F(PlayerCoreOnTheEngine, TitleFromTheStreamsTagsReachesEveryListenerWhole) {
    // The characters '; also end a title in Icecast's in-stream metadata. Code that cut at the
    // first such pair would be left with "Live ".
    const std::string title = "Live ';) Session";
    kwtest::ScratchDir dir;
    const std::string audio = dir.Path() + "/live.ogg";
    // Makes 20 seconds of a plain tone as Ogg Vorbis with the title in its tags; no prepared audio
    // file is needed.
    ASSERT_TRUE(kwtest::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "sine=frequency=440:duration=20", "-ac", "2", "-c:a", "libvorbis", "-b:a", "96k",
                                    "-metadata", "title=" + title, "-f", "ogg", audio}));
    kwtest::NetTestServer server(R"({"/live": {"kind": "stream", "proto": "http", "content_type": "audio/ogg",)"
                                 R"( "audio_file": ")" + audio + R"("}})");
    ASSERT_TRUE(server.Ready());
    Core->PlayStation({"Alpha", server.Url("/live"), ""}, false);
    ASSERT_TRUE(WaitConnected());
    ASSERT_NE(Core->Connection().LiveChannel(), 0u) << "error " << Core->Connection().LastConnectError();
    // Tick has to run inside the wait, since it is what polls the title. Clock moves on about a
    // second with each pass and so runs far ahead of real time here.
    EXPECT_TRUE(PumpUntil([this] { Tick(); return !Core->Metadata().StreamTitle().empty(); }, 10000));
    EXPECT_EQ(Core->Metadata().StreamTitle(), title);
    EXPECT_EQ(Events.Tickers.back(), title);
    // Exactly one entry: the title is polled again and again but may be notified only once.
    EXPECT_EQ(Events.Titles, std::vector<std::string>{title});
    EXPECT_EQ(Core->State().Title, title);
    EXPECT_EQ(Core->LiveRecordRequest(rkInstant).Title, title);
}

}  // namespace
