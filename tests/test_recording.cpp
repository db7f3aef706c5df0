// Recording with the fake audio table: the encoder command line, file names,
// the messages, the recording line and the record button.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "recording_fixture.h"
#include "rescue.h"
#include "ucontrols.h"
#include "wait_for.h"

namespace {

// Recording tests on top of the fixture's form, fake audio library, message list and Clock. Clock
// is set by hand and goes into file names and running times, so a name can be predicted to the
// second. Stopping returns before the encoder has ended, so a test calls EncoderStopsDone before
// it looks at LastFile, the saved line or the finished files.
class Recording : public RecordingFixture {
protected:
    // `station` plays live, connected through the player's own command.
    void GoLive(const TStation& station) { ASSERT_TRUE(Play(station)); }
    // Folder ends with a slash and this path does not, so callers put "/" between it and a file
    // name.
    std::string Recordings() const { return Folder + "AUFNAHME"; }
};

const TStation RadioEins{"Radio Eins", "http://127.0.0.1/eins", ""};

// The same call is repeated while the entry called lame in the program folder changes. Only a
// regular file, or a link that leads to one, puts the folder's path into the command; otherwise
// the bare name stays.
TEST_F(Recording, CommandLineNamesTheProgramFoldersOwnLame) {
    // The file need not exist: its path is only copied into the command. The space in it is why
    // the expected text has quotes around each path.
    const std::string file = "/opt/player/AUFNAHME/Radio Eins_2024-05-01_20-05-09.mp3";
    const std::string bare = "\"lame\" -b 128 - \"" + file + "\"";
    const std::string own = "\"" + Folder + "lame\" -b 128 - \"" + file + "\"";
    EXPECT_EQ(LameCommandLine(Folder, file), bare);

    std::filesystem::create_directory(Folder + "lame");  // a folder is no encoder
    EXPECT_EQ(LameCommandLine(Folder, file), bare);
    // The name has to be free again before the next step, because symlink() fails if an entry of
    // that name exists.
    std::filesystem::remove(Folder + "lame");

    // symlink() does not check its target, so this succeeds and leaves a link that leads nowhere.
    ASSERT_EQ(symlink("/nonexistent/lame", (Folder + "lame").c_str()), 0);  // dangling
    EXPECT_EQ(LameCommandLine(Folder, file), bare);
    std::filesystem::remove(Folder + "lame");

    WriteProgramFile("lame.real", "#!/bin/sh\n");
    ASSERT_EQ(symlink((Folder + "lame.real").c_str(), (Folder + "lame").c_str()), 0);
    EXPECT_EQ(LameCommandLine(Folder, file), own);  // links are followed
    // This removes the link and not its target; lame.real stays but plays no further part.
    std::filesystem::remove(Folder + "lame");

    WriteProgramFile("lame", "#!/bin/sh\n");
    EXPECT_EQ(LameCommandLine(Folder, file), own);
}

TEST_F(Recording, FileIsNamedAfterStationAndStartTime) {
    // The slash, the colon and the question mark each become an underscore, and one more separates
    // name and time: "a/b:c?" gives "a_b_c_" plus "_2024-05-01", hence the two in a row. An empty
    // station name is replaced by "Aufnahme".
    struct Case {
        const char* Station;
        const char* File;
    } cases[] = {
        {"Radio Eins", "Radio Eins_2024-05-01_20-05-09.mp3"},
        {"a/b:c?", "a_b_c__2024-05-01_20-05-09.mp3"},
        {"", "Aufnahme_2024-05-01_20-05-09.mp3"},
    };
    // The time stands still for all cases. Their names differ, so no file gets a number appended.
    Clock = At(2024, 5, 1, 20, 5, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Station);
        GoLive(TStation{c.Station, "http://127.0.0.1/x", ""});
        Form->StartRecording(rkInstant);
        const std::string path = Recordings() + "/" + c.File;
        EXPECT_EQ(Form->Recording.State.Kind, rkInstant);
        EXPECT_NE(Form->Recording.State.Encoder, 0u);
        EXPECT_EQ(Form->Recording.State.File, path);
        EXPECT_DOUBLE_EQ(Form->Recording.State.Start, Clock);
        // The list must hold exactly one command in each pass, so encoders stopped in earlier
        // passes may no longer appear in it; EncoderHistory is the list that keeps them.
        EXPECT_EQ(Fake().EncoderCommands(),
                  std::vector<std::string>{"\"lame\" -b 128 - \"" + path + "\""});
        EXPECT_TRUE(Form->RecordButton->Active());
        Form->StopRecording();
        EXPECT_FALSE(Form->RecordButton->Active());
        ASSERT_TRUE(EncoderStopsDone());
        // LastFile is the bare file name, while State.File above is the full path.
        EXPECT_EQ(Form->Recording.State.LastFile, c.File);
    }
    EXPECT_TRUE(Messages.empty());
}

// Two recordings started within one second must not share a file: lame
// would overwrite the first.
TEST_F(Recording, SameSecondGetsANumberedName) {
    Clock = At(2024, 5, 1, 20, 5, 9);
    // An ofstream creates no folders, so the folder must be there before the earlier file is
    // written.
    std::filesystem::create_directories(Recordings());
    const std::string earlier = Recordings() + "/Radio Eins_2024-05-01_20-05-09.mp3";
    { std::ofstream(earlier) << "an earlier recording"; }

    GoLive(RadioEins);
    // Each pass is one start and one stop with Clock unchanged, so all three recordings want the
    // same name.
    for (int i = 0; i < 3; ++i) {
        Form->ToggleRecording();
        Form->ToggleRecording();
    }
    // Numbering begins at 2 because the earlier file holds the plain name. That file is not in
    // this list although it lies in the same folder.
    EXPECT_EQ(RecordedFiles(), (std::vector<std::string>{
                                   "Radio Eins_2024-05-01_20-05-09_2.mp3",
                                   "Radio Eins_2024-05-01_20-05-09_3.mp3",
                                   "Radio Eins_2024-05-01_20-05-09_4.mp3",
                               }));
    // The old content shows that the earlier file was neither truncated nor replaced.
    std::ifstream in(earlier);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "an earlier recording");
}

// Three causes in turn, each with exactly one message. Messages is cleared in between because the
// whole list is compared.
TEST_F(Recording, FailuresAreReportedWithTheirMessages) {
    // No stream.
    Form->ToggleRecording();
    EXPECT_EQ(Messages, std::vector<std::string>{"Zum Aufnehmen bitte zuerst einen Sender starten."});
    EXPECT_TRUE(Fake().EncoderHistory().empty());

    // The encoder does not start: the library's error number, no file left over.
    Messages.clear();
    // From here on a stream is playing, so the next failures cannot come from the check for a
    // missing station.
    GoLive(RadioEins);
    // The number in the message is this constant's value, 46.
    Fake().SetEncoderFails(KW_ERROR_PROCESS);
    Form->ToggleRecording();
    EXPECT_EQ(Messages, std::vector<std::string>{
                            "Die Aufnahme konnte nicht gestartet werden (Fehler 46).\n"
                            "Liegt lame im Ordner des Players oder ist es installiert "
                            "(sudo apt install lame)?"});
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    EXPECT_EQ(Form->Recording.State.Encoder, 0u);
    // is_empty throws for a path that does not exist, so this also shows that the folder was
    // created before the encoder was tried.
    EXPECT_TRUE(std::filesystem::is_empty(Recordings()));

    // The folder cannot be created: a file stands in its way.
    Messages.clear();
    // Zero lets the encoder start again, which leaves the blocked folder as the only cause of the
    // next failure.
    Fake().SetEncoderFails(0);
    // The folder has to go first, since a file of the same name cannot be written while it is
    // there.
    std::filesystem::remove_all(Recordings());
    WriteProgramFile("AUFNAHME", "");
    Form->ToggleRecording();
    EXPECT_EQ(Messages, std::vector<std::string>{"Der Ordner AUFNAHME konnte nicht angelegt werden."});
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    // Still empty after both attempts: a start that fails does not enter the history, and without
    // a folder no encoder is started.
    EXPECT_TRUE(Fake().EncoderHistory().empty());
}

TEST_F(Recording, LineShowsKindRunningTimeAndFile) {
    struct Case {
        ::RecordKind Kind;
        // Added to the start time; a negative value stands for a clock that was set back during
        // the recording.
        double Seconds;
        // 3725 s is 1 h, 2 min and 5 s. 360000 s is 100 h, so hours grow past two digits and do
        // not wrap at a day. 2.4 and 2.6 go to the nearest second, 2 and 3, and -5 is shown as
        // zero.
        const char* Shown;
    } cases[] = {
        {rkInstant, 187, "\u25CF Aufnahme  00:03:07  \u2013  R_2024-05-01_20-05-09.mp3"},
        {rkInstant, 3725, "\u25CF Aufnahme  01:02:05  \u2013  R_2024-05-01_20-05-09.mp3"},
        {rkTimer, 360000, "\u25CF Timer-Aufnahme  100:00:00  \u2013  R_2024-05-01_20-05-09.mp3"},
        {rkInstant, 2.4, "\u25CF Aufnahme  00:00:02  \u2013  R_2024-05-01_20-05-09.mp3"},
        {rkInstant, 2.6, "\u25CF Aufnahme  00:00:03  \u2013  R_2024-05-01_20-05-09.mp3"},
        {rkInstant, -5, "\u25CF Aufnahme  00:00:00  \u2013  R_2024-05-01_20-05-09.mp3"},
    };
    const TDateTime start = At(2024, 5, 1, 20, 5, 9);
    GoLive(TStation{"R", "http://127.0.0.1/r", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Shown);
        // Set back before each start, since the start time becomes part of the expected file name.
        Clock = start;
        Form->StartRecording(c.Kind);
        ASSERT_EQ(Form->Recording.State.Kind, c.Kind);
        // Only the clock moves, no real time passes; the line changes once UpdateRecordLine reads
        // it.
        Clock = start + c.Seconds * OneSecond;
        Form->UpdateRecordLine();
        EXPECT_TRUE(RecordLineShows(c.Shown)) << RecordLine();
        EXPECT_EQ(RecordLineColour(), ColRed);
        Form->StopRecording();
        ASSERT_TRUE(EncoderStopsDone());
        std::filesystem::remove_all(Recordings());  // the next case gets the same name
    }
    // The file itself was removed at the end of the last pass, so the line rests on the result
    // noted when the stop finished, not on a new look at the disk.
    EXPECT_EQ(RecordLine(), "Gespeichert in AUFNAHME: R_2024-05-01_20-05-09.mp3");
    EXPECT_EQ(RecordLineColour(), ColMuted);

    // The saved line stays until the next recording, or until another
    // station is chosen: it would pass for that station's.
    Clock = start;
    Form->StartRecording(rkInstant);
    // The new start clears the earlier result, otherwise the old file would still be reported as
    // saved during this recording.
    EXPECT_TRUE(Form->Recording.State.LastFile.empty());
    Form->StopRecording();
    ASSERT_TRUE(EncoderStopsDone());
    EXPECT_EQ(RecordLine(), "Gespeichert in AUFNAHME: R_2024-05-01_20-05-09.mp3");
    Form->Core.StopStream();
    GoLive(TStation{"Other", "http://127.0.0.1/o", ""});
    Form->UpdateRecordLine();
    EXPECT_EQ(RecordLine(), "");
}

TEST_F(Recording, ButtonTwiceStopsTheRecordingJustStarted) {
    GoLive(RadioEins);
    Form->ToggleRecording();
    Form->StartRecording(rkInstant);  // a second start while one runs does nothing
    // The history would also show a second encoder that was started and ended again at once; the
    // list of running ones would not.
    EXPECT_EQ(Fake().EncoderHistory().size(), 1u);
    Form->ToggleRecording();
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    EXPECT_EQ(Form->Recording.State.Encoder, 0u);
    ASSERT_TRUE(EncoderStopsDone());
    EXPECT_TRUE(Fake().RunningEncoders().empty());
    // This test leaves Clock alone, so the date and time in the name are the fixture's own.
    EXPECT_TRUE(RecordLineShows("Gespeichert in AUFNAHME: Radio Eins_2024-05-06_12-00-00.mp3"))
        << RecordLine();
    EXPECT_TRUE(Messages.empty());
}

TEST_F(Recording, StoppingTheStreamCompletesTheRecording) {
    ASSERT_TRUE(Play(RadioEins));
    Form->ToggleRecording();
    ASSERT_EQ(Form->Recording.State.Kind, rkInstant);
    // The record button is not touched: ending playback must by itself end the recording and its
    // encoder.
    Form->Core.StopPlayback();
    // The kind is reset at once, while the encoder may still be finishing, hence the wait before
    // the running ones are counted.
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    ASSERT_TRUE(EncoderStopsDone());
    EXPECT_TRUE(Fake().RunningEncoders().empty());
}

// lame exiting at once with status 0 leaves an empty file; one that ends
// early, fails or is killed makes the stop report failure. Neither is
// "Gespeichert".
TEST_F(Recording, FailedRecordingIsReportedAndNeverClaimedSaved) {
    // Writes and StopFails vary independently, and only a written file together with a clean stop
    // counts as saved. In the third case a file with data exists and is still reported as failed.
    struct Case {
        const char* Name;
        bool Writes, StopFails;
        const char* Line;
        TColor Colour;
    } cases[] = {
        {"saved", true, false, "Gespeichert in AUFNAHME: R_2024-05-01_20-05-09.mp3", ColMuted},
        {"nothing written", false, false, "Aufnahme fehlgeschlagen: R_2024-05-01_20-05-09.mp3", ColRed},
        {"encoder failed", true, true, "Aufnahme fehlgeschlagen: R_2024-05-01_20-05-09.mp3", ColRed},
        {"failed, nothing written", false, true, "Aufnahme fehlgeschlagen: R_2024-05-01_20-05-09.mp3",
         ColRed},
    };
    Clock = At(2024, 5, 1, 20, 5, 9);
    GoLive(TStation{"R", "http://127.0.0.1/r", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fake keeps both settings between passes, so each pass sets both before it starts its
        // encoder.
        Fake().SetEncoderWritesFile(c.Writes);
        Fake().SetEncoderStopFails(c.StopFails);
        Form->ToggleRecording();
        ASSERT_EQ(Form->Recording.State.Kind, rkInstant);
        Form->ToggleRecording();
        ASSERT_TRUE(EncoderStopsDone());
        EXPECT_TRUE(RecordLineShows(c.Line)) << RecordLine();
        EXPECT_EQ(RecordLineColour(), c.Colour);
        std::filesystem::remove_all(Recordings());  // the next case gets the same name
    }
    // A failure at the end appears only in the recording line; no message is raised for it.
    EXPECT_TRUE(Messages.empty());
}

// A lame that takes long to finish never holds up the window: the stop
// returns at once, and "Gespeichert" follows when the file is complete.
TEST_F(Recording, StoppingNeverWaitsForTheEncoder) {
    GoLive(RadioEins);
    Form->ToggleRecording();
    ASSERT_EQ(Form->Recording.State.Kind, rkInstant);
    // Must be set before the toggle that stops, or the encoder could finish before the hold takes
    // effect.
    Fake().HoldEncoderStops(true);
    // If the stop did wait, this thread would hang in the toggle and never reach the release
    // below. The rescue lifts the hold after ten seconds, so the test fails and does not hang.
    kwtest::Rescue rescue(std::chrono::seconds(10), [this] { Fake().HoldEncoderStops(false); });
    Form->ToggleRecording();
    ASSERT_TRUE(rescue.Done()) << "the stop waited for the encoder";
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    EXPECT_EQ(Form->Recording.State.Encoder, 0u);
    EXPECT_FALSE(Form->RecordButton->Active());
    EXPECT_TRUE(RecordLineShows("Aufnahme wird abgeschlossen: Radio Eins_2024-05-06_12-00-00.mp3"))
        << RecordLine();
    // One blocked stop shows that the encoder is really being ended while this thread goes on.
    // Without this wait the next check could pass merely because the stop had not begun.
    ASSERT_TRUE(PumpUntil([this] { return Fake().BlockedEncoderStops() == 1; }, 10000));
    // Handles whatever is pending for the window, so a "Gespeichert" sent too early would show in
    // the next line.
    Pump();
    EXPECT_TRUE(RecordLineShows("Aufnahme wird abgeschlossen: Radio Eins_2024-05-06_12-00-00.mp3"));

    Fake().HoldEncoderStops(false);
    ASSERT_TRUE(EncoderStopsDone());
    EXPECT_TRUE(RecordLineShows("Gespeichert in AUFNAHME: Radio Eins_2024-05-06_12-00-00.mp3"))
        << RecordLine();
}

// Closing completes every recording before the audio library goes.
TEST_F(Recording, ClosingWaitsForTheEncoderBeforeFreeingTheLibrary) {
    GoLive(RadioEins);
    Form->ToggleRecording();
    Fake().HoldEncoderStops(true);
    // FormClose is expected to block this thread until the encoder ends, so the hold has to be
    // lifted from another one. It is lifted only once a stop is seen blocked, which makes sure
    // that closing really met a busy encoder.
    std::thread releaser([&] {
        EXPECT_TRUE(kwtest::WaitFor([this] { return Fake().BlockedEncoderStops() > 0; }, std::chrono::seconds(10)));
        Fake().HoldEncoderStops(false);
    });
    Form->FormClose();
    releaser.join();
    // Counted by the fake when the library is freed: zero means that the encoder had ended before
    // that.
    EXPECT_EQ(Fake().EncodersRunningAtFree(), 0);
    EXPECT_FALSE(ReadProgramFile("AUFNAHME/Radio Eins_2024-05-06_12-00-00.mp3").empty());
}

// A change of station ends a running recording only when the user says so,
// as closing the window does; without a recording nothing is asked.
TEST_F(Recording, ChangingStationAsksBeforeEndingARecording) {
    const TStation other{"Andere", "http://127.0.0.1/andere", ""};
    struct Case {
        const char* Name;
        // Answer has no effect in the first case, because no question is asked there.
        bool Recording, Answer;
        const char* StationAfter;
        ::RecordKind KindAfter;
    } cases[] = {{"no recording", false, false, "Andere", rkNone},
                 {"answered no", true, false, "Radio Eins", rkInstant},
                 {"answered yes", true, true, "Andere", rkNone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Questions.clear();
        GoLive(RadioEins);
        if (c.Recording) Form->ToggleRecording();
        AnswerYes = c.Answer;
        // With a recording running, the answer decides both results: "no" keeps Radio Eins and
        // rkInstant, "yes" gives "Andere" and rkNone.
        Form->Core.OpenAddress(other.Url, other.Name);
        EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, c.StationAfter);
        EXPECT_EQ(Form->Recording.State.Kind, c.KindAfter);
        // Comparing the whole list also catches a question asked twice.
        EXPECT_EQ(Questions, c.Recording ? std::vector<std::string>{"Es läuft gerade eine Aufnahme.\n"
                                                                     "Aufnahme beenden und den Sender wechseln?"}
                                         : std::vector<std::string>{});
        // After "answered no" the recording is still running. It must end here, or the next pass's
        // toggle would stop it and not start a new one.
        Form->Core.StopPlayback();
        ASSERT_TRUE(EncoderStopsDone());
    }
}

// The address is that of the station now wanted, empty if the user simply stopped. If an entry is
// due and its address differs, the end of its occurrence is noted in DismissedEnd; if it is the
// same, or nothing is due, the value stays 0.
TEST_F(Recording, DismissActiveOccurrenceLeavesOnlyTheEntrysOwnStation) {
    const std::string a = "http://127.0.0.1/a", b = "http://127.0.0.1/b";
    // With 20:30 as the time, an entry from 20:00 for 60 minutes is due and ends at 21:00. In the
    // last case the first entry ended at 19:30, and the second, due until 20:45, has the wanted
    // address, so the result is 0. The third is due as well but is not consulted; it would have
    // given 21:15.
    Clock = At(2024, 5, 6, 20, 30);
    struct Case {
        const char* Name;
        std::vector<TTermin> Entries;
        std::string Address;
        TDateTime Dismissed;
    } cases[] = {
        {"user stop", {{At(2024, 5, 6, 20, 0), 60, rpOnce, false, "A", a}}, "",
         At(2024, 5, 6, 21, 0)},
        {"other station", {{At(2024, 5, 6, 20, 0), 60, rpOnce, false, "A", a}}, b,
         At(2024, 5, 6, 21, 0)},
        {"own station", {{At(2024, 5, 6, 20, 0), 60, rpOnce, false, "A", a}}, a, 0},
        {"nothing due", {{At(2024, 5, 6, 21, 0), 60, rpOnce, false, "A", a}}, "", 0},
        {"first due entry decides",
         {{At(2024, 5, 6, 19, 0), 30, rpOnce, false, "B", b},
          {At(2024, 5, 6, 20, 0), 45, rpDaily, false, "A", a},
          {At(2024, 5, 6, 20, 15), 60, rpOnce, false, "B", b}},
         a, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Form->ScheduleRunner.Schedule.Entries = c.Entries;
        // Cleared in each pass, because an expected 0 means that the call left the value alone.
        Form->ScheduleRunner.State.DismissedEnd = 0;
        Form->DismissActiveOccurrence(c.Address);
        // Times are floating-point numbers, so they are compared to within a tenth of a second.
        EXPECT_NEAR(Form->ScheduleRunner.State.DismissedEnd, c.Dismissed, OneSecond / 10);
    }
}

}  // namespace

namespace {

// A dropped connection pauses the recording; after the reconnect lame goes
// on into a hidden part that is joined to the file at the end. A station
// that stays away ends the recording with the player.
TEST_F(Recording, WaitsThroughADropAndEndsWhenTheStationStaysAway) {
    Clock = At(2024, 5, 1, 20, 5, 9);
    ASSERT_TRUE(Play(RadioEins));
    Form->ToggleRecording();
    ASSERT_EQ(Form->Recording.State.Kind, rkInstant);
    const std::string file = Recordings() + "/Radio Eins_2024-05-01_20-05-09.mp3";

    // The fake only marks the channel as stopped; the player notices the drop when WatchConnection
    // looks.
    Fake().SetActive(Form->Core.Connection().LiveChannel(), KW_ACTIVE_STOPPED);
    Form->Core.WatchConnection();
    EXPECT_EQ(Form->Core.Connection().LiveChannel(), 0u);
    // A kind without an encoder is the waiting state: the recording still counts as running, but
    // nothing is being encoded.
    EXPECT_EQ(Form->Recording.State.Kind, rkInstant);
    EXPECT_EQ(Form->Recording.State.Encoder, 0u);
    EXPECT_EQ(RecordLine(), "Aufnahme wartet auf Verbindung \u2026");

    Clock += 4 * OneSecond;
    Form->Core.RetryConnect();
    // The new connection is not yet there when RetryConnect returns, so the encoder can be checked
    // only after this wait.
    ASSERT_TRUE(WaitConnected());
    EXPECT_NE(Form->Recording.State.Encoder, 0u);
    EXPECT_EQ(Form->Recording.State.File, file);
    // The running time counts from the original start, so the four seconds without a connection
    // are included.
    EXPECT_TRUE(RecordLineShows("\u25CF Aufnahme  00:00:04  \u2013  Radio Eins_2024-05-01_20-05-09.mp3"))
        << RecordLine();
    const std::string part = Recordings() + "/.Radio Eins_2024-05-01_20-05-09.mp3.teil2";
    // The part has a leading dot and "teil2" at its end. Its command also has -t, which keeps lame
    // from writing its info tag, a frame that belongs only at the start of an MP3 file and not in
    // the middle of a joined one.
    EXPECT_EQ(Fake().EncoderHistory().back(), "\"lame\" -b 128 -t - \"" + part + "\"");

    // LiveChannel is asked again because it was 0 after the drop and the reconnect has set a new
    // one.
    Fake().SetActive(Form->Core.Connection().LiveChannel(), KW_ACTIVE_STOPPED);
    Form->Core.WatchConnection();
    FakeBass::UrlScript away;
    away.Succeeds = false;
    // Set before the retries, so that each of them fails from here on.
    Fake().SetDefaultUrlScript(away);
    ASSERT_TRUE(PumpUntil(
        [this] {
            // The player's patience is measured on Clock, so each poll moves it on by a minute and
            // the test need not wait in real time.
            Clock += OneMinute;
            Form->Core.RetryConnect();
            return !Form->Core.Connection().PlayWanted();
        },
        20000));
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    ASSERT_TRUE(EncoderStopsDone());
    EXPECT_EQ(Form->Recording.State.LastFile, "Radio Eins_2024-05-01_20-05-09.mp3");
    EXPECT_FALSE(Form->Recording.State.LastFailed);
    std::vector<std::string> left;
    // The listing includes names that begin with a dot, so a part left behind would show up here.
    for (const auto& entry : std::filesystem::directory_iterator(Recordings()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Radio Eins_2024-05-01_20-05-09.mp3"}) << "the part was joined";
}

}  // namespace
