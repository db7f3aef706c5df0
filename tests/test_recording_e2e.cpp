// A timer recording end to end with the real parts: our audio libraries from
// the build folder, the local Icecast fed by ffmpeg, and the real lame. The
// schedule's clock is moved by the test; the audio runs in real time.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "ubass.h"
#include "ucontrols.h"

namespace {

using Steady = std::chrono::steady_clock;

// Runs a program without a shell; returns its exit status, stdout and stderr.
int RunProgram(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
    std::vector<gchar*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    gchar *o = nullptr, *e = nullptr;
    gint status = -1;
    const gboolean ok = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                     nullptr, &o, &e, &status, nullptr);
    if (out) *out = o ? o : "";
    if (err) *err = e ? e : "";
    g_free(o);
    g_free(e);
    return ok ? status : -1;
}

// A background process that is ended (and reaped) with its owner.
class TChild {
public:
    explicit TChild(const std::vector<std::string>& args) {
        std::vector<gchar*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
        argv.push_back(nullptr);
        const GSpawnFlags flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
        if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &Pid, nullptr))
            Pid = 0;
    }
    ~TChild() {
        if (Pid <= 0) return;
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
        g_spawn_close_pid(Pid);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    bool Started() const { return Pid > 0; }

private:
    GPid Pid = 0;
};

double Number(const std::string& text, const std::string& after) {
    const size_t at = text.find(after);
    return at == std::string::npos ? -1000 : std::atof(text.c_str() + at + after.size());
}

class recording_e2e : public FormFixture {
protected:
    recording_e2e() {
        AutoCreateForm = false;
        CloseOnTearDown = true;
    }

    void SetUp() override {
        FormFixture::SetUp();
        if (HasFatalFailure()) return;
        const char* port = std::getenv("KW_ICECAST_PORT");
        const char* password = std::getenv("KW_ICECAST_SOURCE_PASSWORD");
        ASSERT_TRUE(port && password) << "needs the local Icecast (scripts/with-test-env.sh)";
        Base = std::string("http://127.0.0.1:") + port;
        Source = std::make_unique<TChild>(std::vector<std::string>{
            "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a",
            "128k", "-f", "mp3", "-content_type", "audio/mpeg",
            std::string("icecast://source:") + password + "@127.0.0.1:" + port + "/kwrec.mp3"});
        ASSERT_TRUE(Source->Started());
        ASSERT_TRUE(PumpUntil([this] { return MountIsUp(); }, 20000)) << "the mount never came up";

        RemoveFakeBass();
        CopyProgramFile("libbass.so");
        CopyProgramFile("libbassenc.so");
        CreateForm();
        if (HasFatalFailure()) return;
        Form->MainTimer->SetEnabled(false);
        Form->StartupTimer->SetEnabled(false);
        ASSERT_TRUE(Form->AudioOk) << Form->AudioError;
    }

    void TearDown() override {
        FormFixture::TearDown();
        Schedule.clear();
        Source.reset();
    }

    bool MountIsUp() const {
        std::string status;
        return RunProgram({"curl", "-sf", "--max-time", "2", Base + "/status-json.xsl"}, &status) == 0 &&
               status.find("/kwrec.mp3") != std::string::npos;
    }

    std::string Base;
    std::unique_ptr<TChild> Source;
};

TEST_F(recording_e2e, TimerEntryRecordsTheMutedLiveStreamIntoAPlayableMp3) {
    const TStation entryStation{"Lokal", Base + "/kwrec.mp3", ""};
    const TStation other{"Anderer", Base + "/kwrec.mp3?anderer", ""};
    const TDateTime start = EncodeDateTime(2024, 5, 6, 20, 0, 0);
    Schedule = {TTermin{start, 1, rpOnce, false, entryStation.Name, entryStation.Url}};

    Clock = start - OneMinute;
    Form->PlayStation(other, true);
    ASSERT_TRUE(PumpUntil([this] { return Form->LiveChannel != 0; }, 20000));

    // Due: the runner switches station and records once the stream is open.
    Clock = start;
    Form->ScheduleTick();
    EXPECT_EQ(Form->CurrentStation.Url, entryStation.Url);
    ASSERT_TRUE(PumpUntil([this] { return Form->RecordKind == rkTimer; }, 20000))
        << "no timer recording; messages: " << (Messages.empty() ? "" : Messages[0]);
    // Timeshift silences the live channel this way; the recording must not care.
    Bass.ChannelSetAttribute(Form->LiveChannel, KW_ATTRIB_VOL, 0.0f);
    const auto recordingSince = Steady::now();
    PumpUntil([&] { return Steady::now() - recordingSince >= std::chrono::seconds(4); }, 10000);
    const double recordedSeconds =
        std::chrono::duration<double>(Steady::now() - recordingSince).count();

    Clock = start + OneMinute;
    Form->ScheduleTick();
    EXPECT_EQ(Form->RecordKind, rkNone);
    EXPECT_TRUE(Schedule[0].Done);
    std::string termine;
    {
        gchar* text = nullptr;
        if (g_file_get_contents(ProgramFile("termine.txt").c_str(), &text, nullptr, nullptr))
            termine = text;
        g_free(text);
    }
    EXPECT_NE(termine.find("202405062000|1|0|1|Lokal|"), std::string::npos) << termine;

    const std::string mp3 = ProgramFile("AUFNAHME/Lokal_2024-05-06_20-00-00.mp3");
    double duration = -1;
    const bool written = PumpUntil(
        [&] {
            std::string out;
            if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                     mp3},
                    &out) != 0)
                return false;
            duration = std::atof(out.c_str());
            return duration >= recordedSeconds - 1.5;
        },
        20000);
    ASSERT_TRUE(written) << "duration " << duration << " s for " << recordedSeconds << " s recorded";
    EXPECT_LE(duration, recordedSeconds + 5) << "more audio than the stream delivered";

    std::string log;
    RunProgram({"ffmpeg", "-nostdin", "-i", mp3, "-af", "volumedetect", "-f", "null", "-"}, nullptr, &log);
    EXPECT_GT(Number(log, "mean_volume:"), -40.0) << "the recording is silent:\n" << log;
}

}  // namespace
