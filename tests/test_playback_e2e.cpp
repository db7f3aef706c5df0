// End to end with real parts: the main window on the real audio engine, the
// test environment's Icecast fed by an ffmpeg source, the PulseAudio null
// sink and Icecast's admin request for titles.
#include <gtest/gtest.h>

#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "playback_fixture.h"

namespace {

const char* const Mount = "/e2e.mp3";
const char* const Title = "K\xC3\xBCnstler - Lied";

// Output of a program run to its end (stderr discarded); empty on failure.
std::string RunAndRead(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    GError* error = nullptr;
    std::string result;
    if (g_spawn_sync(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                     nullptr, &out, nullptr, nullptr, &error) &&
        out != nullptr)
        result.assign(out);
    g_free(out);
    g_clear_error(&error);
    return result;
}

// An ffmpeg process sending an endless 128 kbit/s MP3 sine to the mount.
class SourceProcess {
public:
    explicit SourceProcess(const std::string& target) : Target(target) {}
    ~SourceProcess() { Stop(); }
    bool Start() {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                         "-i", "sine=frequency=440:sample_rate=44100", "-c:a", "libmp3lame",
                                         "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3", Target};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDOUT_TO_DEV_NULL);
        return g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &Pid, nullptr) != FALSE;
    }
    void Stop() {
        if (Pid <= 0) return;
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
        g_spawn_close_pid(Pid);
        Pid = 0;
    }

private:
    std::string Target;
    GPid Pid = 0;
};

class PlaybackEndToEnd : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        const char* port = std::getenv("KW_ICECAST_PORT");
        const char* source = std::getenv("KW_ICECAST_SOURCE_PASSWORD");
        const char* admin = std::getenv("KW_ICECAST_ADMIN_PASSWORD");
        ASSERT_TRUE(port && source && admin && std::getenv("PULSE_SERVER"))
            << "needs Icecast and PulseAudio: run through scripts/with-test-env.sh";
        Port = port;
        SourcePassword = source;
        AdminPassword = admin;
        StreamUrl = "http://127.0.0.1:" + Port + Mount;
        // The real engine and the real clock.
        RemoveFakeBass();
        SetNowProvider({});
        CopyProgramFile("libbass.so");
        CopyProgramFile("libbassenc.so");
    }

    void TearDown() override {
        if (Form) Form->FormClose();
        PlaybackFixture::TearDown();
    }

    std::string SourceTarget() const {
        return "icecast://source:" + SourcePassword + "@127.0.0.1:" + Port + Mount;
    }

    bool MountUp() {
        return RunAndRead({"curl", "-s", "-m", "2", "http://127.0.0.1:" + Port + "/status-json.xsl"})
                   .find(Mount) != std::string::npos;
    }

    bool SetIcecastTitle(const std::string& title) {
        const std::string answer =
            RunAndRead({"curl", "-s", "-u", "admin:" + AdminPassword, "-G",
                        "http://127.0.0.1:" + Port + "/admin/metadata", "--data-urlencode",
                        std::string("mount=") + Mount, "--data-urlencode", "mode=updinfo", "--data-urlencode",
                        "charset=UTF-8", "--data-urlencode", "song=" + title});
        return answer.find("Metadata update successful") != std::string::npos;
    }

    // True when the null sink's monitor delivers anything but silence.
    static bool SoundAtSink() {
        const std::string pcm = RunAndRead({"timeout", "1.5", "parec", "-d", "kwtest.monitor", "--raw",
                                            "--format=s16le", "--channels=2", "--rate=44100"});
        return pcm.find_first_not_of('\0') != std::string::npos;
    }

    std::string Port, SourcePassword, AdminPassword, StreamUrl;
};

TEST_F(PlaybackEndToEnd, PlaysTitlesLosesAndRegainsAnIcecastStation) {
    SourceProcess source(SourceTarget());
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(PumpUntil([this] { return MountUp(); }, 20000)) << "the ffmpeg source did not come up";

    WriteProgramFile("favoriten.txt", "Testsender = " + StreamUrl + "\n");
    CreateForm();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Form->AudioOk) << Form->AudioError;

    // A click on the row chooses the station.
    const int row = ListBoxRowHeight(Form->StationList);
    Form->StationListMouseUp(1, 10, row / 2);
    ASSERT_TRUE(PumpUntil([this] { return Form->LiveChannel != 0 && Status() == "Live"; }, 20000))
        << Status();
    EXPECT_EQ(Form->StreamInfo.rfind("MP3", 0), 0u) << Form->StreamInfo;
    EXPECT_EQ(Form->StreamExt, ".mp3");
    EXPECT_TRUE(PumpUntil([] { return SoundAtSink(); }, 15000)) << "no sound reached the null sink";

    ASSERT_TRUE(SetIcecastTitle(Title));
    EXPECT_TRUE(PumpUntil([this] { return Form->StreamTitle == Title; }, 20000)) << Form->StreamTitle;
    EXPECT_EQ(Form->TickerText, Title);
    EXPECT_TRUE(PumpUntil([this] { return !Notifications().empty(); }, 5000));

    // The source goes away: the loss is reported, then the player reconnects
    // by itself once the source is back.
    source.Stop();
    EXPECT_TRUE(PumpUntil([this] {
        return StatusShows("Verbindung verloren \u2013 neuer Versuch \u2026");
    }, 30000)) << Status();
    ASSERT_TRUE(source.Start());
    EXPECT_TRUE(PumpUntil([this] { return Form->LiveChannel != 0 && Status() == "Live"; }, 60000))
        << Status();
    EXPECT_TRUE(Form->PlayWanted);

    std::ifstream ini(ProgramFile("player.ini"));
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find(StreamUrl), std::string::npos) << text.str();
}

// A loopback server that takes connections and never answers.
class SilentServer {
public:
    SilentServer() {
        Listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(Listener, 4) != 0 ||
            getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        Port = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (Client >= 0) close(Client);
        if (Listener >= 0) close(Listener);
    }
    int Port = 0;
    // Waits for the player's connection and keeps it open without a word.
    bool AcceptOne(int timeoutMs) {
        pollfd p{Listener, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        Client = accept(Listener, nullptr, nullptr);
        return Client >= 0;
    }

private:
    int Listener = -1;
    int Client = -1;
};

// The window closes while the real engine still blocks in the connect call:
// the process must end at once and cleanly; nobody waits for the worker.
TEST_F(PlaybackEndToEnd, ClosingWhileAConnectIsPendingEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);  // a hang ends as SIGALRM instead of blocking the test run
            SilentServer server;
            const std::string url = "http://127.0.0.1:" + std::to_string(server.Port) + "/silent";
            WriteProgramFile("favoriten.txt", "Stumm = " + url + "\n");
            CreateForm();
            Form->PlayStation(Station("Stumm", url), false);
            if (!server.AcceptOne(10000)) std::_Exit(3);
            Form->FormClose();
            MainForm = nullptr;
            Form.reset();
            std::exit(Form == nullptr && RunningWorkers() == 1 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
