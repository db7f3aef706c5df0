// Connecting, retrying, losing and regaining a station, and results that
// arrive too late.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "playback_fixture.h"
#include "wait_for.h"

namespace {

const char* const UrlA = "http://127.0.0.1:9/a";
const char* const UrlB = "http://127.0.0.1:9/b";
// Two rows are enough here: one station to fail, lose or abandon, and a second to change to.
const char* const Favourites = "Alpha = http://127.0.0.1:9/a\nBeta = http://127.0.0.1:9/b\n";

const std::string Connecting = "Verbinde \u2026";
const std::string Unreachable = "Sender nicht erreichbar";

class PlaybackConnect : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateFormWithFavourites(Favourites);
    }

    // The script stays in force for the address until another replaces it, so each retry fails
    // with the same code.
    void ScriptFailure(const std::string& url, int error) {
        FakeBass::UrlScript script;
        script.Succeeds = false;
        script.Error = error;
        Fake().ScriptUrl(url, script);
    }

    std::string StatusTooltip() const {
        // GTK returns a copy that the caller must free, or NULL without a tooltip. NULL becomes an
        // empty string, so tests can compare with "".
        gchar* text = gtk_widget_get_tooltip_text(Form->StatusLabel);
        std::string result = text ? text : "";
        g_free(text);
        return result;
    }

    bool Contains(const std::vector<kw_handle>& handles, kw_handle h) {
        return std::find(handles.begin(), handles.end(), h) != handles.end();
    }

    // Ticks until the next connect attempt has started and been answered;
    // returns the tick second it started at, -1 when none came in `limit`.
    int NextAttempt(int limit) {
        for (int i = 0; i < limit; ++i) {
            // The tick starts the attempt, but its answer arrives only through the main loop, so
            // Connecting is still true when it is checked right afterwards.
            Tick();
            if (Form->Core.Connection().Connecting()) {
                // EXPECT is used because ASSERT returns without a value and does not compile in a
                // function that returns int.
                EXPECT_TRUE(WaitConnected());
                return TickSeconds();
            }
        }
        return -1;
    }
};

// Checks the whole retry schedule on the simulated clock, from the first failure to giving up, and
// that nothing runs on afterwards.
TEST_F(PlaybackConnect, StationThatNeverAnswersIsTriedEightTimesThenGivenUp) {
    ScriptFailure(UrlA, KW_ERROR_TIMEOUT);
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    EXPECT_EQ(Status(), Connecting);
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(StatusShows("Fehler 40 \u2013 neuer Versuch \u2026")) << Status();
    EXPECT_EQ(StatusColour(), ColRed);
    EXPECT_EQ(Form->TickerText, Connecting);

    std::vector<int> attempts{0};
    // PlayStation made the attempt at second 0, so seven more are collected. The limit of 30 ticks
    // is above the longest wait between them, 17.
    for (int n = 1; n < 8; ++n) attempts.push_back(NextAttempt(30));
    // The gaps are 5, 7, 9, 11, 13, 15 and 17 seconds, that is 2 * n + 3 after the n-th failure:
    // the second attempt comes at 5, the third at 5 + 7 = 12, the last at 60 + 17 = 77.
    EXPECT_EQ(attempts, (std::vector<int>{0, 5, 12, 21, 32, 45, 60, 77}));
    EXPECT_EQ(Form->Core.Connection().RetryCount(), 8);

    // The last wait (19 s) ends with giving up instead of a ninth attempt.
    for (int i = 0; i < 18; ++i) Tick();
    // At 77 + 18 = 95 seconds the wait is not over yet, so playing is still wanted; the next tick,
    // at 96, gives up.
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());
    Tick();
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(Status(), Unreachable);
    EXPECT_EQ(StatusColour(), ColRed);
    EXPECT_EQ(Form->TickerText, Unreachable + " \u2013 Fehler 40") << "the last code stays in sight";
    EXPECT_EQ(StatusTooltip(), "Nach 8 Versuchen aufgegeben. Zuletzt Fehler 40: Der Server antwortet nicht "
                               "rechtzeitig (Zeit\u00fcberschreitung).");
    // Another minute shows that no retry is left behind: the number of opens stays at eight.
    for (int i = 0; i < 60; ++i) Tick();
    EXPECT_EQ(Fake().CreateUrlCalls(), 8);
    EXPECT_TRUE(Fake().LiveHandles().empty());
}

// The status keeps the bare code; its tooltip says in German what it means.
TEST_F(PlaybackConnect, FailureStatusExplainsItsCodeInTheTooltip) {
    struct Case {
        int Error;
        const char* Explanation;
    };
    // The last entry uses a code without a text of its own and so covers the general answer for
    // unknown codes.
    const Case cases[] = {
        {KW_ERROR_NONET, "Keine Verbindung zum Server: Das Netz ist getrennt, der Name ist unbekannt oder der "
                         "Server nimmt keine Verbindung an."},
        {KW_ERROR_HTTP, "Der Server lehnt die Anfrage ab, etwa weil es die Adresse nicht gibt (HTTP 404) oder der "
                        "Sender voll ist, oder die Wiedergabeliste nennt keinen Sender."},
        {KW_ERROR_FILEOPEN, "Die Adresse ist keine g\u00fcltige http- oder https-Adresse."},
        {KW_ERROR_TIMEOUT, "Der Server antwortet nicht rechtzeitig (Zeit\u00fcberschreitung)."},
        {KW_ERROR_FILEFORM, "Der Server sendet kein Audioformat, das der Player kennt (MP3, AAC, Ogg)."},
        {KW_ERROR_DECODE, "Der Server sendet Daten, aber keinen abspielbaren Ton."},
        {999, "Unbekannter Fehler des Audiosystems."},
    };
    for (const Case& c : cases) {
        ScriptFailure(UrlA, c.Error);
        // The stop ends the retries of the case before and clears its tooltip, so the explanation
        // checked below must come from the new failure.
        Form->Core.StopPlayback();
        EXPECT_EQ(StatusTooltip(), "") << "Gestoppt has no tooltip";
        Form->Core.PlayStation(Station("Alpha", UrlA), false);
        ASSERT_TRUE(WaitConnected());
        EXPECT_TRUE(StatusShows("Fehler " + std::to_string(c.Error) + " \u2013 neuer Versuch \u2026")) << Status();
        EXPECT_EQ(StatusTooltip(), c.Explanation) << c.Error;
    }
    // An empty script lets the address succeed again. The loop then ticks through the remaining
    // wait, with 30 ticks as a bound in case no stream ever comes.
    Fake().ScriptUrl(UrlA, {});
    for (int i = 0; i < 30 && Form->Core.Connection().LiveChannel() == 0; ++i) {
        Tick();
        ASSERT_TRUE(WaitConnected());
    }
    EXPECT_EQ(Status(), "Live");
    // The explanation must go away with the error, or it would still hang on the status of a
    // running stream.
    EXPECT_EQ(StatusTooltip(), "");
}

TEST_F(PlaybackConnect, NoGiveUpWhileAScheduledRecordingIsDue) {
    ScriptFailure(UrlA, KW_ERROR_NONET);
    TTermin due;
    // The recording began a minute ago and lasts 600 minutes, so it stays due for the whole
    // simulated time.
    due.Start = TickStart - OneMinute;
    due.DurationMin = 600;
    // The recording is for another station: it keeps the retries going even though it does not
    // concern the one being played.
    due.StationName = "Other";
    due.StationUrl = UrlB;
    Form->ScheduleRunner.Schedule.Entries = {due};
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    ASSERT_TRUE(WaitConnected());
    // Only the connection steps of the timer: the runner itself is not under test.
    auto tick = [this] {
        // The clock moves first, since both steps measure against it; the connection is then
        // watched before a retry is considered, as the wait may end in this very tick.
        AdvanceOneTick();
        Form->Core.WatchConnection();
        Form->Core.RetryConnect();
    };
    int lastAttempt = 0;
    std::vector<int> waits;
    // Ten waits add up to 140 seconds, so the bound of 400 only ends the loop if the retries have
    // stopped.
    while (waits.size() < 10 && TickSeconds() < 400) {
        tick();
        if (Form->Core.Connection().Connecting()) {
            ASSERT_TRUE(WaitConnected());
            // The clock stands still while an answer is awaited, so the difference is exactly the
            // wait between two attempts.
            waits.push_back(TickSeconds() - lastAttempt);
            lastAttempt = TickSeconds();
        }
    }
    // The series goes on past 19, the wait after which the player would otherwise give up, and
    // still grows by two seconds each time.
    EXPECT_EQ(waits, (std::vector<int>{5, 7, 9, 11, 13, 15, 17, 19, 21, 23}));
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());
    EXPECT_TRUE(StatusShows("Fehler 32 \u2013 neuer Versuch \u2026")) << Status();
}

TEST_F(PlaybackConnect, SuccessPlaysAndShowsLiveInfoAndTitle) {
    FakeBass::UrlScript script;
    // The length is given because the text contains zero bytes: 15 characters and a zero, 11
    // characters and two zeros make 29. Without it the string would end after the first header.
    script.IcyTags = std::string("icy-name: Alpha\0icy-br: 128\0\0", 29);
    // The title is what stands between the quotes of StreamTitle; the empty StreamUrl next to it
    // must not get into the display.
    script.Meta = "StreamTitle='Artist - Song';StreamUrl='';";
    Fake().ScriptUrl(UrlA, script);
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    ASSERT_TRUE(WaitConnected());

    const kw_handle h = Form->Core.Connection().LiveChannel();
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(Fake().Get(h).Played);
    EXPECT_EQ(Status(), "Live");
    EXPECT_EQ(StatusColour(), ColGreen);
    EXPECT_EQ(Form->Core.Metadata().StreamInfo(), "MP3  \u00B7  128 kbit/s");
    EXPECT_EQ(StreamInfoLine(), Form->Core.Metadata().StreamInfo());
    // The bit rate is the number from the icy-br header, the same one that appears in the line of
    // stream details.
    EXPECT_EQ(Form->Core.Metadata().StreamBitrate(), 128);
    EXPECT_EQ(Form->Core.Metadata().StreamTitle(), "Artist - Song");
    // Once the stream names a title, the ticker shows it in place of the station.
    EXPECT_EQ(Form->TickerText, "Artist - Song");
    EXPECT_EQ(Form->Core.Metadata().NotifiedTitle(), "Artist - Song");
    EXPECT_EQ(Form->Core.Connection().RetryCount(), 0);
    EXPECT_EQ(Fake().Get(h).Url, UrlA);
}

// The engine plays on its clock when the sound server is gone: nothing is
// heard, so the status says so until the sound is back.
TEST_F(PlaybackConnect, LostSoundDeviceShowsInRedUntilTheSoundReturns) {
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    ASSERT_TRUE(WaitConnected());
    const kw_handle h = Form->Core.Connection().LiveChannel();
    ASSERT_NE(h, 0u);
    Fake().SetActive(h, KW_ACTIVE_PLAYING);
    struct Step {
        bool DeviceLost;
        uint32_t State;
        const char* Status;
        TColor Colour;
    };
    // Each step sets both conditions, and the order shows which one wins: a stalled stream is
    // reported as buffering even while the device is lost, and the red message returns when the
    // stream plays again.
    const Step steps[] = {
        {false, KW_ACTIVE_PLAYING, "Live", ColGreen},
        {true, KW_ACTIVE_PLAYING, "Kein Audioger\u00e4t \u2013 neuer Versuch \u2026", ColRed},
        {true, KW_ACTIVE_STALLED, "Puffert \u2026", ColAccent},
        {true, KW_ACTIVE_PLAYING, "Kein Audioger\u00e4t \u2013 neuer Versuch \u2026", ColRed},
        {false, KW_ACTIVE_PLAYING, "Live", ColGreen},
    };
    for (const Step& step : steps) {
        Fake().SetDeviceLost(step.DeviceLost);
        Fake().SetActive(h, step.State);
        // The status follows on the next tick, not when the state changes.
        Tick();
        EXPECT_TRUE(StatusShows(step.Status)) << Status();
        EXPECT_EQ(StatusColour(), step.Colour) << step.Status;
    }
    Fake().SetDeviceLost(true);
    Tick();
    EXPECT_EQ(StatusTooltip(), "Kein Audioger\u00e4t: Der Sound-Server (PulseAudio oder PipeWire) ist nicht erreichbar.");
    // An unchanged handle shows that a lost device is not treated as a lost stream and causes no
    // reconnect.
    EXPECT_EQ(Form->Core.Connection().LiveChannel(), h) << "the stream itself plays on";
}

TEST_F(PlaybackConnect, LostStreamReconnectsAfterThreeSeconds) {
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    ASSERT_TRUE(WaitConnected());
    const kw_handle first = Form->Core.Connection().LiveChannel();
    ASSERT_NE(first, 0u);

    // A stalled stream is only short of data: it keeps its handle, and the status recovers by
    // itself on the tick after it plays again.
    Fake().SetActive(first, KW_ACTIVE_STALLED);
    Tick();
    EXPECT_EQ(Status(), "Puffert \u2026");
    EXPECT_EQ(StatusColour(), ColAccent);
    Fake().SetActive(first, KW_ACTIVE_PLAYING);
    Tick();
    EXPECT_EQ(Status(), "Live");

    // A stopped stream is final: the tick that notices it frees the handle and sets the next
    // attempt, while the wish to play remains.
    Fake().SetActive(first, KW_ACTIVE_STOPPED);
    Tick();
    EXPECT_EQ(Form->Core.Connection().LiveChannel(), 0u);
    EXPECT_FALSE(Fake().Exists(first));
    EXPECT_TRUE(StatusShows("Verbindung verloren \u2013 neuer Versuch \u2026")) << Status();
    EXPECT_EQ(StatusColour(), ColRed);
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());

    // Two ticks pass without a connect and the third starts one, so the wait after a loss is 3
    // seconds, shorter than the 5 after a failed first attempt.
    Tick();
    Tick();
    EXPECT_FALSE(Form->Core.Connection().Connecting());
    Tick();
    EXPECT_TRUE(Form->Core.Connection().Connecting());
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(Fake().CreateUrlCalls(), 2);
    EXPECT_NE(Form->Core.Connection().LiveChannel(), 0u);
    // The handle must be a new one, as the lost stream was freed and cannot be resumed.
    EXPECT_NE(Form->Core.Connection().LiveChannel(), first);
    EXPECT_EQ(Status(), "Live");
}

// While timeshift is active a lost live stream shows nothing and waits.
TEST_F(PlaybackConnect, LossDuringTimeshiftShowsNothingAndDoesNotReconnect) {
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    ASSERT_TRUE(WaitConnected());
    Form->Core.PauseClick();
    ASSERT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    // A paused mode with a buffer is the state under test; without these checks the loss below
    // might be handled as an ordinary one.
    ASSERT_NE(Form->Core.TimeshiftPlayer().Buffer(), nullptr);
    const std::string paused = Status();
    EXPECT_EQ(paused, "Pause");
    // The live stream stays open behind the pause, which is why it can be lost here.
    Fake().SetActive(Form->Core.Connection().LiveChannel(), KW_ACTIVE_STOPPED);
    Tick();
    // The dead stream is still cleared as usual; only the message and the retry are held back.
    EXPECT_EQ(Form->Core.Connection().LiveChannel(), 0u);
    EXPECT_EQ(Status(), paused);
    // Ten ticks are well beyond the 3 seconds after which a lost stream is normally connected
    // again.
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_FALSE(Form->Core.Connection().Connecting());
    EXPECT_EQ(Fake().CreateUrlCalls(), 1);
    // Back to live: the lost stream is connected again.
    Form->Core.LiveClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    // A single tick after the return to live is enough to start the connect; no new waiting time
    // begins.
    Tick();
    EXPECT_TRUE(Form->Core.Connection().Connecting());
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(Fake().CreateUrlCalls(), 2);
}

TEST_F(PlaybackConnect, LateResultAfterStopIsFreedAndNeverPlayed) {
    Fake().HoldOpens(true);
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    // The stop must meet an open that is already running, otherwise there would be no late result
    // to test.
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 5000));
    Form->Core.StopPlayback();
    EXPECT_EQ(Status(), "Gestoppt");
    EXPECT_EQ(StatusColour(), ColMuted);
    EXPECT_EQ(Form->TickerText, "Zum Weiterh\u00f6ren Start dr\u00fccken") << "said once, on the status line";
    Fake().HoldOpens(false);
    // Unlike an open replaced by another station, which is cancelled and ends without a stream,
    // this one completes. Its stream belongs to nobody any more and has to be freed.
    ASSERT_TRUE(PumpUntil([this] { return Fake().FreedHandles().size() == 1; }, 10000));
    EXPECT_TRUE(Fake().LiveHandles().empty());
    EXPECT_EQ(Form->Core.Connection().LiveChannel(), 0u);
    EXPECT_EQ(Status(), "Gestoppt");
}

TEST_F(PlaybackConnect, OnlyTheLastOfSeveralPendingConnectsIsPlayed) {
    Fake().HoldOpens(true);
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    // Alpha's open must be under way: a request no thread has taken yet is
    // simply replaced by the next one and never opened.
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 5000));
    Form->Core.PlayStation(Station("Beta", UrlB), false);
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 2; }, 5000));
    Fake().HoldOpens(false);
    // The superseded open was cancelled: it ends without a stream.
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.Connection().LiveChannel() != 0 && Fake().CancelledOpens() == 1; }, 10000));
    EXPECT_EQ(Fake().Get(Form->Core.Connection().LiveChannel()).Url, UrlB);
    // Nothing needed freeing, because the cancelled open never produced a stream; the only live
    // one is Beta's.
    EXPECT_TRUE(Fake().FreedHandles().empty());
    EXPECT_EQ(Fake().LiveHandles(), std::vector<kw_handle>{Form->Core.Connection().LiveChannel()});
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, "Beta");
}

// A flood of station changes (a desktop peer, a held key) while the opens
// block: the open running is abandoned, one more runs for the newest
// station, and every request between is dropped unopened.
TEST_F(PlaybackConnect, FloodOfStationChangesRunsAtMostTwoConnects) {
    const std::pair<const char*, std::function<void(TMainForm&, int)>> floods[] = {
        {"PlayStation", [](TMainForm& form, int i) {
             // The two stations alternate, so each call is a real change and not a repeat of the
             // station already being connected.
             form.Core.PlayStation(Station(i % 2 ? "Beta" : "Alpha", i % 2 ? UrlB : UrlA), false);
         }},
        {"StepStation", [](TMainForm& form, int) { form.Core.StepStation(+1); }},
    };
    for (const auto& [name, change] : floods) {
        SCOPED_TRACE(name);
        Form->Core.StopPlayback();
        // Workers of the round before must have ended, or they would be counted in this round's
        // maximum.
        ASSERT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 10000));
        // The open count is expected to be 3 in both rounds, so the fake has to begin each of them
        // afresh.
        Fake().Install();
        Fake().HoldOpens(true);
        int mostWorkers = 0;
        for (int i = 0; i < 500; ++i) {
            change(*Form, i);
            // The count is taken after each change, since a short peak would be missed if it were
            // read only at the end.
            mostWorkers = std::max(mostWorkers, Workers.Running());
        }
        ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 2; }, 5000));
        // Reaching two pending opens does not rule out a third on its way, so the events still
        // queued are handled before counting again.
        Pump();
        EXPECT_EQ(Fake().PendingOpens(), 2);
        EXPECT_LE(mostWorkers, 2);
        // The newest request is read while the opens are still held; after their release the
        // stream that plays must be this one.
        const std::string last = Form->Core.Connection().CurrentStation().Url;
        Fake().HoldOpens(false);
        ASSERT_TRUE(WaitConnected());
        ASSERT_NE(Form->Core.Connection().LiveChannel(), 0u);
        EXPECT_EQ(Fake().Get(Form->Core.Connection().LiveChannel()).Url, last);
        EXPECT_EQ(Fake().CreateUrlCalls(), 3);  // the two that ran, then the newest
        // Abandoned opens may end after the newest has connected, so the live streams are counted
        // only when no worker is left.
        ASSERT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 10000));
        EXPECT_EQ(Fake().LiveHandles(), std::vector<kw_handle>{Form->Core.Connection().LiveChannel()});
    }
}

// An exception out of the audio library is a failed attempt, retried as usual.
TEST_F(PlaybackConnect, ExceptionInTheOpenIsAFailedAttempt) {
    FakeBass::UrlScript script;
    script.Throws = true;
    Fake().ScriptUrl(UrlA, script);
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    // The exception must still lead to an answer for the GUI thread; without one the connect would
    // stay pending and this wait would fail.
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(StatusShows("Fehler 1 \u2013 neuer Versuch \u2026")) << Status();
    EXPECT_EQ(StatusColour(), ColRed);
    EXPECT_EQ(Form->Core.Connection().RetryCount(), 1);
    // The worker has to end and sign off in spite of the exception.
    EXPECT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 10000));
    Fake().ScriptUrl(UrlA, FakeBass::UrlScript{});
    // The wait is the same 5 seconds as after any first failure, so an exception has no schedule
    // of its own.
    EXPECT_EQ(NextAttempt(10), 5);
    EXPECT_EQ(Status(), "Live");
}

// The window goes away while the open still blocks: the worker frees the stream.
TEST_F(PlaybackConnect, ResultAfterTheWindowIsGoneIsFreedByTheWorker) {
    Fake().HoldOpens(true);
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 5000));
    // The window closes while the open is blocked, so the later result finds no form that could
    // take it.
    CloseForm();
    Fake().HoldOpens(false);
    ASSERT_TRUE(PumpUntil([this] { return Fake().FreedHandles().size() == 1; }, 10000));
    EXPECT_TRUE(Fake().LiveHandles().empty());
}

// The result is already waiting for the GUI thread when the window is
// destroyed (no close handler ran, the token is still current): the waiting
// worker is released and frees the stream, and its queued handler never runs.
TEST_F(PlaybackConnect, WorkerWaitingForTheGuiIsReleasedWhenTheWindowIsDestroyed) {
    Fake().HoldOpens(true);
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 5000));
    Fake().HoldOpens(false);
    // No main loop runs: the worker opens the stream and then waits for the GUI.
    ASSERT_TRUE(kwtest::WaitFor([this] { return !Fake().LiveHandles().empty(); }, std::chrono::seconds(10)));
    ASSERT_EQ(Fake().LiveHandles().size(), 1u);
    const kw_handle h = Fake().LiveHandles().front();
    // The form is destroyed directly, without the closing steps, so the release of the waiting
    // worker must come from the destruction itself.
    Form.reset();
    // This wait does not run the main loop, so the stream can only be freed by the worker and not
    // by a queued handler.
    EXPECT_TRUE(kwtest::WaitFor([this, h] { return !Fake().Exists(h); }, std::chrono::seconds(10)));
    Pump();  // the abandoned hand-off must not reach the next window
    // The list holds the handle exactly once: the worker freed it and the abandoned handler did
    // not do so again.
    EXPECT_EQ(Fake().FreedHandles(), std::vector<kw_handle>{h});
}

// The last station starts by itself shortly after the window is up.
class PlaybackAutoStart : public PlaybackFixture {};

TEST_F(PlaybackAutoStart, LastStationStartsAfterTheWindowIsUp) {
    // Both files must exist before the form is created, since the last station is read from them.
    // Beta is the second row, so a start of the first row by mistake would be noticed.
    WriteProgramFile("player.ini", std::string("[Player]\nLetzterSender=Beta\nLetzteAdresse=") + UrlB + "\n");
    WriteProgramFile("favoriten.txt", Favourites);
    CreateForm();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());  // nothing is opened during construction
    // The start waits for the main loop, so it happens only once events are handled here.
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.Connection().LiveChannel() != 0; }, 10000));
    // The complete list of opened addresses is compared: one open, for the saved address and
    // nothing else.
    EXPECT_EQ(Fake().CreatedUrls(), std::vector<std::string>{UrlB});
    EXPECT_EQ(Status(), "Live");
}

}  // namespace
