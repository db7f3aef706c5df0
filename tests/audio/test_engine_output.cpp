// The engine's PulseAudio output: sound reaches the test server's null sink,
// and BASS_Init fails cleanly without a server.
#include <cmath>

#include "test_engine_support.h"

using namespace kwtest;
using namespace std::chrono_literals;
namespace api = kw::api;

namespace {

bool HasSound(const std::vector<uint8_t>& bytes, size_t from = 0) {
    const auto* samples = reinterpret_cast<const float*>(bytes.data());
    for (size_t i = from / sizeof(float); i < bytes.size() / sizeof(float); ++i)
        if (std::fabs(samples[i]) > 0.05f) return true;
    return false;
}

bool FileHasSound(const std::string& path) { return HasSound(ReadAll(path)); }

// True when the monitor records half a second, starting after this call and
// what the sink still had queued, that holds sound (or silence, as asked).
bool NextStretchIs(const std::string& capture, bool sound) {
    size_t from = ReadAll(capture).size() + 44100 * 8;
    std::vector<uint8_t> bytes;
    bool recorded = WaitFor([&] {
        bytes = ReadAll(capture);
        return bytes.size() > from + 44100 * 4;
    }, 10s);
    return recorded && HasSound(bytes, from) == sound;
}

// Whether the server holds a corked playback stream (ours is the only one).
bool ServerStreamCorked() {
    std::string listing = (MediaDir() / "sink-inputs.json").string();
    if (RunProgram({"pactl", "--format=json", "list", "sink-inputs"}, listing) != 0) return false;
    std::vector<uint8_t> bytes = ReadAll(listing);
    return std::string(bytes.begin(), bytes.end()).find("\"corked\":true") != std::string::npos;
}

TEST(EngineOutput, PlaysThroughPulseAudio) {
    ASSERT_FALSE(EnvOrEmpty("PULSE_SERVER").empty()) << "run under scripts/with-test-env.sh";
    std::string capture = (MediaDir() / "monitor.raw").string();
    BackgroundProgram parec({"parec", "-d", "kwtest.monitor", "--raw", "--format=float32le", "--channels=2",
                             "--rate=44100"},
                            capture);
    ASSERT_TRUE(parec.Running());
    ASSERT_TRUE(api::Init(-1, 44100, 0, nullptr, nullptr)) << "error " << api::ErrorGetCode();
    Feeder feeder(ReadAll(MakeSine("loud.mp3", 440, 20, {"-c:a", "libmp3lame"}, {"-af", "volume=6"})));
    kw_file_procs procs = Feeder::Procs();
    kw_handle h = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
    ASSERT_NE(h, 0u);
    api::ChannelPlay(h, 0);
    // An idle null sink can take over a second to start: poll with a generous deadline.
    EXPECT_TRUE(WaitFor([&] { return FileHasSound(capture); }, 15s));
    EXPECT_EQ(api::ChannelIsActive(h), KW_ACTIVE_PLAYING);
    EXPECT_GT(api::ChannelGetPosition(h, KW_POS_BYTE), 0u);
    // Muting the channel or the global stream volume silences the output.
    api::ChannelSetAttribute(h, KW_ATTRIB_VOL, 0.0f);
    EXPECT_TRUE(NextStretchIs(capture, false));
    api::ChannelSetAttribute(h, KW_ATTRIB_VOL, 1.0f);
    EXPECT_TRUE(NextStretchIs(capture, true));
    api::SetConfig(KW_CONFIG_GVOL_STREAM, 0);
    EXPECT_TRUE(NextStretchIs(capture, false));
    api::SetConfig(KW_CONFIG_GVOL_STREAM, 10000);
    // While nothing plays the stream is corked (the output idles); playing again resumes the sound.
    ASSERT_TRUE(api::ChannelPause(h));
    EXPECT_TRUE(WaitFor(ServerStreamCorked, 5s));
    EXPECT_TRUE(NextStretchIs(capture, false));
    api::ChannelPlay(h, 0);
    EXPECT_TRUE(WaitFor([] { return !ServerStreamCorked(); }, 5s));
    EXPECT_TRUE(NextStretchIs(capture, true));
    api::StreamFree(h);
    EXPECT_TRUE(api::Free());
}

// Sets environment variables for the length of a scope.
class ScopedEnv {
public:
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? old : "", old != nullptr});
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->existed) setenv(it->name.c_str(), it->value.c_str(), 1);
            else unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name, value;
        bool existed;
    };
    std::vector<Saved> saved_;
};

TEST(EngineOutput, ChannelsKeepRunningWhenTheServerGoesAway) {
    fs::path dir = MediaDir() / "private-pulse";
    fs::create_directories(dir);
    ScopedEnv env;
    env.Set("PULSE_RUNTIME_PATH", dir);
    env.Set("PULSE_STATE_PATH", dir);
    env.Set("PULSE_SERVER", "unix:" + (dir / "native").string());
    BackgroundProgram server({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes",
                              "--use-pid-file=no", "-L", "module-null-sink sink_name=gone rate=44100", "-L",
                              "module-native-protocol-unix auth-anonymous=1 socket=" + (dir / "native").string()});
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(WaitFor([] { return api::Init(-1, 44100, 0, nullptr, nullptr) != 0; }, 20s));
    Feeder feeder(ReadAll(MakeSine("long.mp3", 440, 20, {"-c:a", "libmp3lame"})));
    kw_file_procs procs = Feeder::Procs();
    kw_handle h = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
    ASSERT_NE(h, 0u);
    api::ChannelPlay(h, 0);
    ASSERT_TRUE(WaitFor([&] { return api::ChannelGetPosition(h, KW_POS_BYTE) > 0; }, 15s));
    server.Stop();
    kw_qword before = api::ChannelGetPosition(h, KW_POS_BYTE);
    EXPECT_TRUE(WaitFor([&] { return api::ChannelGetPosition(h, KW_POS_BYTE) > before + 44100 * 8; }, 10s));
    api::StreamFree(h);
    EXPECT_TRUE(api::Free());
}

TEST(EngineOutput, InitFailsWithoutASoundServer) {
    std::string saved = EnvOrEmpty("PULSE_SERVER");
    setenv("PULSE_SERVER", "unix:/nonexistent/kw/pulse/native", 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(api::Init(-1, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_DRIVER);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    if (saved.empty()) unsetenv("PULSE_SERVER");
    else setenv("PULSE_SERVER", saved.c_str(), 1);
    // The "no sound" device needs no server.
    EXPECT_TRUE(api::Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_TRUE(api::Free());
}

}  // namespace
