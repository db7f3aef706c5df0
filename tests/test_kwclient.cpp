// The engine's command-line client against the real parts: the test
// environment's Icecast fed by an ffmpeg source, the built libbass.so and
// libbassenc.so, real lame and ffprobe.
#include <gtest/gtest.h>


#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hls_live_server.h"
#include "icecast_source.h"
#include "media.h"
#include "net_test_server.h"
#include "programs.h"
#include "wait_for.h"

namespace {

std::string ClientPath() { return std::string(KW_BIN_DIR) + "/kwclient"; }

const char* const Mount = "/kwclient.mp3";
// Icecast hands titles of MP3 mounts out in Latin-1; the client prints UTF-8.
const char* const Title = "K\xC3\xBCnstler - Titel";

struct RunResult {
    int ExitCode = -1;
    std::string Output;  // stdout and stderr
};

RunResult RunCaptured(const std::vector<std::string>& args) {
    RunResult result;
    result.ExitCode = kwtest::ExitCode(args, &result.Output, &result.Output);
    return result;
}

class KwClient : public ::testing::Test {
protected:
    void SetUp() override {
        const auto env = kwtest::IcecastFromEnv();
        ASSERT_TRUE(env) << "needs Icecast: run through scripts/with-test-env.sh";
        Icecast = *env;
        Base = Icecast.MountUrl("");
        ASSERT_FALSE(Scratch.Path().empty());
        ASSERT_TRUE(std::filesystem::exists(ClientPath())) << "build the kwclient target first";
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

    kwtest::IcecastEnv Icecast;
    std::string Base;
    kwtest::ScratchDir Scratch;
};

TEST_F(KwClient, PlaysPausesRecordsAndReportsTheTitle) {
    kwtest::IcecastSource source(Icecast, Mount);
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(kwtest::WaitFor([&] { return kwtest::MountListed(Icecast, Mount); }, std::chrono::seconds(20)))
        << "mount never came up";
    ASSERT_TRUE(kwtest::WaitFor([&] { return kwtest::SetIcecastTitle(Icecast, Mount, Title); },
                                std::chrono::seconds(10)));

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
