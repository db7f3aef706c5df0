// Timeshift end to end with real parts: the main window on our audio engine
// from the build folder, the test environment's Icecast fed by ffmpeg in real
// time, and the PulseAudio null sink. One run per codec: pause live radio
// into the buffer file, play it back delayed, skip both ways (playing and
// paused), and return to live.
#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "playback_fixture.h"
#include "utimeshift.h"

namespace fs = std::filesystem;

namespace {

struct TsMount {
    const char* Name;
    const char* Mount;
    const char* Ext;  // buffer file extension the player must choose
    std::vector<std::string> Encode;  // ffmpeg output options before the target
};

void PrintTo(const TsMount& m, std::ostream* os) { *os << m.Name; }

// Output of a program run to its end as text (stderr discarded); empty on failure.
std::string RunAndRead(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    std::string result;
    if (g_spawn_sync(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                     nullptr, &out, nullptr, nullptr, nullptr) &&
        out != nullptr)
        result.assign(out);
    g_free(out);
    return result;
}

// One and a half seconds of a sink's output; empty when parec failed.
// Raw PCM is full of zero bytes, so parec writes it to a file, not a pipe.
std::string SinkPcm(const std::string& sink, const std::string& folder) {
    const std::string file = folder + "sink.raw";
    RunAndRead({"timeout", "1.5", "parec", "-d", sink + ".monitor", "--raw", "--format=s16le",
                "--channels=2", "--rate=44100", file});
    gchar* data = nullptr;
    gsize length = 0;
    std::string pcm;
    if (g_file_get_contents(file.c_str(), &data, &length, nullptr)) pcm.assign(data, length);
    g_free(data);
    std::error_code ignored;
    fs::remove(file, ignored);
    return pcm;
}

// An ffmpeg process sending an endless sine to an Icecast mount in real time.
class SourceProcess {
public:
    explicit SourceProcess(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDOUT_TO_DEV_NULL);
        if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &Pid, nullptr)) Pid = 0;
    }
    ~SourceProcess() {
        if (Pid <= 0) return;
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
        g_spawn_close_pid(Pid);
    }
    SourceProcess(const SourceProcess&) = delete;
    SourceProcess& operator=(const SourceProcess&) = delete;
    bool Started() const { return Pid > 0; }

private:
    GPid Pid = 0;
};

constexpr int Deadline = 30000;       // ms; generous for a loaded 2-core machine
constexpr double BufferedFirst = 5.0;  // seconds buffered before playback starts
// From 8 s on the buffer measures its own byte rate (VBR Ogg, unknown AAC rate).
constexpr double MeasuredRateFrom = 8.5;

class timeshiftE2e : public PlaybackFixture, public ::testing::WithParamInterface<TsMount> {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        const char* port = std::getenv("KW_ICECAST_PORT");
        const char* source = std::getenv("KW_ICECAST_SOURCE_PASSWORD");
        ASSERT_TRUE(port && source && std::getenv("PULSE_SERVER"))
            << "needs Icecast and PulseAudio: run through scripts/with-test-env.sh";
        Port = port;
        StreamUrl = "http://127.0.0.1:" + Port + GetParam().Mount;
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                         "-i", "sine=frequency=440:sample_rate=44100", "-ac", "2"};
        args.insert(args.end(), GetParam().Encode.begin(), GetParam().Encode.end());
        args.push_back("icecast://source:" + std::string(source) + "@127.0.0.1:" + Port + GetParam().Mount);
        Source = std::make_unique<SourceProcess>(args);
        ASSERT_TRUE(Source->Started());
        ASSERT_TRUE(PumpUntil([this] { return MountUp(); }, Deadline)) << "the ffmpeg source did not come up";

        // A null sink of our own, so that tests running beside this one are
        // not heard in it; the engine's default device plays into it.
        Sink = "kwts" + std::to_string(getpid());
        const std::string module = RunAndRead(
            {"pactl", "load-module", "module-null-sink", "sink_name=" + Sink, "rate=44100"});
        ASSERT_FALSE(module.empty()) << "no private null sink";
        SinkModule = module.substr(0, module.find_first_of("\r\n"));
        setenv("PULSE_SINK", Sink.c_str(), 1);

        // The real engine and the real clock.
        RemoveFakeBass();
        SetNowProvider({});
        CopyProgramFile("libbass.so");
        CopyProgramFile("libbassenc.so");
        CreateForm();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Form->AudioOk) << Form->AudioError;
    }

    void TearDown() override {
        if (Form) Form->FormClose();
        PlaybackFixture::TearDown();
        Source.reset();
        unsetenv("PULSE_SINK");
        if (!SinkModule.empty()) RunAndRead({"pactl", "unload-module", SinkModule});
    }

    bool MountUp() {
        return RunAndRead({"curl", "-s", "-m", "2", "http://127.0.0.1:" + Port + "/status-json.xsl"})
                   .find(GetParam().Mount) != std::string::npos;
    }

    bool SoundAtSink() {
        const std::string pcm = SinkPcm(Sink, Folder);
        return pcm.find_first_not_of('\0') != std::string::npos;
    }
    bool SilenceAtSink() {
        const std::string pcm = SinkPcm(Sink, Folder);
        return pcm.size() > 44100 && pcm.find_first_not_of('\0') == std::string::npos;
    }

    // A playback stream on the buffer is open and in `mode`.
    ::testing::AssertionResult WaitOpened(::PlayMode mode) {
        if (PumpUntil([&] { return !Form->TsOpening && Form->TsChannel != 0 && Form->PlayMode == mode; },
                      Deadline))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "opening: " << Form->TsOpening << ", channel " << Form->TsChannel << ", mode "
               << Form->PlayMode << ", status " << Status() << ", messages " << Messages.size();
    }

    // Playback moves on by a second from where it is now.
    ::testing::AssertionResult WaitAdvancing() {
        const double from = Form->PlaybackSeconds();
        if (PumpUntil([&] { return Form->PlaybackSeconds() >= from + 1.0; }, Deadline))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "stuck at " << Form->PlaybackSeconds() << " s, from " << from
                                             << " s; status " << Status();
    }

    std::vector<std::string> TimeshiftFiles() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Folder + "AUFNAHME", error))
            if (entry.path().filename().string().rfind("Timeshift_", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }

    std::string Port, StreamUrl, Sink, SinkModule;
    std::unique_ptr<SourceProcess> Source;
};

TEST_P(timeshiftE2e, PausesPlaysDelayedSkipsAndReturnsToLive) {
    Form->PlayStation(Station("Testsender", StreamUrl), true);
    ASSERT_TRUE(PumpUntil([this] { return Form->LiveChannel != 0 && Status() == "Live"; }, Deadline))
        << Status();
    EXPECT_EQ(Form->StreamExt, GetParam().Ext) << Form->StreamInfo;
    ASSERT_TRUE(PumpUntil([this] { return SoundAtSink(); }, Deadline)) << "live is not heard";

    // Pause: live goes on silently into the buffer file.
    Form->PauseClick();
    ASSERT_EQ(Form->PlayMode, pmTsPaused);
    ASSERT_NE(Form->Timeshift, nullptr);
    EXPECT_EQ(Form->TsChannel, 0u);
    const std::string buffer = Form->Timeshift->FileName;
    EXPECT_EQ(fs::path(buffer).parent_path(), fs::path(Folder + "AUFNAHME"));
    EXPECT_EQ(fs::path(buffer).filename().string().rfind("Timeshift_Testsender_", 0), 0u) << buffer;
    EXPECT_EQ(fs::path(buffer).extension(), GetParam().Ext);
    EXPECT_TRUE(PumpUntil([this] { return SilenceAtSink(); }, Deadline)) << "live still heard while paused";
    std::error_code error;
    const auto sizeEarly = fs::file_size(buffer, error);
    ASSERT_TRUE(PumpUntil([this] { return Form->LiveSeconds() >= BufferedFirst; }, Deadline));
    EXPECT_TRUE(PumpUntil([&] { return fs::file_size(buffer, error) > sizeEarly + 2000; }, Deadline))
        << "the buffer file does not grow: " << fs::file_size(buffer, error) << " bytes";
    EXPECT_NE(Form->LiveChannel, 0u);

    // Play: from the moment of pausing, heard with the waited delay.
    Form->PauseClick();
    EXPECT_TRUE(Form->TsOpening);
    EXPECT_EQ(Form->TsBaseSeconds, 0.0);
    ASSERT_TRUE(WaitOpened(pmTsPlaying));
    EXPECT_TRUE(WaitAdvancing());
    EXPECT_GE(Form->LiveSeconds() - Form->PlaybackSeconds(), BufferedFirst - 2.0);
    EXPECT_TRUE(PumpUntil([this] { return SoundAtSink(); }, Deadline)) << "timeshift playback is not heard";
    PumpUntil([this] { return LabelCaption(Form->TimeshiftLabel).rfind("-0:0", 0) == 0; }, 2000);
    EXPECT_NE(LabelCaption(Form->TimeshiftLabel).find(" zu Live"), std::string::npos)
        << LabelCaption(Form->TimeshiftLabel);

    // Back while playing: clamped to the start; a second skip while opening is ignored.
    Form->BackClick();
    EXPECT_EQ(Form->TsBaseSeconds, 0.0);
    const int32_t token = Form->TsOpenToken;
    Form->BackClick();
    EXPECT_EQ(Form->TsOpenToken, token);
    ASSERT_TRUE(WaitOpened(pmTsPlaying));
    EXPECT_TRUE(WaitAdvancing());

    // Forward while playing: clamped to a second before live, with the measured rate.
    ASSERT_TRUE(PumpUntil([this] { return Form->LiveSeconds() >= MeasuredRateFrom; }, Deadline));
    const double liveBefore = Form->LiveSeconds();
    Form->ForwardClick();
    const double liveAfter = Form->LiveSeconds();
    EXPECT_GE(Form->TsBaseSeconds, liveBefore - 1.0);
    EXPECT_LE(Form->TsBaseSeconds, liveAfter - 1.0);
    ASSERT_TRUE(WaitOpened(pmTsPlaying));
    EXPECT_TRUE(WaitAdvancing());
    EXPECT_LE(Form->PlaybackSeconds(), Form->LiveSeconds());

    // Back while paused: the new position opens paused.
    Form->PauseClick();
    EXPECT_EQ(Form->PlayMode, pmTsPaused);
    const double pausedAt = Form->PlaybackSeconds();
    Form->BackClick();
    EXPECT_NEAR(Form->TsBaseSeconds, std::max(pausedAt - 30.0, 0.0), 1e-6);
    ASSERT_TRUE(WaitOpened(pmTsPaused));
    EXPECT_TRUE(PumpUntil([this] { return Status() == "Pause"; }, 2000)) << Status();
    Form->PauseClick();
    EXPECT_EQ(Form->PlayMode, pmTsPlaying);
    EXPECT_TRUE(WaitAdvancing());

    // Live: the buffer and every reader go, live is heard again.
    Form->LiveClick();
    EXPECT_EQ(Form->PlayMode, pmLive);
    EXPECT_EQ(Form->Timeshift, nullptr);
    EXPECT_EQ(Form->TsChannel, 0u);
    EXPECT_FALSE(fs::exists(buffer));
    EXPECT_TRUE(TimeshiftFiles().empty());
    EXPECT_EQ(Status(), "Live");
    EXPECT_TRUE(PumpUntil([] {
        std::lock_guard lock(TsLock);
        return TsReaders.empty();
    }, Deadline)) << "a reader was never released";
    EXPECT_TRUE(Messages.empty()) << Messages[0];
    EXPECT_TRUE(PumpUntil([this] { return SoundAtSink(); }, Deadline)) << "live is not heard again";
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, timeshiftE2e,
    ::testing::Values(
        TsMount{"Mp3", "/ts-e2e.mp3", ".mp3",
                {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "-content_type", "audio/mpeg"}},
        TsMount{"Vorbis", "/ts-e2e.ogg", ".ogg",
                {"-c:a", "libvorbis", "-f", "ogg", "-content_type", "application/ogg"}},
        TsMount{"Aac", "/ts-e2e.aac", ".aac",
                {"-c:a", "aac", "-b:a", "128k", "-f", "adts", "-content_type", "audio/aac"}}),
    [](const ::testing::TestParamInfo<TsMount>& info) { return std::string(info.param.Name); });

}  // namespace
