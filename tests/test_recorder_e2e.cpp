// Recordings end to end with the real parts: our audio libraries from the
// build folder, the local Icecast fed by ffmpeg (titles set through its
// admin interface), FFmpeg's HLS muxer, the real lame and ffprobe. The
// schedule's clock is moved by the test; the audio runs in real time.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "hls_live_server.h"
#include "icecast_form_fixture.h"
#include "media.h"
#include "programs.h"
#include "ubass.h"
#include "ulabels.h"
#include "urecorder_length.h"
#include "urecorder_trouble.h"

namespace fs = std::filesystem;

namespace {

using kwtest::ExitCode;

struct TProbe {
    double Duration = -1;
    std::string Codec, Tags, Errors;
    long Bitrate = 0;
};

// ffprobe's view of a file, and the errors of decoding it completely.
TProbe Probe(const std::string& file) {
    TProbe probe;
    std::string out;
    ExitCode({"ffprobe", "-v", "error", "-show_entries",
              "format=duration:format_tags:stream=codec_name,bit_rate:stream_tags",
              "-of", "flat", file},
             &out);
    auto value = [&](const std::string& key) {
        const size_t at = out.find(key + "=");
        if (at == std::string::npos) return std::string();
        const size_t begin = at + key.size() + 1, end = out.find('\n', begin);
        std::string v = out.substr(begin, end - begin);
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        return v;
    };
    probe.Duration = std::atof(value("format.duration").c_str());
    probe.Codec = value("streams.stream.0.codec_name");
    probe.Bitrate = std::atol(value("streams.stream.0.bit_rate").c_str());
    probe.Tags = out;
    ExitCode({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, nullptr, &probe.Errors);
    return probe;
}

std::string Tag(const TProbe& probe, const std::string& name) {
    const std::string key = "format.tags." + name + "=\"";
    const size_t at = probe.Tags.find(key);
    if (at == std::string::npos) return {};
    const size_t begin = at + key.size();
    return probe.Tags.substr(begin, probe.Tags.find("\"\n", begin) - begin);
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RecorderEndToEnd : public IcecastFormFixture {
protected:
    // The station sends stereo, encoded with `encode`.
    void FeedStereo(const std::string& mount, const std::vector<std::string>& encode) {
        std::vector<std::string> options = {"-ac", "2"};
        options.insert(options.end(), encode.begin(), encode.end());
        Feed(mount, options);
    }

    std::string RecordLine() const { return LabelCaption(Form->RecordingLabel); }
    TColor RecordLineColour() const { return LabelColour(Form->RecordingLabel); }
};

const std::vector<std::string> Mp3Encode = {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg",
                                            "-f", "mp3"};

TEST_F(RecorderEndToEnd, ThreeTitlesGiveThreeTaggedFilesCutWhereTheTitleChanged) {
    FeedStereo("/kwtitles.mp3", Mp3Encode);
    OpenWindow("[Player]\nAufnahmeModus=1\nAufnahmeFormat=0\n");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Form->Recording.Options().Split, TRecordSplit::PerTitle);
    const TStation station{"Lokal", Icecast.MountUrl(Mount), ""};
    ASSERT_TRUE(Play(station));
    ASSERT_TRUE(SeeTitle("Erste Band - Erstes Lied"));

    Form->ToggleRecording();
    ASSERT_EQ(Form->Recording.State.Kind, rkInstant) << (Messages.empty() ? "" : Messages[0]);
    std::vector<Steady::time_point> cuts = {Steady::now()};
    RunFor(4);
    Clock += 4 * OneSecond;
    ASSERT_TRUE(SeeTitle("Zweite Band - Zweites Lied"));
    cuts.push_back(Steady::now());
    RunFor(4);
    Clock += 4 * OneSecond;
    ASSERT_TRUE(SeeTitle("Nur ein Titel"));
    cuts.push_back(Steady::now());
    RunFor(4);
    Form->ToggleRecording();
    cuts.push_back(Steady::now());
    ASSERT_TRUE(Finished());

    const std::string folder = ProgramFile("AUFNAHME/Lokal");
    const std::vector<std::string> files = FilesIn(folder);
    ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
    const char* const expected[] = {" Erste Band - Erstes Lied [Anfang fehlt].mp3",
                                    " Zweite Band - Zweites Lied [kurz].mp3", " Nur ein Titel [Ende fehlt].mp3"};
    struct TTags {
        const char *Artist, *Title;
    } tags[] = {{"Erste Band", "Erstes Lied"}, {"Zweite Band", "Zweites Lied"}, {"", "Nur ein Titel"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i]);
        // "yyyy-mm-dd_hh-nn-ss <Titel>.mp3"
        ASSERT_GT(files[i].size(), 19u);
        EXPECT_EQ(files[i].substr(0, 19), FormatFileTimeStamp(EncodeDateTime(2024, 5, 6, 12, 0, int(4 * i))));
        EXPECT_EQ(files[i].substr(19), expected[i]);
        EXPECT_EQ(files[i][4], '-');
        EXPECT_EQ(files[i][10], '_');
        const TProbe probe = Probe(folder + "/" + files[i]);
        EXPECT_EQ(probe.Errors, "");
        EXPECT_EQ(probe.Codec, "mp3");
        // The files are cut where the titles begin in the audio, the poll here
        // sees them up to a second later, and a busy machine delays it more
        // (seen: 1.6 s on two loaded cores; the exact cuts are checked by
        // RecorderCutsEndToEnd, so this only catches a cut in the wrong title).
        const double wanted = std::chrono::duration<double>(cuts[i + 1] - cuts[i]).count();
        EXPECT_NEAR(probe.Duration, wanted, 2.0);
        EXPECT_EQ(Tag(probe, "artist"), tags[i].Artist);
        EXPECT_EQ(Tag(probe, "title"), tags[i].Title);
        EXPECT_EQ(Tag(probe, "album"), "Lokal");
        EXPECT_EQ(Tag(probe, "date").substr(0, 2), "20");
        EXPECT_EQ(Tag(probe, "comment"), station.Url);
    }
}

TEST_F(RecorderEndToEnd, TimerRecordingWaitsThroughADropAndEndsAtItsScheduledEnd) {
    FeedStereo("/kwdrop.mp3", Mp3Encode);
    OpenWindow();
    ASSERT_FALSE(HasFatalFailure());
    const TStation station{"Lokal", Icecast.MountUrl(Mount), ""};
    const TDateTime start = EncodeDateTime(2024, 5, 6, 20, 0, 0);
    Form->ScheduleRunner.Schedule.Entries = {TTermin{start, 1, rpOnce, false, station.Name, station.Url}};
    Clock = start;
    Form->ScheduleTick();  // switches to the station
    ASSERT_TRUE(PumpUntil([this] { return Form->Recording.State.Kind == rkTimer; }, Deadline))
        << (Messages.empty() ? "" : Messages[0]);
    // The recording holds what was played: up to the drop, which the player
    // notices once the engine's buffer has run out, and from the reconnect.
    const auto recordingSince = Steady::now();
    RunFor(4);

    Source.reset();  // the station goes off the air
    ASSERT_TRUE(PumpUntil(
        [this] {
            Form->Core.WatchConnection();
            return Form->Core.Connection().LiveChannel() == 0;
        },
        Deadline));
    double recorded = std::chrono::duration<double>(Steady::now() - recordingSince).count();
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
    EXPECT_EQ(RecordLine(), "Aufnahme wartet auf Verbindung \u2026");
    Clock = start + 10 * OneSecond;
    Form->ScheduleTick();
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer) << "the drop must not end the recording";

    FeedStereo("/kwdrop.mp3", Mp3Encode);  // back on the air
    Clock = start + 20 * OneSecond;
    const auto since = Steady::now();
    ASSERT_TRUE(PumpUntil(
        [&] {
            // The retry waits for the player's clock; it moves a second for each real one.
            Clock = start + (20 + std::chrono::duration<double>(Steady::now() - since).count()) * OneSecond;
            Form->Core.RetryConnect();
            return Form->Core.Connection().LiveChannel() != 0;
        },
        Deadline))
        << LabelCaption(Form->StatusLabel);
    const auto backSince = Steady::now();
    EXPECT_FALSE(Form->Recording.State.Waiting);
    EXPECT_NE(RecordLine().find("Timer-Aufnahme"), std::string::npos) << RecordLine();
    RunFor(4);

    Clock = start + OneMinute - OneSecond;
    Form->ScheduleTick();
    EXPECT_EQ(Form->Recording.State.Kind, rkTimer);
    Clock = start + OneMinute + 1.5 * OneSecond;  // with the second a timer recording runs on
    Form->ScheduleTick();
    recorded += std::chrono::duration<double>(Steady::now() - backSince).count();
    EXPECT_EQ(Form->Recording.State.Kind, rkNone) << "ends at the scheduled end";
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(Form->ScheduleRunner.Schedule.Entries[0].Done);

    const std::vector<std::string> files = FilesIn(ProgramFile("AUFNAHME"));
    ASSERT_EQ(files, std::vector<std::string>{"Lokal_2024-05-06_20-00-00.mp3"}) << "one file, no parts left";
    const TProbe probe = Probe(ProgramFile("AUFNAHME/" + files[0]));
    EXPECT_EQ(probe.Errors, "");
    // Both stretches of 4 s, and at most the time from start to the noticed drop plus
    // the time from the reconnect to the end: the gap is left out.
    EXPECT_GE(probe.Duration, 8.0 - 1.0);
    EXPECT_LE(probe.Duration, recorded + 1.0);
}

// ---- Cuts where the titles change in the audio -------------------------------

// A station whose titles change exactly where its tone does: each title's
// tone encoded by lame on its own, the MP3s back to back, sent by the paced
// source with each title set at its first byte.
struct TTone {
    const char *Title, *SongTag;
    double Hz;
    double Seconds;
};
const TTone Tones[] = {{"Erste Band - Erstes Lied", "Erstes Lied", 440, 10},
                       {"Zweite Band - Zweites Lied", "Zweites Lied", 880, 6},
                       {"Nur ein Titel", "Nur ein Titel", 1760, 6}};

std::unique_ptr<kwtest::BackgroundProgram> TonesStation(const kwtest::IcecastEnv& icecast, const std::string& mount,
                                                        const std::string& folder) {
    std::string all;
    double seconds = 0;
    std::vector<std::string> titles;
    for (const TTone& tone : Tones) {
        const std::string wav = folder + "/" + std::to_string(int(tone.Hz)) + ".wav";
        EXPECT_EQ(kwtest::MakeMedia("-f lavfi -i sine=frequency=" + std::to_string(tone.Hz) +
                                        ":duration=" + std::to_string(tone.Seconds) + " -ac 2 -ar 44100",
                                    wav),
                  0);
        EXPECT_TRUE(kwtest::RunProgram({"lame", "--quiet", "-t", "-b", "128", "--cbr", wav, wav + ".mp3"}));
        titles.push_back(std::to_string(all.size()));
        titles.push_back(tone.Title);
        const std::string mp3 = kwtest::RunAndRead({"cat", wav + ".mp3"});
        all += mp3;
        seconds += tone.Seconds;
    }
    const std::string file = folder + "/tones.mp3";
    std::ofstream(file, std::ios::binary) << all;
    std::vector<std::string> args = {"python3", std::string(KW_SOURCE_DIR) + "/tests/support/icecast_paced_source.py",
                                     icecast.Port, icecast.SourcePassword, icecast.AdminPassword, mount, "audio/mpeg",
                                     file, std::to_string(seconds)};
    args.insert(args.end(), titles.begin(), titles.end());
    auto source = std::make_unique<kwtest::BackgroundProgram>(args);
    EXPECT_TRUE(source->Start());
    return source;
}

// The main frequency of `pcm` (mono s16le at 44100 Hz) from `from` for
// `length` seconds, by its zero crossings.
double FrequencyAt(const std::string& pcm, double from, double length) {
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t count = pcm.size() / 2;
    const size_t begin = std::min(count, size_t(from * 44100)), end = std::min(count, size_t((from + length) * 44100));
    int crossings = 0;
    for (size_t i = begin + 1; i < end; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return end > begin ? crossings / 2.0 / (double(end - begin) / 44100) : 0;
}

struct TCutFormat {
    const char* Name;
    const char* Format;  // AufnahmeFormat in player.ini
};
void PrintTo(const TCutFormat& f, std::ostream* os) { *os << f.Name; }

class RecorderCutsEndToEnd : public RecorderEndToEnd, public ::testing::WithParamInterface<TCutFormat> {};

TEST_P(RecorderCutsEndToEnd, TitleFilesAreCutWhereTheTitlesChangeInTheAudio) {
    const std::string sourceFolder = ProgramFile("quelle");
    fs::create_directories(sourceFolder);
    Mount = std::string("/kwcuts") + GetParam().Name + ".mp3";
    const auto source = TonesStation(Icecast, Mount, sourceFolder);
    ASSERT_TRUE(PumpUntil([this] { return kwtest::MountListed(Icecast, Mount); }, Deadline)) << "no mount";
    OpenWindow(std::string("[Player]\nAufnahmeModus=1\nAufnahmeFormat=") + GetParam().Format + "\n");
    ASSERT_FALSE(HasFatalFailure());
    const TStation station{"Lokal", Icecast.MountUrl(Mount), ""};
    ASSERT_TRUE(Play(station));
    ASSERT_TRUE(PumpUntil(
        [this] {
            Form->Core.PollStreamTitle();
            return Form->Core.Metadata().StreamTitle() == Tones[0].Title;
        },
        Deadline));
    Form->ToggleRecording();
    ASSERT_EQ(Form->Recording.State.Kind, rkInstant) << (Messages.empty() ? "" : Messages[0]);

    // The player's own poll shows the titles; the stream ends after the last.
    ASSERT_TRUE(PumpUntil(
        [this] {
            Form->Core.PollStreamTitle();
            return Form->Core.Metadata().StreamTitle() == Tones[2].Title &&
                   Bass.ChannelIsActive(Form->Core.Connection().LiveChannel()) == KW_ACTIVE_STOPPED;
        },
        60000))
        << "title '" << Form->Core.Metadata().StreamTitle() << "'";
    Form->ToggleRecording();
    ASSERT_TRUE(Finished());

    const std::string folder = ProgramFile("AUFNAHME/Lokal");
    const std::vector<std::string> files = FilesIn(folder);
    ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
    const std::string names[] = {std::string(" ") + Tones[0].Title + " [Anfang fehlt].mp3",
                                 std::string(" ") + Tones[1].Title + " [kurz].mp3",
                                 std::string(" ") + Tones[2].Title + " [Ende fehlt].mp3"};
    for (size_t i = 0; i < 3; ++i) {
        const auto file = std::find_if(files.begin(), files.end(), [&](const std::string& f) {
            return f.size() > 19 && f.substr(19) == names[i];
        });
        ASSERT_NE(file, files.end()) << names[i] << " in " << ::testing::PrintToString(files);
        SCOPED_TRACE(*file);
        EXPECT_EQ(file->substr(0, 19), FormatFileTimeStamp(Clock));
        const std::string path = folder + "/" + *file;
        const TProbe probe = Probe(path);
        std::cout << *file << ": " << probe.Duration << " s\n";
        EXPECT_EQ(probe.Errors, "");
        EXPECT_EQ(Tag(probe, "title"), Tones[i].SongTag);
        EXPECT_EQ(Tag(probe, "album"), "Lokal");
        // A whole title's file is as long as its tone; the first began later.
        if (i == 0)
            EXPECT_LT(probe.Duration, Tones[0].Seconds + 0.5);
        else
            EXPECT_NEAR(probe.Duration, Tones[i].Seconds, 0.5);
        // Its first and last 0.3 s hold its own tone: the cuts are at most that
        // far from the title's change.
        const std::string pcm = kwtest::RunAndRead(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", "44100", "-"});
        const double seconds = double(pcm.size()) / 2 / 44100;
        ASSERT_GT(seconds, 1.0);
        if (i > 0) EXPECT_NEAR(FrequencyAt(pcm, 0.3, 0.3), Tones[i].Hz, Tones[i].Hz * 0.1) << "start";
        EXPECT_NEAR(FrequencyAt(pcm, seconds - 0.6, 0.3), Tones[i].Hz, Tones[i].Hz * 0.1) << "end";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RecorderCutsEndToEnd,
                         ::testing::Values(TCutFormat{"Lame", "0"}, TCutFormat{"Original", "1"}),
                         [](const ::testing::TestParamInfo<TCutFormat>& info) { return std::string(info.param.Name); });

// ---- The original audio ------------------------------------------------------

struct TOriginal {
    const char* Name;
    const char* Mount;  // empty: an HLS station
    std::vector<std::string> Encode;
    const char* Ext;
    const char* Codec;
    long Bitrate;  // bit/s the station sends; 0: not checked (VBR)
};
void PrintTo(const TOriginal& o, std::ostream* os) { *os << o.Name; }

class RecorderOriginalEndToEnd : public RecorderEndToEnd, public ::testing::WithParamInterface<TOriginal> {};

TEST_P(RecorderOriginalEndToEnd, WritesTheStationsOwnAudioThatDecodesWithoutErrors) {
    const TOriginal& param = GetParam();
    std::unique_ptr<kwtest::HlsStation> hls;
    std::string url;
    if (*param.Mount) {
        FeedStereo(param.Mount, param.Encode);
        url = Icecast.MountUrl(Mount);
    } else {
        hls = std::make_unique<kwtest::HlsStation>();
        ASSERT_TRUE(hls->WaitReady());
        url = hls->Url("live/live.m3u8");
    }
    OpenWindow("[Player]\nAufnahmeModus=0\nAufnahmeFormat=1\n");
    ASSERT_FALSE(HasFatalFailure());
    const TStation station{"Original", url, ""};
    ASSERT_TRUE(Play(station));
    RunFor(2);  // in the middle of the stream
    Form->ToggleRecording();
    ASSERT_EQ(Form->Recording.State.Kind, rkInstant) << (Messages.empty() ? "" : Messages[0]);
    RunFor(6);
    Form->ToggleRecording();
    ASSERT_TRUE(Finished());

    const std::vector<std::string> files = FilesIn(ProgramFile("AUFNAHME"));
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(fs::path(files[0]).extension().string(), param.Ext);
    const TProbe probe = Probe(ProgramFile("AUFNAHME/" + files[0]));
    EXPECT_EQ(probe.Errors, "");
    EXPECT_EQ(probe.Codec, param.Codec);
    EXPECT_GT(probe.Duration, 3.0);
    if (param.Bitrate != 0) EXPECT_NEAR(double(probe.Bitrate), double(param.Bitrate), param.Bitrate * 0.1);
    if (std::string(param.Ext) != ".ogg") EXPECT_EQ(Tag(probe, "album"), "Original");
    else EXPECT_NE(probe.Tags.find("tags.ALBUM=\"Original\""), std::string::npos) << probe.Tags;  // Vorbis comments
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RecorderOriginalEndToEnd,
    ::testing::Values(
        TOriginal{"Mp3", "/kworig.mp3", Mp3Encode, ".mp3", "mp3", 128000},
        TOriginal{"Aac", "/kworig.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts", "-content_type", "audio/aac"},
                  ".aac", "aac", 0},
        TOriginal{"Ogg", "/kworig.ogg", {"-c:a", "libvorbis", "-f", "ogg", "-content_type", "application/ogg"},
                  ".ogg", "vorbis", 0},
        TOriginal{"Hls", "", {}, ".aac", "aac", 0}),
    [](const ::testing::TestParamInfo<TOriginal>& info) { return std::string(info.param.Name); });


// The first bytes of `file`.
std::string FileStart(const std::string& file, size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// An Ogg station played after another one: the stream let go of ends there
// (its download is cut off, so it never says so itself), and the Ogg station
// is followed from its first page. The look-back buffer and an original
// recording started in its middle both begin with the chain's header pages.
TEST_F(RecorderEndToEnd, OggStationAfterAnotherBeginsBufferAndRecordingWithItsHeaders) {
    FeedStereo("/kwbefore.mp3", Mp3Encode);
    kwtest::IcecastSource ogg(Icecast, "/kwafter.ogg",
                              {"-ac", "2", "-c:a", "libvorbis", "-f", "ogg", "-content_type", "application/ogg"});
    ASSERT_TRUE(ogg.Start());
    ASSERT_TRUE(PumpUntil([this] { return kwtest::MountListed(Icecast, "/kwafter.ogg"); }, Deadline));
    OpenWindow("[Player]\nRueckblick=5\nAufnahmeModus=0\nAufnahmeFormat=1\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Play({"Vorher", Icecast.MountUrl(Mount), ""}));
    RunFor(4);  // long enough to be sure it is no Ogg stream
    ASSERT_TRUE(Play({"Ogg", Icecast.MountUrl("/kwafter.ogg"), ""}));
    ASSERT_TRUE(Form->Core.TimeshiftPlayer().Buffer() != nullptr);
    RunFor(2);  // in the middle of the stream
    Form->ToggleRecording();
    ASSERT_EQ(Form->Recording.State.Kind, rkInstant) << (Messages.empty() ? "" : Messages[0]);
    RunFor(4);
    Form->ToggleRecording();
    ASSERT_TRUE(Finished());

    const std::string buffer = FileStart(Form->Core.TimeshiftPlayer().Buffer()->FileName, 64);
    ASSERT_EQ(buffer.substr(0, 4), "OggS");
    EXPECT_EQ(buffer[5] & 0x02, 0x02) << "the look-back does not begin with a first page";
    std::vector<std::string> files = FilesIn(ProgramFile("AUFNAHME"));
    std::erase_if(files, [](const std::string& name) { return name.starts_with("Timeshift_"); });
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    const std::string file = ProgramFile("AUFNAHME/" + files[0]);
    const std::string start = FileStart(file, 64);
    ASSERT_EQ(start.substr(0, 4), "OggS");
    EXPECT_EQ(start[5] & 0x02, 0x02) << "the recording does not begin with a first page";
    const TProbe probe = Probe(file);
    EXPECT_EQ(probe.Errors, "");
    EXPECT_EQ(probe.Codec, "vorbis");
    EXPECT_GT(probe.Duration, 2.0);
}

// ---- A recording that stores nothing ---------------------------------------

// Our own lame children, by their process ids.
std::vector<pid_t> LameChildren() {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream in(entry.path() / "stat");
        std::string pid, comm, state;
        pid_t parent = 0;
        if (in >> pid >> comm >> state >> parent && comm == "(lame)" && parent == getpid())
            pids.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return pids;
}

struct TTrouble {
    const char* Name;
    const char* Format;  // AufnahmeFormat: 0 lame, 1 the original audio
    rlim_t FileLimit;    // files of the player and its lame cannot grow past this; 0: no limit
    bool KillLame;       // lame is killed once it writes
    const char* Cause;   // of the red line; empty: the recording goes on
};
void PrintTo(const TTrouble& t, std::ostream* os) { *os << t.Name; }

class RecorderTroubleEndToEnd : public RecorderEndToEnd, public ::testing::WithParamInterface<TTrouble> {
protected:
    // A stand-in notify-send first in PATH writes each call's arguments as a line.
    void SetUp() override {
        RecorderEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        NotifyLog = ProgramFile("notify.log");
        fs::create_directories(ProgramFile("bin"));
        // It lifts the test's own file size limit, which it inherits.
        WriteProgramFile("bin/notify-send", "#!/bin/sh\nulimit -f unlimited\necho \"$*\" >> '" + NotifyLog + "'\n");
        ASSERT_EQ(chmod(ProgramFile("bin/notify-send").c_str(), 0700), 0);
        const char* path = std::getenv("PATH");
        SavedPath = path ? path : "";
        setenv("PATH", (ProgramFile("bin") + ":" + SavedPath).c_str(), 1);
    }
    void TearDown() override {
        RecorderEndToEnd::TearDown();
        setenv("PATH", SavedPath.c_str(), 1);
    }
    bool Notified(const std::string& text) {
        std::ifstream in(NotifyLog);
        const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return log.find(text) != std::string::npos;
    }
    std::string NotifyLog, SavedPath;
};

// Within 5 s of the failure the line turns red with the cause and a
// notification says so; a killed lame goes on in a continuation part. No
// empty file is left behind either way.
TEST_P(RecorderTroubleEndToEnd, TheLineTellsWithinFiveSecondsAndNoEmptyFileStays) {
    const TTrouble& param = GetParam();
    FeedStereo(std::string("/kwtrouble") + param.Name + ".mp3", Mp3Encode);
    OpenWindow(std::string("[Player]\nAufnahmeModus=0\nAufnahmeFormat=") + param.Format + "\n");
    ASSERT_FALSE(HasFatalFailure());
    Form->MainTimer->SetEnabled(true);  // the player's own watch, once a second
    Form->Core.TickFrom(MainLoopTicks());
    ASSERT_TRUE(Play(TStation{"Lokal", Icecast.MountUrl(Mount), ""}));
    RunFor(1);
    // A full disk: the original audio's file from its start; lame's once it runs.
    const bool lame = *param.Format == '0';
    std::unique_ptr<kwtest::FileSizeLimit> limit;
    if (param.FileLimit != 0 && !lame) limit = std::make_unique<kwtest::FileSizeLimit>(param.FileLimit);
    Form->ToggleRecording();
    ASSERT_EQ(Form->Recording.State.Kind, rkInstant) << (Messages.empty() ? "" : Messages[0]);
    const std::string file = Form->Recording.State.File;
    // lame gets its audio some 5 s late (held back for cuts); then it writes.
    if (lame && param.FileLimit != 0) {
        const std::vector<pid_t> pids = LameChildren();
        ASSERT_EQ(pids.size(), 1u);
        const struct rlimit small = {param.FileLimit, RLIM_INFINITY};
        ASSERT_EQ(prlimit(pids[0], RLIMIT_FSIZE, &small, nullptr), 0);
        limit = std::make_unique<kwtest::FileSizeLimit>(param.FileLimit);
    }
    // lame gets its audio some 5 s late (held back for cuts); then it writes.
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(file) && (!lame || fs::file_size(file) > 0); }, Deadline));
    if (param.KillLame) {
        const std::vector<pid_t> pids = LameChildren();
        ASSERT_EQ(pids.size(), 1u);
        ASSERT_EQ(kill(pids[0], SIGKILL), 0);
    }
    const auto failed = Steady::now();
    if (*param.Cause) {
        const std::string line = RecordingFailedText(param.Cause);
        EXPECT_TRUE(PumpUntil([&] { return Form->Recording.State.Trouble == param.Cause; }, 5000));
        EXPECT_EQ(RecordLineColour(), ColRed);
        EXPECT_EQ(RecordLine().substr(0, 30), line.substr(0, 30));  // shortened to fit
        EXPECT_TRUE(PumpUntil([&] { return Notified(line); }, 5000));
    } else {
        const std::string part = fs::path(file).parent_path().string() + "/." + fs::path(file).filename().string() + ".teil2";
        EXPECT_TRUE(PumpUntil([&] { return fs::exists(part) && LameChildren().size() == 1; }, 5000));
        EXPECT_TRUE(PumpUntil([&] { return Notified("neuen Teil"); }, 5000));
        RunFor(8);  // the continuation gets its audio
    }
    std::cout << param.Name << ": seen after "
              << std::chrono::duration<double>(Steady::now() - failed).count() << " s\n";
    limit.reset();
    Form->ToggleRecording();
    ASSERT_TRUE(Finished());
    for (const std::string& name : FilesIn(ProgramFile("AUFNAHME"))) {
        SCOPED_TRACE(name);
        EXPECT_NE(name[0], '.') << "a part was left behind";
        EXPECT_GT(AudioSeconds(ProgramFile("AUFNAHME/" + name)), 0.0);
    }
    if (!*param.Cause) {
        const std::vector<std::string> files = FilesIn(ProgramFile("AUFNAHME"));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_GT(Probe(ProgramFile("AUFNAHME/" + files[0])).Duration, 6.0);  // the continuation's audio is in it
        EXPECT_EQ(Form->Recording.State.LastOutcome, TFinishOutcome::Saved);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderTroubleEndToEnd,
    ::testing::Values(TTrouble{"LameKilled", "0", 0, true, ""},
                      TTrouble{"LameDiskFull", "0", 8192, false, "Datei zu groß für den Datenträger"},
                      TTrouble{"OriginalDiskFull", "1", 64, false, "Datei zu groß für den Datenträger"}),
    [](const ::testing::TestParamInfo<TTrouble>& info) { return std::string(info.param.Name); });

}  // namespace
