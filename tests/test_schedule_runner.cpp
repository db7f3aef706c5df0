// The schedule runner with the fake audio table and a hand-moved clock:
// starting, switching, replacing, stopping and marking timer recordings, the
// user's overrides, and one report per failing occurrence.
#include <sstream>

#include "recording_fixture.h"
#include "udialogs.h"
#include "utermine.h"

namespace {

// Puts entries into the form's schedule runner, moves the clock to chosen moments and checks which
// encoders ran, which files were named and where the player ended up. A test usually connects with
// Play, then calls TickAt, which hands the new time to the runner through Form->ScheduleTick. A
// connect that succeeds lets the runner act as well, so after a switch of station the tests wait
// with WaitConnected before they look at the recording. Encoders finish after the recording has
// already ended, which is why EncoderStopsDone comes before running encoders are counted or the
// fake is reset.
const TStation A{"A", "http://127.0.0.1/a", ""};
const TStation B{"B", "http://127.0.0.1/b", ""};

// Each test starts at 19:59:00, one minute before the first entry is usually due, so nothing is
// due while a test sets up its entries and connects.
class ScheduleRunner : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        Clock = At(2024, 5, 6, 19, 59, 0);  // a Monday
    }

    // The false is the Done flag: an entry starts out as not yet recorded. Name and address are
    // both taken from the station, so comparing the current station's Url with the entry's station
    // works.
    static TTermin Entry(const TStation& s, TDateTime start, int minutes, TRepeat repeat = rpOnce) {
        return TTermin{start, minutes, repeat, false, s.Name, s.Url};
    }

    // The clock is set before the tick because the runner judges what is due by it. The time may
    // also lie before the current one; the clock jump test relies on that.
    void TickAt(TDateTime t) {
        Clock = t;
        Form->ScheduleTick();
    }

    // Entry i stands on line i + 1, as the first line of the file is not an entry. A missing file
    // line gives an empty string, so a comparison fails with a readable message instead of reading
    // past the end.
    std::string TermineLine(size_t i) {
        std::vector<std::string> lines;
        std::istringstream in(ReadProgramFile("termine.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return i + 1 < lines.size() ? lines[i + 1] : "";
    }

    // A TDateTime counts in days: T2000 + 1 is 20:00 on the next day, and shorter offsets are
    // built from OneSecond and OneMinute.
    const TDateTime T2000 = At(2024, 5, 6, 20, 0);
    const TDateTime T2100 = At(2024, 5, 6, 21, 0);
    // A timer recording runs a second past its length, so that its file never falls short.
    static constexpr double Spare = OneSecond;
};

TEST_F(ScheduleRunner, RecordsTheEntryOnThePlayingStationAndMarksItDone) {
    Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 60)};
    ASSERT_TRUE(Play(A));
    // Taken after the first connect, so that any further open caused by the runner shows up as a
    // difference.
    const int connects = Fake().CreateUrlCalls();

    TickAt(T2000 - 0.5 * OneSecond);
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    TickAt(T2000);
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
    EXPECT_EQ(Fake().CreateUrlCalls(), connects);  // no reconnect
    EXPECT_EQ(RecordedFiles(), std::vector<std::string>{"A_2024-05-06_20-00-00.mp3"});
    // TimerEnd is the scheduled end without the spare second: 21:00:00 here, although the
    // recording is stopped at 21:00:01.
    EXPECT_DOUBLE_EQ(Form->ScheduleRunner.State.TimerEnd, T2100);
    EXPECT_EQ(Form->ScheduleRunner.State.TimerUrl, A.Url);

    TickAt(T2100 + Spare - 0.1 * OneSecond);
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
    Form->ScheduleTick();  // a second call within the same second changes nothing
    EXPECT_EQ(Fake().EncoderHistory().size(), 1u);

    TickAt(T2100 + Spare);
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    ASSERT_TRUE(EncoderStopsDone());
    EXPECT_TRUE(Fake().RunningEncoders().empty());
    EXPECT_TRUE(Form->ScheduleRunner.Schedule.Entries[0].Done);
    // The fields are start, minutes, repeat, done, name and address. The 0 is rpOnce and the 1
    // shows that the done mark has reached the file, not just memory.
    EXPECT_EQ(TermineLine(0), "202405062000|60|0|1|A|http://127.0.0.1/a");
    EXPECT_EQ(Form->ScheduleDialog, nullptr);  // the runner never creates the dialog
    TickAt(T2100 + 2 * OneSecond);
    EXPECT_EQ(Fake().EncoderHistory().size(), 1u);
    EXPECT_TRUE(Messages.empty());
}

// Where the player stands when the entry becomes due: it ends up recording
// the entry's station.
TEST_F(ScheduleRunner, SwitchesToTheEntrysStationFirst) {
    enum Before { OtherStation, Stopped, InstantOnEntryStation, InstantOnOtherStation };
    for (Before before : {OtherStation, Stopped, InstantOnEntryStation, InstantOnOtherStation}) {
        SCOPED_TRACE(before);
        // Stopping comes first because it ends the timer recording of the previous pass and
        // thereby dismisses its occurrence. All passes use the same occurrence, so DismissedEnd
        // must be cleared afterwards or the runner would skip it. The fake is reset only once the
        // old encoders have finished.
        Form->Core.StopPlayback();
        Form->ScheduleRunner.State.DismissedEnd = 0;
        ASSERT_TRUE(EncoderStopsDone());
        Fake().Reset();
        std::filesystem::remove_all(ProgramFile("AUFNAHME"));
        Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 60)};
        Clock = T2000 - 10 * OneSecond;
        if (before == OtherStation || before == InstantOnOtherStation) ASSERT_TRUE(Play(B));
        if (before == InstantOnEntryStation) ASSERT_TRUE(Play(A));
        if (before == InstantOnEntryStation || before == InstantOnOtherStation) {
            Form->ToggleRecording();
            ASSERT_EQ(Form->Recording.State.Kind, rkInstant);
        }

        TickAt(T2000);
        // With an instant recording on A the stream is already open, so the same tick replaces the
        // recording. In the other three cases the runner has to connect to A first.
        if (before != InstantOnEntryStation) {
            EXPECT_EQ(Form->Core.Connection().CurrentStation().Url, A.Url);
            EXPECT_TRUE(Form->Core.Connection().PlayWanted());
            EXPECT_EQ(Form->ScheduleRunner.State.DismissedEnd, 0);  // a forced start dismisses nothing
            ASSERT_TRUE(WaitConnected());  // the connect result lets the runner act at once
        }
        EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
        ASSERT_TRUE(EncoderStopsDone());
        // Even where a recording started by hand came first, one command is left once the stops
        // are done; EncoderHistory below still counts both encoders.
        ASSERT_EQ(Fake().EncoderCommands().size(), 1u);
        EXPECT_NE(Fake().EncoderCommands()[0].find("/A_2024-05-06_20-00-00.mp3\""),
                  std::string::npos);
        EXPECT_EQ(Fake().EncoderHistory().size(),
                  before == InstantOnEntryStation || before == InstantOnOtherStation ? 2u : 1u);
    }
    EXPECT_TRUE(Messages.empty());
}

// After its recording the player goes back to what it did before the runner
// switched station.
TEST_F(ScheduleRunner, ReturnsToThePreviousStateAtTheEnd) {
    for (const bool wasPlaying : {true, false}) {
        SCOPED_TRACE(wasPlaying);
        Form->Core.StopPlayback();
        // Clears the whole state, including any dismissal and the place to return to, since both
        // passes use the same occurrence.
        Form->ScheduleRunner.State = {};
        ASSERT_TRUE(EncoderStopsDone());
        Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 60)};
        Clock = T2000 - 10 * OneSecond;
        ASSERT_TRUE(Play(B));
        // Playing B and then stopping leaves B as the current station with PlayWanted false. That
        // is the state the runner has to restore: back on B, but silent.
        if (!wasPlaying) Form->Core.StopPlayback();

        TickAt(T2000);
        ASSERT_TRUE(WaitConnected());
        ASSERT_EQ(Form->Recording.State.Kind, rkTimer);
        EXPECT_EQ(Form->Core.Connection().CurrentStation().Url, A.Url);

        TickAt(T2100 + Spare);
        EXPECT_EQ(Form->Recording.State.Kind, rkNone);
        EXPECT_EQ(Form->Core.Connection().CurrentStation().Url, B.Url);
        EXPECT_EQ(Form->Core.Connection().PlayWanted(), wasPlaying);
        if (wasPlaying) ASSERT_TRUE(WaitConnected());
        // One more tick after the return: the entry is done, so B must stay.
        TickAt(T2100 + Spare + OneSecond);
        EXPECT_EQ(Form->Core.Connection().CurrentStation().Url, B.Url) << "the runner does not switch again";
    }
    EXPECT_TRUE(Messages.empty());
}

// Connecting takes a moment after the occurrence begins; the recording makes
// it up at the end so that it holds the whole length, but never makes up
// for a player started long after the occurrence began.
TEST_F(ScheduleRunner, LateStartIsMadeUpAtTheEnd) {
    struct Case {
        double LateSeconds;
        int Minutes;
        double EndsAfterSeconds;
    } cases[] = {{0.0, 1, 0.0}, {2.5, 1, 2.5}, {40.0, 60, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.LateSeconds);
        Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, c.Minutes)};
        Form->ScheduleRunner.State = {};
        ASSERT_TRUE(Play(A));
        TickAt(T2000 + c.LateSeconds * OneSecond);
        ASSERT_EQ(Form->Recording.State.Kind, rkTimer);
        // For the 2.5 s row this is 20:00:00 + 1 min + 2.5 s + 1 s = 20:01:03.5. For the 40 s row
        // nothing is added, so the end stays at 21:00:01.
        const TDateTime end = T2000 + c.Minutes * OneMinute + c.EndsAfterSeconds * OneSecond + Spare;
        TickAt(end - 0.2 * OneSecond);
        EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
        TickAt(end + 0.05 * OneSecond);
        EXPECT_EQ(Form->Recording.State.Kind, rkNone);
        ASSERT_TRUE(EncoderStopsDone());
        Form->Core.StopPlayback();
    }
}

// The clock jumps while a timer recording runs (set by hand, or a change of
// daylight saving time): the recording still holds the scheduled length, and
// an occurrence recorded to its end is not recorded again when the clock
// comes back to it.
TEST_F(ScheduleRunner, ClockJumpsKeepTheScheduledLength) {
    struct Case {
        const char* Name;
        double JumpSeconds;
        TRepeat Repeat;
    } cases[] = {{"set back 2 h", -2 * 3600 - 12, rpOnce},
                 {"summer time ends", -3600, rpDaily},
                 {"summer time begins", 3600, rpOnce},
                 {"set forward a day", 86400, rpDaily}};
    double steady = 1000;
    // The provider refers to the local variable steady. Restore removes it when the test is left,
    // also when an ASSERT returns early, and being declared later it is destroyed before steady.
    SetSteadyProvider([&steady] { return steady; });
    struct Restore {
        ~Restore() { SetSteadyProvider({}); }
    } restore;
    // Real passing time moves both clocks by the same amount. A jump is made with TickAt alone,
    // which moves the wall clock and leaves the steady one where it is.
    auto pass = [&](double seconds) {
        steady += seconds;
        TickAt(Clock + seconds * OneSecond);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Form->Core.StopPlayback();
        ASSERT_TRUE(EncoderStopsDone());
        Form->ScheduleRunner.State = {};
        Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 2, c.Repeat)};
        Clock = T2000 - 10 * OneSecond;
        ASSERT_TRUE(Play(A));
        TickAt(T2000);
        ASSERT_EQ(Form->Recording.State.Kind, rkTimer);
        const size_t encoders = Fake().EncoderHistory().size();

        pass(12);
        TickAt(Clock + c.JumpSeconds * OneSecond);
        // 12 s have passed before the jump, so the loop covers seconds 13 to 120 of the two-minute
        // entry. The pass after it reaches 121 s, where the recording must have ended.
        for (int second = 13; second <= 120; ++second) {
            pass(1);
            ASSERT_EQ(Form->Recording.State.Kind, rkTimer) << second << " s";
        }
        pass(1);  // two minutes and the spare second
        EXPECT_EQ(Form->Recording.State.Kind, rkNone);

        // After a jump back the wall clock has not reached 20:00 again: set back 2 h 12 s, it
        // shows 18:01:49 after 121 s. The two ticks bring it into the occurrence once more. A
        // daily entry is not marked done, so Done alone cannot prevent a second recording there.
        if (c.JumpSeconds < 0) {
            TickAt(T2000 + 30 * OneSecond);
            TickAt(T2000 + 90 * OneSecond);
            EXPECT_EQ(Form->Recording.State.Kind, rkNone) << "the same occurrence again";
        }
        EXPECT_EQ(Fake().EncoderHistory().size(), encoders);
    }
}

TEST_F(ScheduleRunner, WaitsWhileTheEntrysStationConnects) {
    Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 60)};
    Fake().HoldOpens(true);
    // The open is held, so the connect stays pending across both ticks. The runner must neither
    // open the stream again nor record before it is there.
    Form->Core.PlayStation(A, true);
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 10000));
    TickAt(T2000);
    TickAt(T2000 + OneSecond);
    EXPECT_EQ(Fake().CreateUrlCalls(), 1);
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    Fake().HoldOpens(false);
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
}

TEST_F(ScheduleRunner, BackToBackEntriesGiveTwoFilesWithoutAGap) {
    Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 60), Entry(A, T2100, 30, rpDaily)};
    ASSERT_TRUE(Play(A));
    TickAt(T2000);
    TickAt(T2100 + Spare);  // ends the first and starts the second in the same call
    // The second file is named 21-00-01 because the first recording keeps the encoder through its
    // spare second.
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
    EXPECT_EQ(RecordedFiles(), (std::vector<std::string>{"A_2024-05-06_20-00-00.mp3",
                                                         "A_2024-05-06_21-00-01.mp3"}));
    ASSERT_TRUE(EncoderStopsDone());
    EXPECT_EQ(Fake().RunningEncoders().size(), 1u);
    EXPECT_TRUE(Form->ScheduleRunner.Schedule.Entries[0].Done);

    // The daily entry is never marked done; it runs again the next day.
    TickAt(T2100 + 30 * OneMinute + 2.1 * Spare);
    // The second recording began 1 s late, which is made up: 21:30:00 + 1 s + the spare second is
    // 21:30:02, and the tick is at 21:30:02.1.
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    EXPECT_FALSE(Form->ScheduleRunner.Schedule.Entries[1].Done);
    EXPECT_EQ(TermineLine(1), "202405062100|30|1|0|A|http://127.0.0.1/a");
    TickAt(T2100 + 1);
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
    EXPECT_EQ(RecordedFiles().back(), "A_2024-05-07_21-00-00.mp3");
}

TEST_F(ScheduleRunner, OverlappingEntriesOnTwoStationsRecordOneAfterTheOther) {
    Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 60), Entry(B, T2000 + 30 * OneMinute, 60)};
    ASSERT_TRUE(Play(A));
    TickAt(T2000);
    TickAt(T2000 + 30 * OneMinute);  // the second waits
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Url, A.Url);
    EXPECT_EQ(Fake().EncoderHistory().size(), 1u);

    TickAt(T2100 + Spare);
    EXPECT_TRUE(Form->ScheduleRunner.Schedule.Entries[0].Done);
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Url, B.Url);
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
    // B's entry began at 20:30 and gets its turn at 21:00:01. Half an hour is too late to be made
    // up, so it still ends at 21:30.
    EXPECT_DOUBLE_EQ(Form->ScheduleRunner.State.TimerEnd, T2100 + 30 * OneMinute);
    EXPECT_EQ(RecordedFiles().back(), "B_2024-05-06_21-00-01.mp3");
}

TEST_F(ScheduleRunner, UserStopOverridesTheOccurrenceUntilItsEnd) {
    Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 60)};
    ASSERT_TRUE(Play(A));
    TickAt(T2000);
    ASSERT_EQ(Form->Recording.State.Kind, rkTimer);
    Clock = T2000 + 10 * OneMinute;
    Form->Core.StopPlayback();
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    const int connects = Fake().CreateUrlCalls();
    TickAt(T2000 + 11 * OneMinute);
    TickAt(T2100 - OneSecond);
    EXPECT_EQ(Fake().CreateUrlCalls(), connects);
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    TickAt(T2100);
    // A dismissed occurrence is not marked done. Once its end has passed it is described as
    // expired instead of completed.
    EXPECT_FALSE(Form->ScheduleRunner.Schedule.Entries[0].Done);
    EXPECT_EQ(DescribeTermin(Form->ScheduleRunner.Schedule.Entries[0]), "Mo 06.05.2024  20:00 Uhr  (1 h 0 min)  A  [abgelaufen]");
}

TEST_F(ScheduleRunner, RecordButtonEndsOnlyTheCurrentOccurrence) {
    Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 60, rpDaily)};
    ASSERT_TRUE(Play(A));
    TickAt(T2000);
    ASSERT_EQ(Form->Recording.State.Kind, rkTimer);
    Clock = T2000 + 5 * OneMinute;
    Form->ToggleRecording();
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    // The dismissal is kept as the end of the occurrence, 21:00 today. Tomorrow's occurrence ends
    // later and is therefore not covered by it.
    EXPECT_DOUBLE_EQ(Form->ScheduleRunner.State.DismissedEnd, T2100);
    TickAt(T2000 + 6 * OneMinute);
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);  // still playing, not restarted
    EXPECT_NE(Form->Core.Connection().LiveChannel(), 0u);
    TickAt(T2000 + 1);  // tomorrow's occurrence
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
}

TEST_F(ScheduleRunner, FailingStartIsReportedOncePerOccurrenceAndRetried) {
    Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 60, rpDaily)};
    ASSERT_TRUE(Play(A));
    Fake().SetEncoderFails(KW_ERROR_PROCESS);
    // A real box runs a nested main loop in which the timer ticks on.
    SetMessageBoxHooks({[this](const std::string& text) {
                            Messages.push_back(text);
                            // The tick inside the message re-enters the runner while the failure
                            // is still being reported. The occurrence must already count as
                            // reported by then, or each box would open another.
                            Form->ScheduleTick();
                        },
                        {}});
    for (int s = 0; s < 5; ++s) TickAt(T2000 + s * OneSecond);
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);

    Fake().SetEncoderFails(0);
    TickAt(T2000 + 5 * OneSecond);
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
    EXPECT_EQ(Messages.size(), 1u);

    // The next occurrence is a new one: reported again.
    TickAt(T2100);
    Fake().SetEncoderFails(KW_ERROR_PROCESS);
    TickAt(T2000 + 1);
    // Two failing ticks in the next day's occurrence add a single message, which makes two in all.
    TickAt(T2000 + 1 + OneSecond);
    EXPECT_EQ(Messages.size(), 2u);
}

TEST_F(ScheduleRunner, DialogRowsAreRefreshedOnlyWhileVisible) {
    Form->ScheduleRunner.Schedule.Entries = {Entry(A, T2000, 60), Entry(A, T2100, 60)};
    Form->ScheduleClick();
    TTermineForm* dialog = Form->ScheduleDialog;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Visible());
    Form->ScheduleClick();
    EXPECT_EQ(Form->ScheduleDialog, dialog);  // created once

    auto rows = [dialog] {
        std::vector<std::string> out;
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(dialog->TerminList));
        GtkTreeIter it;
        for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok;
             ok = gtk_tree_model_iter_next(model, &it)) {
            // gtk_tree_model_get hands out a newly allocated copy of the string, which is freed
            // after it has been copied into the vector. The -1 ends the list of columns.
            gchar* text = nullptr;
            gtk_tree_model_get(model, &it, 0, &text, -1);
            out.emplace_back(text);
            g_free(text);
        }
        return out;
    };
    ASSERT_TRUE(Play(A));
    TickAt(T2000);
    TickAt(T2100 + Spare);  // first done while visible; the second starts
    EXPECT_EQ(rows()[0], "Mo 06.05.2024  20:00 Uhr  (1 h 0 min)  A  [erledigt]");

    gtk_widget_hide(dialog->Window);
    TickAt(T2100 + 60 * OneMinute + 2.1 * Spare);  // second done while hidden
    EXPECT_TRUE(Form->ScheduleRunner.Schedule.Entries[1].Done);
    // The entry is done, but the row still shows its old text because the window was hidden.
    // Opening the dialog again brings it up to date.
    EXPECT_EQ(rows()[1], "Mo 06.05.2024  21:00 Uhr  (1 h 0 min)  A");
    Form->ScheduleClick();
    EXPECT_EQ(rows()[1], "Mo 06.05.2024  21:00 Uhr  (1 h 0 min)  A  [erledigt]");
}

}  // namespace
