// The engine's PulseAudio output: sound reaches the test server's null sink,
// and BASS_Init fails cleanly without a server.
#include <cmath>

#include "test_engine_support.h"

using namespace kwtest;
using namespace std::chrono_literals;
namespace api = kw::api;

namespace {

bool FileHasSound(const std::string& path) {
    auto bytes = ReadAll(path);
    const auto* samples = reinterpret_cast<const float*>(bytes.data());
    for (size_t i = 0; i < bytes.size() / sizeof(float); ++i)
        if (std::fabs(samples[i]) > 0.05f) return true;
    return false;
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
