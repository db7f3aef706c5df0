// The recording and the schedule runner as core units, without a window:
// started with explicit arguments, told of the connection, their files
// completed on the real worker; the runner drives a small stand-in player
// through its callbacks. No GTK, no X display.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "mp3_frames.h"
#include "temp_folder.h"
#include "urecorder_raw.h"
#include "urecorder_trouble.h"
#include "uschedule_runner.h"

namespace {

const TStation RadioEins{"Radio Eins", "http://127.0.0.1/eins", ""};

class recordingCore : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        Recording =
            std::make_unique<TRecording>(Workers, AppFolder, TRecordOptions{}, TRecording::THooks{[this] { ++Changes; }, {}});
    }
    void TearDown() override {
        if (Recording) Recording->Stop();
        CoreFixture::TearDown();  // the workers' results arrive first
        Recording.reset();
    }

    TRecordRequest Request(const TStation& station, kw_handle channel, ::RecordKind kind = rkInstant) {
        TRecordRequest request;
        request.Kind = kind;
        request.Station = station;
        request.Channel = channel;
        return request;
    }
    bool Saved(const std::string& name) {
        return PumpUntil([&] { return Recording->State.LastFile == name && Recording->State.FinishingFile.empty(); },
                         10000);
    }
    std::string Recordings() const { return AppFolder + "AUFNAHME"; }

    std::unique_ptr<TRecording> Recording;
    int Changes = 0;
};

constexpr size_t Frame = kwtest::Mp3FrameBytes;
using kwtest::Mp3Frames;

// The original audio is downloaded seconds before it is heard: a recording
// starts with the unit heard at the click, a title's file begins with the
// unit where the engine saw the title begin, and the last file ends with what
// was heard at the stop, not with what was downloaded by then.
TEST_F(recordingCore, OriginalAudioStartsCutsAndStopsAtTheStreamBytesHeard) {
    Recording->SetOptions({TRecordSplit::PerTitle, TRecordFormat::Original});
    const kw_handle live = OpenLive(RadioEins.Url);
    TRawRecordSink& sink = *Recording->RawSink();
    const auto download = [&sink](int from, int to) {
        const std::string bytes = Mp3Frames(from, to);
        for (size_t pos = 0; pos < bytes.size(); pos += 1000)
            sink.Feed(bytes.data() + pos, uint32_t(std::min<size_t>(1000, bytes.size() - pos)));
    };
    download(0, 40);
    Fake().SetStreamBytes(live, ~uint64_t{0}, 10 * Frame + 5);  // frame 10 is heard
    TRecordRequest request = Request(RadioEins, live);
    request.Title = "Eins";
    request.StreamExt = ".mp3";
    std::string failure;
    ASSERT_TRUE(Recording->Start(request, failure)) << failure;
    download(40, 60);
    Fake().SetStreamBytes(live, 30 * Frame + 200, 31 * Frame);  // the title heard began in frame 30
    Recording->TitleChanged(live, "Zwei");
    download(60, 80);
    Fake().SetStreamBytes(live, 30 * Frame + 200, 50 * Frame + 100);
    Recording->Stop();
    ASSERT_TRUE(PumpUntil([&] { return Recording->State.FinishingFile.empty() && Workers.Running() == 0; }, 10000));

    std::vector<std::string> audio;
    for (const auto& entry : std::filesystem::directory_iterator(Recordings() + "/Radio Eins")) {
        const std::string bytes = kwtest::ReadFile(entry.path().string());
        audio.push_back(bytes.substr(std::min(bytes.size(), bytes.find("\xFF\xFB"))));  // after the tag
    }
    std::sort(audio.begin(), audio.end(), [](const std::string& a, const std::string& b) { return a[10] < b[10]; });
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_TRUE(audio[0] == Mp3Frames(10, 30)) << "first file: frames " << int(audio[0][10]) << " on, "
                                            << audio[0].size() / Frame << " of them";
    EXPECT_TRUE(audio[1] == Mp3Frames(30, 50)) << "second file: frames " << int(audio[1][10]) << " on, "
                                            << audio[1].size() / Frame << " of them";
}

TEST_F(recordingCore, StartsWithItsArgumentsAndCompletesTheFileOnAWorker) {
    struct Case {
        const char* Station;
        ::RecordKind Kind;
        const char* File;
    } cases[] = {
        {"Radio Eins", rkInstant, "Radio Eins_2024-05-01_20-05-09.mp3"},
        {"a/b:c?", rkTimer, "a_b_c__2024-05-01_20-05-09.mp3"},
        {"", rkInstant, "Aufnahme_2024-05-01_20-05-09.mp3"},
    };
    Clock = EncodeDateTime(2024, 5, 1, 20, 5, 9);
    const kw_handle live = OpenLive(RadioEins.Url);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string path = Recordings() + "/" + c.File;
        const int changes = Changes;
        std::string failure;
        ASSERT_TRUE(Recording->Start(Request({c.Station, RadioEins.Url, ""}, live, c.Kind), failure)) << failure;
        EXPECT_EQ(Recording->State.Kind, c.Kind);
        EXPECT_EQ(Recording->State.File, path);
        EXPECT_DOUBLE_EQ(Recording->State.Start, Clock);
        EXPECT_NE(Recording->State.Encoder, 0u);
        EXPECT_EQ(Fake().EncoderHistory().back(), LameCommandLine(AppFolder, path));
        EXPECT_GT(Changes, changes);

        Recording->Stop();
        EXPECT_EQ(Recording->State.Kind, rkNone);
        EXPECT_EQ(Recording->State.Encoder, 0u);
        EXPECT_EQ(Recording->State.FinishingFile, c.File);  // the worker completes it
        ASSERT_TRUE(Saved(c.File));
        EXPECT_FALSE(Recording->State.LastFailed);
        EXPECT_TRUE(Fake().RunningEncoders().empty());
    }
}

TEST_F(recordingCore, FolderIsCreatedWithItsParents) {
    Recording = std::make_unique<TRecording>(Workers, AppFolder + "deep/er/", TRecordOptions{}, TRecording::THooks{});
    std::string failure;
    ASSERT_TRUE(Recording->Start(Request(RadioEins, OpenLive(RadioEins.Url)), failure)) << failure;
    EXPECT_EQ(Recording->State.Kind, rkInstant);
    EXPECT_TRUE(std::filesystem::is_directory(AppFolder + "deep/er/AUFNAHME"));
}

TEST_F(recordingCore, StartThatCannotRecordSaysWhyAndLeavesNothingRunning) {
    const kw_handle live = OpenLive(RadioEins.Url);
    std::string failure;
    EXPECT_FALSE(Recording->Start(Request(RadioEins, 0), failure));  // no live stream
    EXPECT_EQ(failure, "");

    kwtest::WriteFile(Recordings(), "a file where the folder belongs");
    EXPECT_FALSE(Recording->Start(Request(RadioEins, live), failure));
    EXPECT_EQ(failure, "Der Ordner AUFNAHME konnte nicht angelegt werden.");
    std::filesystem::remove(Recordings());

    Fake().SetEncoderFails(KW_ERROR_FILEOPEN);
    EXPECT_FALSE(Recording->Start(Request(RadioEins, live), failure));
    EXPECT_EQ(failure, EncoderFailedText(KW_ERROR_FILEOPEN));
    Fake().SetEncoderFails(0);

    EXPECT_EQ(Recording->State.Kind, rkNone);
    EXPECT_TRUE(Fake().RunningEncoders().empty());
    ASSERT_TRUE(Recording->Start(Request(RadioEins, live), failure));
    EXPECT_FALSE(Recording->Start(Request(RadioEins, live), failure));  // one runs already
    EXPECT_EQ(Fake().RunningEncoders().size(), 1u);
}

// A dropped connection pauses the recording; lame goes on into a hidden part
// after the reconnect, joined to the file at the end; a link planted under
// the part's name is passed by, never written through. A continuation that
// cannot start ends the recording.
TEST_F(recordingCore, WaitsThroughADropAndGoesOnInAContinuation) {
    Clock = EncodeDateTime(2024, 5, 1, 20, 5, 9);
    const std::string name = "Radio Eins_2024-05-01_20-05-09.mp3";
    std::string failure;
    ASSERT_TRUE(Recording->Start(Request(RadioEins, OpenLive(RadioEins.Url)), failure));
    Recording->ConnectionLost();
    EXPECT_TRUE(Recording->State.Waiting);
    EXPECT_EQ(Recording->State.Encoder, 0u);
    EXPECT_EQ(Recording->State.Kind, rkInstant);
    const std::string victim = Recordings() + "/victim.txt";
    std::ofstream(victim) << "victim";
    std::filesystem::create_symlink(victim, Recordings() + "/." + name + ".teil2");

    Recording->ConnectionBack(OpenLive(RadioEins.Url));
    EXPECT_FALSE(Recording->State.Waiting);
    EXPECT_NE(Recording->State.Encoder, 0u);
    EXPECT_EQ(Fake().EncoderHistory().back(),
              "\"lame\" -b 128 -t - \"" + Recordings() + "/." + name + ".teil3\"");
    Recording->Stop();
    ASSERT_TRUE(Saved(name));
    EXPECT_FALSE(std::filesystem::exists(Recordings() + "/." + name + ".teil3"));
    EXPECT_EQ(kwtest::ReadFile(victim), "victim");

    ASSERT_TRUE(Recording->Start(Request(RadioEins, OpenLive(RadioEins.Url)), failure));
    Recording->ConnectionLost();
    Fake().SetEncoderFails(KW_ERROR_FILEOPEN);
    Recording->ConnectionBack(OpenLive(RadioEins.Url));
    EXPECT_EQ(Recording->State.Kind, rkNone);
    EXPECT_FALSE(Recording->State.Waiting);
}

// The result of an earlier recording still being completed must not show
// over the one that runs now.
TEST_F(recordingCore, LateResultOfAnEarlierRecordingIsStale) {
    const kw_handle live = OpenLive(RadioEins.Url);
    std::string failure;
    ASSERT_TRUE(Recording->Start(Request(RadioEins, live), failure));
    Fake().HoldEncoderStops(true);
    Recording->Stop();
    ASSERT_TRUE(PumpUntil([this] { return Fake().BlockedEncoderStops() == 1; }, 10000));
    Clock += OneSecond;
    ASSERT_TRUE(Recording->Start(Request(RadioEins, live), failure));
    Fake().HoldEncoderStops(false);
    ASSERT_TRUE(PumpUntil([this] { return Workers.PendingEncoderStops() == 0 && Workers.Running() == 0; }, 10000));
    EXPECT_EQ(Recording->State.LastFile, "");
    EXPECT_EQ(Recording->State.FinishingFile, "");
    EXPECT_EQ(Recording->State.Kind, rkInstant);
}

// The original audio: the live stream's bytes reach the file through the
// recording's own sink, whole frames only, behind the tag.
TEST_F(recordingCore, OriginalAudioIsFedThroughTheRecordingsOwnSink) {
    Recording->SetOptions({TRecordSplit::Session, TRecordFormat::Original});
    EXPECT_EQ(LoadRecordOptions(AppFolder).Format, TRecordFormat::Original);  // kept in player.ini
    std::string frame(417, '\0');  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
    frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[3] = '\x00';
    std::string failure;
    ASSERT_TRUE(Recording->Start(Request(RadioEins, OpenLive(RadioEins.Url)), failure)) << failure;
    EXPECT_TRUE(Fake().EncoderHistory().empty());  // no lame
    const std::string path = Recording->State.File;
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string stream = "junk" + frame + frame + frame + frame.substr(0, 100);
    Recording->RawSink()->Feed(stream.data(), static_cast<uint32_t>(stream.size()));
    Recording->Stop();
    ASSERT_TRUE(Saved(std::filesystem::path(path).filename().string()));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Whole frames only: neither the junk before them nor the partial one after.
    EXPECT_EQ(after.st_size - before.st_size, 3 * 417);
}

// The files of a title each: marked by the audio they hold, not by the time
// it took to write them (here all at once); a title without audio leaves no
// file; the title cut off by the stop says so.
TEST_F(recordingCore, TitleFilesAreMarkedByTheirAudioAndEmptyOnesAreNotKept) {
    Recording->SetOptions({TRecordSplit::PerTitle, TRecordFormat::Original});
    std::string frame(417, '\0');  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 1152 samples
    frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[3] = '\x00';
    const auto feed = [&](double seconds) {
        std::string bytes;
        for (double at = 0; at < seconds; at += 1152.0 / 44100) bytes += frame;
        Recording->RawSink()->Feed(bytes.data(), static_cast<uint32_t>(bytes.size()));
    };
    const kw_handle live = OpenLive(RadioEins.Url);
    TRecordRequest request = Request(RadioEins, live);
    request.Title = "Eins";
    std::string failure;
    ASSERT_TRUE(Recording->Start(request, failure)) << failure;
    feed(2);
    const struct {
        const char* Next;
        double Seconds;
    } titles[] = {{"Zwei", 40}, {"Drei", 5}, {"Vier", 0}, {"F\u00fcnf", 3}};
    for (const auto& title : titles) {
        Clock += OneSecond;
        Recording->TitleChanged(live, title.Next);
        feed(title.Seconds);
    }
    Recording->Stop();
    ASSERT_TRUE(PumpUntil([this] { return Workers.PendingEncoderStops() == 0 && Workers.Running() == 0; }, 10000));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Recordings() + "/Radio Eins"))
        names.push_back(entry.path().filename().string().substr(19));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{" Drei [kurz].mp3", " Eins [Anfang fehlt].mp3",
                                               " F\u00fcnf [Ende fehlt].mp3", " Zwei.mp3"}));
}

// A station folder that cannot be made (a file has its name) gives way to a
// free name beside it.
TEST_F(recordingCore, TitleFilesFindAFolderBesideAFileOfTheStationsName) {
    Recording->SetOptions({TRecordSplit::PerTitle, TRecordFormat::Lame});
    const TStation blocker{"Blocker", "http://127.0.0.1/b", ""};
    std::filesystem::create_directories(Recordings());
    kwtest::WriteFile(Recordings() + "/Blocker", "a file");
    TRecordRequest request = Request(blocker, OpenLive(blocker.Url));
    request.Title = "Lied";
    std::string failure;
    ASSERT_TRUE(Recording->Start(request, failure)) << failure;
    EXPECT_EQ(std::filesystem::path(Recording->State.File).parent_path(), Recordings() + "/Blocker_2");
    Recording->Stop();
    ASSERT_TRUE(PumpUntil([this] { return Workers.PendingEncoderStops() == 0 && Workers.Running() == 0; }, 10000));
    EXPECT_EQ(kwtest::ReadFile(Recordings() + "/Blocker"), "a file");

}

TEST_F(recordingCore, StartInAReadOnlyFolderSaysSo) {
    std::filesystem::create_directories(Recordings());
    std::filesystem::permissions(Recordings(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool blocks = ProbeFolder(Recordings()) != 0;  // not for root
    std::string failure;
    if (blocks) EXPECT_FALSE(Recording->Start(Request(RadioEins, OpenLive(RadioEins.Url)), failure));
    std::filesystem::permissions(Recordings(), std::filesystem::perms::owner_all);
    if (!blocks) GTEST_SKIP() << "a read-only folder does not stop this user";
    EXPECT_EQ(failure, "Die Aufnahmedatei konnte nicht angelegt werden: Ordner schreibgeschützt.");
    EXPECT_EQ(Recording->State.Kind, rkNone);
}

// ---- The schedule runner -------------------------------------------------------

const TStation A{"A", "http://127.0.0.1/a", ""};
const TStation B{"B", "http://127.0.0.1/b", ""};

class scheduleCore : public recordingCore {
protected:
    void SetUp() override {
        recordingCore::SetUp();
        Clock = EncodeDateTime(2024, 5, 6, 19, 59, 0);  // a Monday
        TSchedulePlayer player;
        player.Station = [this] { return Station; };
        player.Live = [this] { return Channel != 0; };
        player.PlayWanted = [this] { return PlayWanted; };
        player.LiveRecording = [this] {
            TRecordRequest request = Request(Station, Channel, rkTimer);
            return request;
        };
        player.Play = [this](const TStation& station) {
            Log.push_back("play " + station.Name);
            Recording->Stop();
            Station = station;
            PlayWanted = true;
            Channel = 0;  // connecting
        };
        player.Stop = [this](const TStation& station) {
            Log.push_back("stop " + station.Name);
            Recording->Stop();
            PlayWanted = false;
            Channel = 0;
            if (!station.Url.empty()) Station = station;
        };
        player.ScheduleChanged = [this] { ++ScheduleChanges; };
        player.Message = [this](const std::string& text) { Messages.push_back(text); };
        Runner = std::make_unique<TScheduleRunner>(*Recording, player, AppFolder);
    }
    void TearDown() override {
        Runner.reset();
        recordingCore::TearDown();
    }

    // The player's connect to the current station has succeeded; the
    // player runs the runner right after it.
    void Connected() {
        Channel = OpenLive(Station.Url);
        Runner->Tick();
    }
    void Listen(const TStation& station) {
        Station = station;
        PlayWanted = true;
        Connected();
    }
    void TickAt(TDateTime t) {
        Clock = t;
        Runner->Tick();
    }
    static TTermin Entry(const TStation& s, TDateTime start, int minutes, TRepeat repeat = rpOnce) {
        return TTermin{start, minutes, repeat, false, s.Name, s.Url};
    }
    ::RecordKind Kind() const { return Recording->State.Kind; }

    const TDateTime T2000 = EncodeDateTime(2024, 5, 6, 20, 0, 0);
    const TDateTime T2100 = EncodeDateTime(2024, 5, 6, 21, 0, 0);
    // A timer recording runs a second past its length, so that its file never falls short.
    static constexpr double Spare = OneSecond;
    std::unique_ptr<TScheduleRunner> Runner;
    TStation Station;
    kw_handle Channel = 0;
    bool PlayWanted = false;
    std::vector<std::string> Log, Messages;
    int ScheduleChanges = 0;
};

TEST_F(scheduleCore, RecordsTheOccurrenceOnThePlayingStationAndMarksItDone) {
    Runner->Schedule.Entries = {Entry(A, T2000, 60)};
    Listen(A);
    TickAt(T2000 - 0.5 * OneSecond);
    EXPECT_EQ(Kind(), rkNone);
    TickAt(T2000);
    EXPECT_EQ(Kind(), rkTimer);
    EXPECT_EQ(Recording->State.File, Recordings() + "/A_2024-05-06_20-00-00.mp3");
    EXPECT_DOUBLE_EQ(Runner->State.TimerEnd, T2100);
    EXPECT_EQ(Runner->State.TimerUrl, A.Url);

    TickAt(T2100 + Spare - 0.5 * OneSecond);
    Runner->Tick();  // a second call within the same second changes nothing
    EXPECT_EQ(Kind(), rkTimer);
    EXPECT_EQ(Fake().EncoderHistory().size(), 1u);
    TickAt(T2100 + Spare + 0.01 * OneSecond);
    EXPECT_EQ(Kind(), rkNone);
    EXPECT_TRUE(Runner->Schedule.Entries[0].Done);
    EXPECT_EQ(ScheduleChanges, 1);
    TSchedule saved(AppFolder);
    saved.Load();
    ASSERT_EQ(saved.Entries.size(), 1u);
    EXPECT_TRUE(saved.Entries[0].Done);
    EXPECT_TRUE(Log.empty());  // the player stayed on its station
    EXPECT_TRUE(Messages.empty());
}

// The time the connect took after the occurrence began is added at the end,
// up to 30 s; a later start is not made up.
TEST_F(scheduleCore, LateStartIsMadeUpAtTheEnd) {
    struct Case {
        double LateSeconds;
        double RunsOnSeconds;
    } cases[] = {{5, 5}, {29, 29}, {40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.LateSeconds);
        Runner->Schedule.Entries = {Entry(A, T2000, 60, rpDaily)};
        Runner->State = {};
        Station = {};
        PlayWanted = false;
        Channel = 0;
        TickAt(T2000);
        ASSERT_EQ(Log.back(), "play A");
        TickAt(T2000 + c.LateSeconds * OneSecond);
        Connected();
        ASSERT_EQ(Kind(), rkTimer);
        TickAt(T2100 + Spare + (c.RunsOnSeconds - 0.5) * OneSecond);
        EXPECT_EQ(Kind(), rkTimer);
        TickAt(T2100 + Spare + (c.RunsOnSeconds + 0.5) * OneSecond);
        EXPECT_EQ(Kind(), rkNone);
        ASSERT_TRUE(PumpUntil([this] { return Workers.PendingEncoderStops() == 0 && Workers.Running() == 0; }, 10000));
        std::filesystem::remove_all(Recordings());
    }
}

// After a timer recording on another station the player goes back to what
// it did: playing that station, or stopped on it; not when the user has
// chosen another station meanwhile.
TEST_F(scheduleCore, ReturnsToThePreviousStateAtTheEnd) {
    const TStation C{"C", "http://127.0.0.1/c", ""};
    struct Case {
        const char* Name;
        bool WasPlaying;
        bool UserMovesOn;
        std::vector<std::string> Log;
        const char* StationAfter;
        bool PlayingAfter;
    } cases[] = {
        {"playing B", true, false, {"play A", "play B"}, "B", true},
        {"stopped on B", false, false, {"play A", "stop B"}, "B", false},
        {"user chose C", true, true, {"play A"}, "C", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Runner->Schedule.Entries = {Entry(A, T2000, 60, rpDaily)};
        Runner->State = {};
        Log.clear();
        Clock = T2000 - OneMinute;
        Station = B;
        PlayWanted = c.WasPlaying;
        Channel = c.WasPlaying ? OpenLive(B.Url) : 0;
        TickAt(T2000);
        Connected();
        ASSERT_EQ(Kind(), rkTimer);
        if (c.UserMovesOn) {
            Station = C;
            Recording->Stop();
            Runner->DismissActiveOccurrence(C.Url);
        }
        TickAt(T2100 + 2 * Spare);
        EXPECT_EQ(Kind(), rkNone);
        EXPECT_EQ(Log, c.Log);
        EXPECT_EQ(Station.Name, c.StationAfter);
        EXPECT_EQ(PlayWanted, c.PlayingAfter);
        ASSERT_TRUE(PumpUntil([this] { return Workers.PendingEncoderStops() == 0 && Workers.Running() == 0; }, 10000));
        std::filesystem::remove_all(Recordings());
    }
}

TEST_F(scheduleCore, TimerRecordingReplacesOneStartedByHand) {
    Runner->Schedule.Entries = {Entry(A, T2000, 60)};
    Listen(A);
    std::string failure;
    ASSERT_TRUE(Recording->Start(Request(A, Channel), failure));
    TickAt(T2000);
    EXPECT_EQ(Kind(), rkTimer);
    EXPECT_EQ(Fake().EncoderHistory().size(), 2u);
    ASSERT_TRUE(PumpUntil([this] { return Workers.PendingEncoderStops() == 0; }, 10000));
    EXPECT_EQ(Recording->State.LastFile, "");  // the timer recording's state shows, not the old file's
    EXPECT_EQ(Fake().RunningEncoders().size(), 1u);
}

// The user ending the timer recording dismisses its occurrence; the next
// occurrence records again.
TEST_F(scheduleCore, DismissedOccurrenceIsNotStartedAgain) {
    Runner->Schedule.Entries = {Entry(A, T2000, 60, rpDaily)};
    Listen(A);
    TickAt(T2000);
    ASSERT_EQ(Kind(), rkTimer);
    Runner->DismissActiveOccurrence("");
    Recording->Stop();
    EXPECT_DOUBLE_EQ(Runner->State.DismissedEnd, T2100);
    TickAt(T2000 + OneMinute);
    EXPECT_EQ(Kind(), rkNone);
    TickAt(T2000 + 1);  // the next day
    EXPECT_EQ(Kind(), rkTimer);
}

// The runner retries a failing start at every tick while the occurrence is
// due; the user hears of it once per occurrence.
TEST_F(scheduleCore, FailingStartIsReportedOncePerOccurrence) {
    Runner->Schedule.Entries = {Entry(A, T2000, 60, rpDaily)};
    Listen(A);
    Fake().SetEncoderFails(KW_ERROR_FILEOPEN);
    for (int s = 0; s < 3; ++s) TickAt(T2000 + s * OneSecond);
    EXPECT_EQ(Kind(), rkNone);
    EXPECT_EQ(Messages, std::vector<std::string>{EncoderFailedText(KW_ERROR_FILEOPEN)});
    TickAt(T2000 + 1);
    EXPECT_EQ(Messages.size(), 2u);
    Fake().SetEncoderFails(0);
    TickAt(T2000 + 1 + OneSecond);
    EXPECT_EQ(Kind(), rkTimer);
}

}  // namespace
