// Timeshift figures of the whole player on our audio engine (libbass.so from
// the build folder, the default output device): the time from a skip to the
// first output of the new playback stream, and the player's CPU time per
// second of timeshift playback, from a local buffer file and from a muted,
// buffered Icecast stream. Needs an X display (the main window); the Icecast
// figure needs the test servers. `make bench` runs it under
// scripts/with-test-env.sh, which provides both and a PulseAudio null sink.
#include <benchmark/benchmark.h>

#include "bench_form.h"
#include "bench_support.h"
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ubass.h"
#include "ucontrols.h"
#include "ucore_folder.h"
#include "ucore_stations.h"
#include "umain.h"
#include "uthreads.h"
#include "utimeshift.h"
#include "uplayer_test_access.h"

extern char** environ;

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr double BufferSeconds = 60.0;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs a program to its end; true on exit status 0.
bool Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A 128 kbit/s MP3 sine of the buffer's length, made once per run.
const std::string& BufferData() {
    static const std::string data = [] {
        const std::string path = "/tmp/kw-bench-ts-e2e-" + std::to_string(getpid()) + ".mp3";
        Run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(int(BufferSeconds)), "-ac", "2",
             "-c:a", "libmp3lame", "-b:a", "128k", path});
        std::ifstream in(path, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        unlink(path.c_str());
        return bytes;
    }();
    return data;
}

double Since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

// Runs the GLib main loop until cond() holds or `seconds` have passed.
// `idle` sleeps in the loop (CPU figures), otherwise it spins (latency figures).
template <typename Cond>
bool LoopUntil(Cond cond, double seconds, bool idle) {
    const auto t0 = Steady::now();
    guint wake = idle ? g_timeout_add(20, [](gpointer) { return gboolean(TRUE); }, nullptr) : 0;
    bool ok;
    while (!(ok = cond()) && Since(t0) < seconds) g_main_context_iteration(nullptr, idle);
    if (wake) g_source_remove(wake);
    return ok;
}

// The main window in a fresh program folder, with the audio libraries of the
// build folder beside it. Closed and removed with the object.
class TBenchPlayer {
public:
    TBenchPlayer() {
        if (Env("DISPLAY").empty() || !gtk_init_check(nullptr, nullptr)) {
            Error = "needs an X display (scripts/with-test-env.sh)";
            return;
        }
        char pattern[] = "/tmp/kwbench-ts.XXXXXX";
        if (!mkdtemp(pattern)) {
            Error = "no temporary folder";
            return;
        }
        Folder = std::string(pattern) + "/";
        std::error_code error;
        for (const char* lib : {"libbass.so", "libbassenc.so", "libkwdecode.so"})
            fs::create_symlink(std::string(KW_BIN_DIR) + "/" + lib, Folder + lib, error);
        Form = MakePlayerForm(Folder);
        Form->StartupTimer->SetEnabled(false);
        gtk_widget_show(Form->Window);
        if (!Form->Core.Connection().AudioOk()) Error = "audio did not start: " + Form->Core.Connection().AudioError();
    }
    ~TBenchPlayer() {
        if (Form) {
            Form->FormClose();
            LoopUntil([this] { return Form->Core.Workers().Running() == 0; }, 10, true);
            Form.reset();
        }
        std::error_code ignored;
        if (!Folder.empty()) fs::remove_all(Folder, ignored);
    }
    TBenchPlayer(const TBenchPlayer&) = delete;
    TBenchPlayer& operator=(const TBenchPlayer&) = delete;

    // A buffer that began a minute ago and holds a minute of MP3, still open
    // for writing as during a live pause; nothing plays yet.
    bool LoadLocalBuffer() {
        const std::string& data = BufferData();
        if (data.empty()) return false;
        std::error_code error;
        fs::create_directories(RecordingsFolder(Folder), error);
        TPlayerCoreTestAccess(Form->Core).SetBuffer(std::make_unique<TTimeshift>(RecordingsFolder(Folder) + "/Timeshift_Bench.mp3", 16000));
        TPlayerCoreTestAccess(Form->Core).Buffer()->StartTime -= BufferSeconds / 86400.0;
        Form->Core.TimeshiftPlayer().Session()->SetActive(TPlayerCoreTestAccess(Form->Core).Buffer());
        for (size_t pos = 0; pos < data.size(); pos += 4096)
            TsDownloadProc(data.data() + pos, uint32_t(std::min<size_t>(4096, data.size() - pos)),
                           Form->Core.TimeshiftPlayer().Session().get());
        TPlayerCoreTestAccess(Form->Core).SetPlayMode(pmTsPaused);
        return true;
    }

    // The current playback stream is open and has handed audio to the output.
    bool Audible() const {
        if (Form->Core.TimeshiftPlayer().Opening() || Form->Core.TimeshiftPlayer().Channel() == 0) return false;
        const kw_qword pos = Bass.ChannelGetPosition(Form->Core.TimeshiftPlayer().Channel(), KW_POS_BYTE);
        return pos != ~kw_qword{0} && pos > 0;
    }
    bool Playing() const {
        return !Form->Core.TimeshiftPlayer().Opening() && Form->Core.TimeshiftPlayer().Channel() != 0 && Form->Core.TimeshiftPlayer().PlayMode() == pmTsPlaying;
    }

    std::string Error;
    std::string Folder;
    PlayerForm Form;
};

// An ffmpeg source sending 128 kbit/s MP3 to the local Icecast in real time.
class TIcecastSource {
public:
    explicit TIcecastSource(const std::string& mount) {
        const std::string port = Env("KW_ICECAST_PORT");
        if (port.empty()) return;
        Url = "http://127.0.0.1:" + port + mount;
        StatusUrl = "http://127.0.0.1:" + port + "/status-json.xsl";
        Mount = mount;
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a",
                                         "libmp3lame", "-b:a", "128k", "-f", "mp3", "-content_type",
                                         "audio/mpeg",
                                         "icecast://source:" + Env("KW_ICECAST_SOURCE_PASSWORD") +
                                             "@127.0.0.1:" + port + mount};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&Pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) Pid = -1;
    }
    ~TIcecastSource() {
        if (Pid <= 0) return;
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
    }
    TIcecastSource(const TIcecastSource&) = delete;
    TIcecastSource& operator=(const TIcecastSource&) = delete;
    // The mount is listed on the server's status page.
    bool Up() const {
        gchar* out = nullptr;
        const gchar* argv[] = {"curl", "-s", "-m", "2", StatusUrl.c_str(), nullptr};
        const bool ok = Pid > 0 &&
                        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                     nullptr, &out, nullptr, nullptr, nullptr) &&
                        out != nullptr && std::string(out).find(Mount) != std::string::npos;
        g_free(out);
        return ok;
    }
    std::string Url;

private:
    std::string StatusUrl, Mount;
    pid_t Pid = -1;
};

// ---- Skip to first output ----------------------------------------------------

// A skip back or forward by 30 s while playing, up to the first sample of the
// new position taken by the output (position above 0). Includes freeing the
// old stream, the open on its worker and the hand-off to the GUI thread.
void BM_TimeshiftSkipToFirstOutput(benchmark::State& state) {
    TBenchPlayer player;
    if (!player.Error.empty()) return state.SkipWithError(player.Error.c_str());
    if (!player.LoadLocalBuffer()) return state.SkipWithError("ffmpeg could not make the buffer");
    TMainForm& form = *player.Form;
    form.MainTimer->SetEnabled(false);  // no live stream to watch
    form.Core.TickFrom(nullptr);  // the core ticks by hand
    form.Core.OpenTsPlayback(true, 15.0);
    if (!LoopUntil([&] { return player.Audible(); }, 10, false))
        return state.SkipWithError("the first playback never started");

    std::vector<double> times, toPlaying;
    bool back = false;
    for (auto _ : state) {
        back = !back;
        const auto t0 = Steady::now();
        form.Core.SkipBy(back ? -30.0 : 30.0);
        double playingAt = -1;
        const bool ok = LoopUntil(
            [&] {
                if (playingAt < 0 && form.Core.TimeshiftPlayer().Channel() != 0 && Bass.ChannelIsActive(form.Core.TimeshiftPlayer().Channel()) == KW_ACTIVE_PLAYING)
                    playingAt = Since(t0);
                return player.Audible();
            },
            10, false);
        const double seconds = Since(t0);
        if (!ok) return state.SkipWithError("a skip never reached the output");
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000);
        toPlaying.push_back((playingAt < 0 ? seconds : playingAt) * 1000);
        // Let it play a moment, as a listener would before the next skip.
        LoopUntil([] { return false; }, 0.2, true);
    }
    std::sort(times.begin(), times.end());
    std::sort(toPlaying.begin(), toPlaying.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
    state.counters["to_playing_ms"] = toPlaying[toPlaying.size() / 2];
    state.counters["pulse"] = Env("PULSE_SERVER").empty() ? 0 : 1;
}
BENCHMARK(BM_TimeshiftSkipToFirstOutput)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- CPU per second of playback -----------------------------------------------

// Plays on for `audioSeconds` of playback position; the whole process's CPU
// time (player, window timers and engine threads) per second of audio.
void MeasurePlayback(benchmark::State& state, TBenchPlayer& player, double audioSeconds) {
    TMainForm& form = *player.Form;
    double cpu = 0, wall = 0, played = 0;
    for (auto _ : state) {
        const double from = form.Core.PlaybackSeconds();
        const double cpu0 = CpuSeconds();
        const auto t0 = Steady::now();
        if (!LoopUntil([&] { return form.Core.PlaybackSeconds() >= from + audioSeconds; }, audioSeconds * 4, true))
            return state.SkipWithError("playback did not advance");
        cpu += CpuSeconds() - cpu0;
        wall += Since(t0);
        played += form.Core.PlaybackSeconds() - from;
    }
    state.counters["cpu_ms_per_audio_s"] = played > 0 ? 1000.0 * cpu / played : 0;
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["pulse"] = Env("PULSE_SERVER").empty() ? 0 : 1;
}

// Playback of a local buffer file only (no live stream).
void BM_TimeshiftPlaybackCpuLocal(benchmark::State& state) {
    TBenchPlayer player;
    if (!player.Error.empty()) return state.SkipWithError(player.Error.c_str());
    if (!player.LoadLocalBuffer()) return state.SkipWithError("ffmpeg could not make the buffer");
    player.Form->MainTimer->SetEnabled(false);  // no live stream to watch
    player.Form->Core.TickFrom(nullptr);  // the core ticks by hand
    player.Form->Core.OpenTsPlayback(true, 0.0);
    if (!LoopUntil([&] { return player.Audible(); }, 10, false))
        return state.SkipWithError("playback never started");
    MeasurePlayback(state, player, 10.0);
}
BENCHMARK(BM_TimeshiftPlaybackCpuLocal)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The player as used: an Icecast station paused (live muted and buffered),
// then played from the buffer while the live stream keeps downloading.
void BM_TimeshiftPlaybackCpuIcecast(benchmark::State& state) {
    TIcecastSource source("/bench-ts.mp3");
    if (source.Url.empty()) return state.SkipWithError("needs the test servers (KW_ICECAST_PORT)");
    TBenchPlayer player;
    if (!player.Error.empty()) return state.SkipWithError(player.Error.c_str());
    if (!LoopUntil([&] { return source.Up(); }, 20, true)) return state.SkipWithError("the mount never came up");
    TMainForm& form = *player.Form;
    form.Core.PlayStation(TStation{"Bench", source.Url, ""}, true);
    if (!LoopUntil([&] { return form.Core.Connection().LiveChannel() != 0 && !form.Core.Connection().Connecting(); }, 20, true))
        return state.SkipWithError("the station did not connect");
    form.Core.PauseClick();
    LoopUntil([&] { return form.Core.LiveSeconds() >= 3.0; }, 20, true);
    form.Core.PauseClick();
    if (!LoopUntil([&] { return player.Playing() && player.Audible(); }, 20, true))
        return state.SkipWithError("timeshift playback never started");
    MeasurePlayback(state, player, 10.0);
}
BENCHMARK(BM_TimeshiftPlaybackCpuIcecast)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
