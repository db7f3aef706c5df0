// The engine's PulseAudio output: sound reaches a null sink of the test's own,
// and BASS_Init fails cleanly without a server.
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "engine_support.h"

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

// A null sink of this test's own, made the default for streams this process
// opens (PULSE_SINK): tests playing beside it under ctest -j are never heard
// in it. Unloaded with the object.
class OwnSink {
public:
    OwnSink() : name_("kwengine" + std::to_string(getpid())) {
        std::string listing;
        if (ExitCode({"pactl", "load-module", "module-null-sink", "sink_name=" + name_, "rate=44100"}, &listing) != 0)
            return;
        module_ = listing.substr(0, listing.find_first_of("\r\n"));
        if (!module_.empty()) setenv("PULSE_SINK", name_.c_str(), 1);
    }
    ~OwnSink() {
        if (module_.empty()) return;
        unsetenv("PULSE_SINK");
        EXPECT_TRUE(RunProgram({"pactl", "unload-module", module_}));
    }
    OwnSink(const OwnSink&) = delete;
    OwnSink& operator=(const OwnSink&) = delete;
    bool Loaded() const { return !module_.empty(); }
    std::string Monitor() const { return name_ + ".monitor"; }

private:
    std::string name_, module_;
};

// The corked state of this process's playback streams on the server, found
// by their process id; empty when it has none (or pactl failed).
std::vector<bool> OwnStreamsCorked() {
    std::string json;
    if (ExitCode({"pactl", "--format=json", "list", "sink-inputs"}, &json) != 0) return {};
    // Each stream lists "corked" before its "properties", which hold the process id.
    const std::string ours = "\"application.process.id\":\"" + std::to_string(getpid()) + "\"";
    std::vector<bool> corked;
    for (size_t at = json.find(ours); at != std::string::npos; at = json.find(ours, at + 1)) {
        const size_t field = json.rfind("\"corked\":", at);
        if (field == std::string::npos) continue;
        corked.push_back(json.compare(field + 9, 4, "true") == 0);
    }
    return corked;
}

bool ServerStreamCorked(bool corked) {
    const std::vector<bool> streams = OwnStreamsCorked();
    return streams.size() == 1 && streams[0] == corked;
}

TEST(EngineOutput, PlaysThroughPulseAudio) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-test-env.sh";
    OwnSink sink;
    ASSERT_TRUE(sink.Loaded());
    std::string capture = (MediaDir() / "monitor.raw").string();
    BackgroundProgram parec({"parec", "-d", sink.Monitor(), "--raw", "--format=float32le", "--channels=2",
                             "--rate=44100"},
                            capture);
    ASSERT_TRUE(parec.Start());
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
    EXPECT_TRUE(ServerStreamCorked(false)) << "our one stream plays";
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
    EXPECT_TRUE(WaitFor([] { return ServerStreamCorked(true); }, 5s));
    EXPECT_TRUE(NextStretchIs(capture, false));
    api::ChannelPlay(h, 0);
    EXPECT_TRUE(WaitFor([] { return ServerStreamCorked(false); }, 5s));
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

// Makes ALSA read only a configuration written by the test: with `default_pcm`
// empty there is no default device, else its text defines pcm.default.
void UseAlsaConfig(ScopedEnv& env, const std::string& default_pcm) {
    fs::path path = MediaDir() / "asound.conf";
    std::ofstream(path) << (default_pcm.empty() ? "" : "pcm.default " + default_pcm + "\n");
    env.Set("ALSA_CONFIG_PATH", path);
}

void MakePulseAudioUnreachable(ScopedEnv& env) { env.Set("PULSE_SERVER", "unix:/nonexistent/kw/pulse/native"); }

// A PulseAudio server of the test's own, with a null sink "private"; the
// engine connects to it. It can be stopped and started again at the same socket.
class PrivatePulseServer {
public:
    explicit PrivatePulseServer(ScopedEnv& env) : dir_(MediaDir() / "private-pulse") {
        fs::create_directories(dir_);
        env.Set("PULSE_RUNTIME_PATH", dir_);
        env.Set("PULSE_STATE_PATH", dir_);
        env.Set("PULSE_SERVER", "unix:" + (dir_ / "native").string());
        // No session bus: a server already on it (found through the X display) holds the name ours would take.
        env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kw/dbus");
    }
    bool Start() {
        server_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "--use-pid-file=no",
            "-L", "module-null-sink sink_name=private rate=44100", "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string()});
        return server_->Start() && WaitFor([] { return RunProgram({"pactl", "info"}); }, 20s);
    }
    void Stop() { server_.reset(); }
    // Records the sink's output into `capture` for the length of the returned object.
    std::unique_ptr<BackgroundProgram> Monitor(const std::string& capture) const {
        auto parec = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"parec", "-d", "private.monitor", "--raw", "--format=float32le", "--channels=2",
                                     "--rate=44100"},
            capture);
        EXPECT_TRUE(parec->Start());
        return parec;
    }

private:
    fs::path dir_;
    std::unique_ptr<BackgroundProgram> server_;
};

// A server that goes away leaves channels running on the "no sound" clock;
// the engine reconnects when it comes back, and the channel is heard again
// from where it had got to.
TEST(EngineOutput, SoundComesBackWhenTheServerReturns) {
    ScopedEnv env;
    UseAlsaConfig(env, "");  // the retries can only find the server again
    PrivatePulseServer server(env);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(api::Init(-1, 44100, 0, nullptr, nullptr)) << "error " << api::ErrorGetCode();
    Feeder feeder(ReadAll(MakeSine("long.mp3", 440, 90, {"-c:a", "libmp3lame"}, {"-af", "volume=6"})));
    kw_file_procs procs = Feeder::Procs();
    kw_handle h = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
    ASSERT_NE(h, 0u);
    api::ChannelPlay(h, 0);
    ASSERT_TRUE(WaitFor([&] { return api::ChannelGetPosition(h, KW_POS_BYTE) > 0; }, 15s));
    // Playing and heard: no error beside the state.
    auto onClock = [&] { return api::ChannelIsActive(h) == KW_ACTIVE_PLAYING && api::ErrorGetCode() == KW_ERROR_DRIVER; };
    EXPECT_FALSE(onClock());

    server.Stop();
    kw_qword before = api::ChannelGetPosition(h, KW_POS_BYTE);
    EXPECT_TRUE(WaitFor([&] { return api::ChannelGetPosition(h, KW_POS_BYTE) > before + 44100 * 8; }, 10s));
    EXPECT_TRUE(WaitFor(onClock, 10s)) << "the channel plays unheard without saying so";

    ASSERT_TRUE(server.Start());
    std::string capture = (MediaDir() / "returned.raw").string();
    auto monitor = server.Monitor(capture);
    ASSERT_TRUE(monitor->Running());
    kw_qword while_away = api::ChannelGetPosition(h, KW_POS_BYTE);
    EXPECT_TRUE(WaitFor([&] { return FileHasSound(capture); }, 20s));
    EXPECT_EQ(api::ChannelIsActive(h), KW_ACTIVE_PLAYING);
    EXPECT_EQ(api::ErrorGetCode(), KW_OK) << "heard again, yet reported unheard";
    EXPECT_GT(api::ChannelGetPosition(h, KW_POS_BYTE), while_away);
    api::StreamFree(h);
    EXPECT_TRUE(api::Free());
}

// Without a sound server the default device is ALSA's; with neither, BASS_Init
// fails with error 3, and the "no sound" device still works.
TEST(EngineOutput, WithoutASoundServerAlsaPlays) {
    ScopedEnv env;
    MakePulseAudioUnreachable(env);
    std::string played = (MediaDir() / "alsa.raw").string();
    UseAlsaConfig(env, "{ type file slave.pcm { type null } file \"" + played + "\" format raw }");
    ASSERT_TRUE(api::Init(-1, 44100, 0, nullptr, nullptr)) << "error " << api::ErrorGetCode();
    Feeder feeder(ReadAll(MakeSine("loud.mp3", 440, 20, {"-c:a", "libmp3lame"}, {"-af", "volume=6"})));
    kw_file_procs procs = Feeder::Procs();
    kw_handle h = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
    ASSERT_NE(h, 0u);
    auto start = std::chrono::steady_clock::now();
    api::ChannelPlay(h, 0);
    EXPECT_TRUE(WaitFor([&] { return FileHasSound(played); }, 10s));
    EXPECT_TRUE(WaitFor([&] { return ReadAll(played).size() > 44100 * 8; }, 10s));
    // The null plugin takes data as fast as it comes: the output still plays in real time.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(double(ReadAll(played).size()), (seconds + 0.5) * 44100 * 8);
    EXPECT_EQ(api::ChannelIsActive(h), KW_ACTIVE_PLAYING);
    api::StreamFree(h);
    EXPECT_TRUE(api::Free());
}

// ALSA's file plugin opens and writes its file with blocking calls: into a
// FIFO, a PCM that hangs. `default_pcm` for a FIFO made at `path`.
std::string AlsaIntoFifo(const fs::path& path) {
    fs::remove(path);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return "{ type file slave.pcm { type null } file \"" + path.string() + "\" format raw }";
}

// With nobody reading the FIFO, opening the PCM never returns: BASS_Init
// gives up on the device in time instead of hanging.
TEST(EngineOutput, InitGivesUpOnADeviceThatDoesNotOpen) {
    ScopedEnv env;
    MakePulseAudioUnreachable(env);
    UseAlsaConfig(env, AlsaIntoFifo(MediaDir() / "unread.fifo"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(api::Init(-1, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_DRIVER);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_TRUE(api::Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_TRUE(api::Free());
}

// A reader that stops reading: once the FIFO is full every write blocks. The
// device is given up, the channel plays on the "no sound" clock, and freeing
// returns.
TEST(EngineOutput, ADeviceThatStopsTakingDataIsGivenUp) {
    ScopedEnv env;
    MakePulseAudioUnreachable(env);
    const fs::path fifo = MediaDir() / "stalled.fifo";
    UseAlsaConfig(env, AlsaIntoFifo(fifo));
    // Held open and never read, to the end of the process: a stuck writer stays stuck.
    static const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(api::Init(-1, 44100, 0, nullptr, nullptr)) << "error " << api::ErrorGetCode();
    Feeder feeder(ReadAll(MakeSine("long.mp3", 440, 60, {"-c:a", "libmp3lame"})));
    kw_file_procs procs = Feeder::Procs();
    kw_handle h = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
    ASSERT_NE(h, 0u);
    api::ChannelPlay(h, 0);
    auto onClock = [&] { return api::ChannelIsActive(h) == KW_ACTIVE_PLAYING && api::ErrorGetCode() == KW_ERROR_DRIVER; };
    EXPECT_TRUE(WaitFor(onClock, 10s)) << "the output never gave up the device";
    kw_qword before = api::ChannelGetPosition(h, KW_POS_BYTE);
    EXPECT_TRUE(WaitFor([&] { return api::ChannelGetPosition(h, KW_POS_BYTE) > before + 44100 * 4 * 3; }, 10s));
    api::StreamFree(h);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(api::Free());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(EngineOutput, InitFailsWithoutAnyDevice) {
    {
        ScopedEnv env;
        MakePulseAudioUnreachable(env);
        UseAlsaConfig(env, "");
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(api::Init(-1, 44100, 0, nullptr, nullptr));
        EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_DRIVER);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
    EXPECT_TRUE(api::Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_TRUE(api::Free());
}

}  // namespace
