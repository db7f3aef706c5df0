// The engine's command-line client against the real parts: the test
// environment's Icecast fed by an ffmpeg source, the built libbass.so and
// libbassenc.so, real lame and ffprobe.
#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hls_live_server.h"
#include "media.h"
#include "net_test_server.h"

namespace {

std::string ClientPath() { return std::string(KW_BIN_DIR) + "/kwclient"; }

const char* const Mount = "/kwclient.mp3";
// Icecast hands titles of MP3 mounts out in Latin-1; the client prints UTF-8.
const char* const Title = "K\xC3\xBCnstler - Titel";

struct RunResult {
    int ExitCode = -1;
    std::string Output;  // stdout and stderr
};

GSpawnFlags SpawnFlags(GSpawnFlags extra) { return static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | extra); }

RunResult RunCaptured(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    RunResult result;
    if (g_spawn_sync(nullptr, argv.data(), nullptr, SpawnFlags(G_SPAWN_DEFAULT), nullptr, nullptr, &out, &err,
                     &status, nullptr)) {
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.Output = std::string(out ? out : "") + (err ? err : "");
    }
    g_free(out);
    g_free(err);
    return result;
}

// Polls cond() until it holds or the deadline passes.
template <class Cond>
bool WaitFor(Cond cond, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        g_usleep(100 * 1000);
    }
    return true;
}

// An ffmpeg process sending an endless 128 kbit/s MP3 sine to an Icecast mount.
class SourceProcess {
public:
    explicit SourceProcess(std::string target) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                         "-i", "sine=frequency=440:sample_rate=44100", "-c:a", "libmp3lame",
                                         "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3", target};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
        if (!g_spawn_async(nullptr, argv.data(), nullptr, SpawnFlags(flags), nullptr, nullptr, &Pid, nullptr))
            Pid = 0;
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

class KwClient : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("KW_ICECAST_PORT");
        const char* source = std::getenv("KW_ICECAST_SOURCE_PASSWORD");
        const char* admin = std::getenv("KW_ICECAST_ADMIN_PASSWORD");
        ASSERT_TRUE(port && source && admin) << "needs Icecast: run through scripts/with-test-env.sh";
        Base = std::string("http://127.0.0.1:") + port;
        SourceTarget = std::string("icecast://source:") + source + "@127.0.0.1:" + port + Mount;
        AdminPassword = admin;
        ASSERT_FALSE(Scratch.Path().empty());
        ASSERT_TRUE(std::filesystem::exists(ClientPath())) << "build the kwclient target first";
    }

    bool MountUp() const {
        const std::string status = RunCaptured({"curl", "-s", "-m", "2", Base + "/status-json.xsl"}).Output;
        return status.find(Mount) != std::string::npos;
    }

    bool SetTitle(const std::string& title) const {
        return RunCaptured({"curl", "-s", "-m", "2", "-u", "admin:" + AdminPassword, "-G", Base + "/admin/metadata",
                    "--data-urlencode", std::string("mount=") + Mount, "--data-urlencode", "mode=updinfo",
                    "--data-urlencode", "charset=UTF-8", "--data-urlencode", "song=" + title})
                   .Output.find("Metadata update successful") != std::string::npos;
    }

    static RunResult RunClient(std::vector<std::string> args) {
        args.insert(args.begin(), ClientPath());
        return RunCaptured(args);
    }

    static double DurationOf(const std::string& file) {
        const RunResult probe =
            RunCaptured({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
        return probe.ExitCode == 0 ? std::atof(probe.Output.c_str()) : -1.0;
    }

    std::string Base, SourceTarget, AdminPassword;
    kwtest::ScratchDir Scratch;
};

TEST_F(KwClient, PlaysPausesRecordsAndReportsTheTitle) {
    SourceProcess source(SourceTarget);
    ASSERT_TRUE(source.Started());
    ASSERT_TRUE(WaitFor([&] { return MountUp(); }, std::chrono::seconds(20))) << "mount never came up";
    ASSERT_TRUE(WaitFor([&] { return SetTitle(Title); }, std::chrono::seconds(10)));

    const std::string record = Scratch.Path() + "/x.mp3";
    const RunResult run = RunClient({"--device", "0", "--seconds", "4", "--pause-at", "1", "--record", record,
                                     Base + Mount});

    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("codec: MP3, 44100 Hz"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find(std::string("title: ") + Title + "\n"), std::string::npos) << run.Output;
    const size_t paused = run.Output.find("state: paused");
    ASSERT_NE(paused, std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("state: playing", paused), std::string::npos) << "no resume:\n" << run.Output;
    EXPECT_NE(run.Output.find("position: "), std::string::npos) << run.Output;

    ASSERT_TRUE(std::filesystem::exists(record));
    const double seconds = DurationOf(record);
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 7.0);
}

// HLS live radio: a master playlist, a TS and an fMP4 live playlist from FFmpeg's
// HLS muxer play for 7 s each with the position advancing.
TEST_F(KwClient, PlaysHlsMasterTsAndFmp4LivePlaylists) {
    kwtest::HlsStation ts;
    kwtest::HlsStationOptions fmp4_options;
    fmp4_options.segment_type = "fmp4";
    kwtest::HlsStation fmp4(fmp4_options);
    ASSERT_TRUE(ts.WaitReady());
    ASSERT_TRUE(fmp4.WaitReady());
    ts.Write("master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\nlive/live.m3u8\n");
    const struct {
        std::string Url;
        const char* Codec;
    } cases[] = {{ts.Url("master.m3u8"), "codec: AAC"},
                 {ts.Url("live/live.m3u8"), "codec: AAC"},
                 {fmp4.Url("live/live.m3u8"), "codec: MP4"}};
    for (const auto& c : cases) {
        const RunResult run = RunClient({"--device", "0", "--seconds", "7", c.Url});
        ASSERT_EQ(run.ExitCode, 0) << c.Url << "\n" << run.Output;
        EXPECT_NE(run.Output.find(c.Codec), std::string::npos) << run.Output;
        const size_t position = run.Output.find("position: ");
        ASSERT_NE(position, std::string::npos) << run.Output;
        EXPECT_GE(std::atof(run.Output.c_str() + position + 10), 6.5) << run.Output;
    }
}

// Failures end with a non-zero exit and say why; nothing is recorded.
TEST_F(KwClient, FailuresExitNonZeroWithTheReason) {
    struct Case {
        std::vector<std::string> Args;
        const char* Expected;
    };
    const std::string record = Scratch.Path() + "/y.mp3";
    const std::vector<Case> cases = {
        // The engine's error code for a missing mount (HTTP 404).
        {{"--device", "0", "--record", record, Base + "/no-such-mount.mp3"}, "Fehler 45"},
        // A quote would end the file name's quoting in the encoder command line.
        {{"--device", "0", "--record", record + "\" \"--help", Base + Mount}, "must not contain"},
        {{"--device", "0", "--seconds", "soon", Base + Mount}, "bad argument"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunClient(c.Args);
        EXPECT_NE(run.ExitCode, 0) << c.Expected;
        EXPECT_NE(run.Output.find(c.Expected), std::string::npos) << run.Output;
    }
    EXPECT_FALSE(std::filesystem::exists(record));
}

// Titles are network data: control characters never reach the terminal.
TEST(KwClientTitles, ControlCharactersAreLeftOut) {
    kwtest::ScratchDir dir;
    const std::string audio = dir.Path() + "/sine.mp3";
    ASSERT_EQ(kwtest::MakeMedia("-f lavfi -i sine=frequency=440:duration=6 -c:a libmp3lame -b:a 128k", audio), 0);
    // ESC, BEL, CR, LF, DEL and the one-character CSI (U+009B); umlauts stay.
    kwtest::NetTestServer server(R"({"/live": {"kind": "stream", "proto": "icy", "metaint": 4000, "audio_file": ")" +
                                 audio +
                                 R"(", "titles": ["R\u00f6t\u001b[31m\u0007 A\r\nstate: x\u007f\u009b2J"]}})");
    ASSERT_TRUE(server.Ready());

    const RunResult run = RunCaptured({ClientPath(), "--device", "0", "--seconds", "2", server.Url("/live")});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("title: R\xC3\xB6t[31m Astate: x2J\n"), std::string::npos) << run.Output;
    for (const char* control : {"\x1b", "\x07", "\r", "\x7f", "\xC2\x9B"})
        EXPECT_EQ(run.Output.find(control), std::string::npos) << run.Output;
}

}  // namespace
