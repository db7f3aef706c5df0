// Playback against the local Icecast of the test environment, through the
// main window and the real audio engine: from a click on a station row to
// the first sample at the output and to sound at the sink (per format), and
// CPU and memory while a 128 kbit/s MP3 station plays with the ticker and the
// spectrum running.
#include <benchmark/benchmark.h>

#include "bench_form.h"
#include "bench_streams.h"
#include "bench_support.h"
#include "sink_listener.h"
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_goals.h"
#include "server_first_byte.h"
#include "hls_live_server.h"
#include "icecast_source.h"
#include "peer_remote.h"
#include "private_sink.h"
#include "ubass.h"
#include "ucontrols.h"
#include "ulistbox.h"
#include "umain.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Folds an unset variable and an empty one into the same empty string, so callers can test for a
// missing test server with empty().
std::string EnvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs a program without a shell, so an argument holding spaces or an ampersand arrives as one
// piece, and returns what it printed. A program that cannot be started gives an empty string. The
// exit status is not asked for, so callers judge by the output alone.
std::string Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so args must stay unchanged until the spawn
    // returns; the closing null marks the end of the list.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    std::string result;
    if (g_spawn_sync(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                     nullptr, &out, nullptr, nullptr, nullptr) &&
        out)
        result = out;
    g_free(out);
    return result;
}

// An ffmpeg source sending 128 kbit/s MP3 in real time; stopped with the object.
class IcecastSource {
public:
    // Leaves Url empty when no server port is set, which callers check first. A failed spawn
    // leaves Url filled and Pid at 0, and then shows as a mount that does not come up in
    // WaitUntilUp.
    explicit IcecastSource(const std::string& mount) : Mount(mount) {
        const std::string port = EnvOr("KW_ICECAST_PORT");
        if (port.empty()) return;
        Url = "http://127.0.0.1:" + port + Mount;
        // The -re option makes ffmpeg read the generated tone at its natural speed. Without it the
        // tone would be encoded and sent as fast as possible, unlike a live station.
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a",
                                         "libmp3lame", "-b:a", "128k", "-f", "mp3", "-content_type",
                                         "audio/mpeg",
                                         "icecast://source:" + EnvOr("KW_ICECAST_SOURCE_PASSWORD") +
                                             "@127.0.0.1:" + port + Mount};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would put a process in between and reap it
        // itself, and the waitpid in the destructor would have no child of ours to wait for.
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
        if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &Pid, nullptr)) Pid = 0;
    }
    ~IcecastSource() {
        if (Pid <= 0) return;
        // Waiting after the signal keeps the ended ffmpeg from staying as a zombie and ensures it
        // has gone before the benchmark function returns.
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
        g_spawn_close_pid(Pid);
    }
    // Polls the server's status page until the mount's name appears in its text. A curl that fails
    // or times out returns text without the name and so counts as one more try. The 100 pauses
    // come to 10 s, and slow answers, up to 2 s per try, add to that.
    bool WaitUntilUp() const {
        const std::string status = "http://127.0.0.1:" + EnvOr("KW_ICECAST_PORT") + "/status-json.xsl";
        for (int i = 0; i < 100; ++i) {
            if (Run({"curl", "-s", "-m", "2", status}).find(Mount) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Sets the song title through the server's admin request. With -G curl puts the encoded fields
    // into the query string, so spaces and commas in the title survive. The answer is dropped, so
    // the caller learns nothing of a failure.
    void SetTitle(const std::string& title) const {
        Run({"curl", "-s", "-u", "admin:" + EnvOr("KW_ICECAST_ADMIN_PASSWORD"), "-G",
             "http://127.0.0.1:" + EnvOr("KW_ICECAST_PORT") + "/admin/metadata", "--data-urlencode",
             "mount=" + Mount, "--data-urlencode", "mode=updinfo", "--data-urlencode", "song=" + title});
    }

    std::string Mount, Url;

private:
    GPid Pid = 0;
};

// The program folder (made once, with the audio libraries) with one
// favourite: `url`.
const std::string& AppFolder() {
    static const std::string folder = [] {
        // mkdtemp writes the final name into this array, so it has to be a writable copy and not a
        // pointer to the literal. The slash is added because file names are appended directly; an
        // empty string means that no folder could be made.
        char pattern[] = "/tmp/kwbench.XXXXXX";
        return mkdtemp(pattern) ? std::string(pattern) + "/" : std::string();
    }();
    return folder;
}

// Does the lasting setup in a static initialiser on the first call and remembers its result, so a
// missing display makes later calls fail too. The favourites file is written anew per call.
bool PrepareFolder(const std::string& url) {
    static const bool ready = [] {
        // gtk_init_check reports a display that cannot be opened, where gtk_init would end the
        // whole benchmark program.
        if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) return false;
        if (AppFolder().empty()) return false;
        std::error_code ec;
        for (const char* lib : {"libbass.so", "libbassenc.so", "libkwdecode.so"})
            std::filesystem::copy_file(std::string(KW_BIN_DIR) + "/" + lib, AppFolder() + lib, ec);
        std::ofstream(AppFolder() + "player.ini") << "[Player]\nTitelEinblenden=0\n";
        return !ec;
    }();
    // Opening the stream truncates the file, so the station of the previous benchmark is gone and
    // the new one is the sole entry, which is what ClickFirstRow relies on. It must be written
    // before ShownForm builds the window from this folder.
    if (ready) std::ofstream(AppFolder() + "favoriten.txt") << "Bench = " << url << "\n";
    return ready;
}

// Builds the window and returns once it is mapped, so the time for showing it stays out of the
// measured clicks. The startup timer is switched off before the main loop runs here.
PlayerForm ShownForm() {
    auto form = MakePlayerForm(AppFolder());
    form->StartupTimer->SetEnabled(false);
    gtk_widget_show(form->Window);
    while (!gtk_widget_get_mapped(form->Window)) g_main_context_iteration(nullptr, TRUE);
    return form;
}

// Closes through the form's own handler before destroying it, then works off the events still
// queued, so they do not run during the next benchmark.
void CloseForm(PlayerForm& form) {
    form->FormClose();
    form.reset();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// Calls the list's mouse handler directly, without an X event. Half a row height lands in the
// middle of the first row: with rows of 20 pixels, y is 10.
void ClickFirstRow(TMainForm& form) {
    const int row = ListBoxRowHeight(form.StationList);
    form.StationListMouseUp(1, 10, row / 2);
}

// Runs the main loop until the live stream has delivered output or the time is up.
bool PumpUntilOutput(TMainForm& form, std::chrono::seconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    while (SteadyClock::now() < deadline) {
        // The iteration does not block, because output may start without any event to wake the
        // loop. With the 200 microsecond sleep, the first output is noticed soon after it happens
        // and the loop does not spin at full load.
        g_main_context_iteration(nullptr, FALSE);
        // The channel is 0 while no live stream exists, so that is tested before its position is
        // read. A position above 0 means that samples have been delivered.
        if (form.Core.Connection().LiveChannel() != 0 && Bass.ChannelGetPosition(form.Core.Connection().LiveChannel(), KW_POS_BYTE) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// kB of a /proc/self/status field (VmRSS, VmHWM).
double StatusKb(const std::string& field) {
    // The colon makes the name match as a whole field at the start of the line. For "VmRSS: 51200
    // kB" atof skips the blanks, stops at the unit and gives 51200, which the callers divide by
    // 1024 to get 50 MB. A field that is not found gives 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
    return 0;
}

// Times a click until the engine's output position moves, ten times with the same window. The
// sound server and the sink are not part of this figure; BM_ClickToSound measures up to there.
void BM_ClickToFirstOutput(benchmark::State& state) {
    IcecastSource source("/bench-click.mp3");
    if (source.Url.empty()) return state.SkipWithError("needs the test servers (KW_ICECAST_PORT)");
    if (!source.WaitUntilUp() || !PrepareFolder(source.Url))
        return state.SkipWithError("source or X display not available");
    auto form = ShownForm();
    if (!form->Core.Connection().AudioOk()) return state.SkipWithError("audio not available");
    double handOverMs = 0;
    for (auto _ : state) {
        const auto clicked = SteadyClock::now();
        ClickFirstRow(*form);
        // The connect result handed to the window, then the first output.
        while (form->Core.Connection().Connecting() && SteadyClock::now() - clicked < std::chrono::seconds(10)) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Adds up the time from the click to the end of connecting, so connected_ms is the mean
        // share of the connect in the whole time. Three clicks with 20, 30 and 40 ms would give
        // 30.
        handOverMs += std::chrono::duration<double, std::milli>(SteadyClock::now() - clicked).count();
        if (!PumpUntilOutput(*form, std::chrono::seconds(10))) {
            state.SkipWithError("no output within 10 s");
            break;
        }
        // Stopping is kept out of the timing, but has to happen before the next click so that the
        // next round connects afresh.
        state.PauseTiming();
        form->Core.StopPlayback();
        state.ResumeTiming();
    }
    state.counters["connected_ms"] = handOverMs / double(std::max<int64_t>(state.iterations(), 1));
    CloseForm(form);
}
// Real time is needed because much of the wait is spent sleeping or on the network, which the CPU
// time of this thread would not show.
BENCHMARK(BM_ClickToFirstOutput)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Clicks the first row five times and waits for sound at the sink each time;
// the station is stopped and the sink falls silent between clicks.
std::vector<double> MeasureClicks(benchmark::State& state, TMainForm& form, TSinkListener& listener) {
    std::vector<double> clicks;
    for (auto _ : state) {
        // The five clicks lie inside one benchmark iteration, because the result is their median
        // and the library would report a mean over iterations.
        for (int round = 0; round < 5; ++round) {
            // Sound left over from the previous round could otherwise be taken for the answer to
            // the new click.
            listener.WaitForSilence(std::chrono::milliseconds(300), std::chrono::seconds(5));
            const auto clicked = SteadyClock::now();
            ClickFirstRow(form);
            std::optional<SteadyClock::time_point> heard;
            while (!heard && SteadyClock::now() - clicked < std::chrono::seconds(10)) {
                g_main_context_iteration(nullptr, FALSE);
                // Waits just 1 ms at a time, because the player lives in this process and needs
                // the main loop to get on with connecting. One long wait here would hold up the
                // very thing being measured.
                heard = listener.WaitForSound(clicked, std::chrono::milliseconds(1));
            }
            // Stopped before the result is looked at, so a silent round does not leave the station
            // running either.
            form.Core.StopPlayback();
            if (!heard) {
                state.SkipWithError("no sound at the sink within 10 s");
                break;
            }
            clicks.push_back(std::chrono::duration<double>(*heard - clicked).count());
        }
        state.SetIterationTime(Median(clicks));
    }
    if (!clicks.empty()) {
        // Clicks of 190, 200, 210, 220 and 250 ms give a median of 210 and a slowest of 250; one
        // slow click moves the second figure and hardly the first.
        state.counters["median_ms"] = Median(clicks) * 1000;
        state.counters["slowest_ms"] = *std::max_element(clicks.begin(), clicks.end()) * 1000;
    }
    state.SetLabel("goals: <= 250 ms, ours (beyond the server's first byte) <= 100 ms");
    return clicks;
}

// The peers' counterpart of a click: mpv or VLC, running and idle, told to
// play `url`; median seconds to sound at the sink over 5 requests, stopped
// in between. Nothing when the peer is not installed or stayed silent.
std::optional<double> PeerRequestToSound(const std::string& name, const std::string& url, TSinkListener& listener,
                                         std::optional<kwbench::TOpenPulseSocket>& openSocket) {
    if (!kwbench::Installed(name.c_str())) return std::nullopt;
    kwbench::TIdlePeer peer(name, AppFolder() + "peers.log", openSocket);
    if (!peer.WaitReady()) return std::nullopt;
    std::vector<double> requests;
    // A single failed or silent round gives up the whole peer, so a returned median rests on five
    // requests.
    for (int round = 0; round < 5; ++round) {
        listener.WaitForSilence(std::chrono::milliseconds(300), std::chrono::seconds(5));
        const auto asked = SteadyClock::now();
        if (!peer.Play(url)) return std::nullopt;
        // One long wait is fine here, unlike in MeasureClicks: the peer is a process of its own
        // and does not depend on this thread's main loop.
        const auto heard = listener.WaitForSound(asked, std::chrono::seconds(10));
        peer.Stop();
        if (!heard) return std::nullopt;
        requests.push_back(std::chrono::duration<double>(*heard - asked).count());
    }
    return Median(requests);
}

// From a click on the station row to the first sound at the sink's monitor
// (what a listener hears), median of 5; the window stays open, the station is
// stopped and the sink falls silent between clicks. Beside it mpv and VLC,
// each already running, told to play the same station.
void BM_ClickToSound(benchmark::State& state, const TBenchStream& stream) {
    const auto env = kwtest::IcecastFromEnv();
    if (!env) return state.SkipWithError("needs the test servers (KW_ICECAST_PORT)");
    kwtest::IcecastSource source(*env, stream.Mount, stream.SourceOptions);
    if (!source.Start()) return state.SkipWithError("ffmpeg source did not start");
    const auto listed = SteadyClock::now() + std::chrono::seconds(10);
    while (!kwtest::MountListed(*env, stream.Mount) && SteadyClock::now() < listed)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const kwtest::PrivateSink sink;  // before the engine starts: it plays into this sink
    if (!sink.Loaded() || !PrepareFolder(env->MountUrl(stream.Mount)))
        return state.SkipWithError("private sink or X display not available");
    // The listener has to be recording before the first click, or the start of the sound could be
    // missed.
    TSinkListener listener(sink.Name());
    if (!listener.WaitUntilListening(std::chrono::seconds(5))) return state.SkipWithError("parec not listening");
    auto form = ShownForm();
    if (!form->Core.Connection().AudioOk()) return state.SkipWithError("audio not available");
    // Measures how long the server itself takes to send its first byte, on the same mount and
    // before the clicks. Failed tries are left out of the median.
    std::vector<double> server;
    for (int round = 0; round < 5; ++round)
        if (const auto first = ServerFirstByte(env->Port, stream.Mount)) server.push_back(*first);
    const std::vector<double> clicks = MeasureClicks(state, *form, listener);
    if (!clicks.empty() && !server.empty()) {
        state.counters["server_first_byte_ms"] = Median(server) * 1000;
        // The part of the wait beyond the server's own: a click median of 180 ms with a server
        // median of 60 ms leaves 120 ms.
        state.counters["ours_ms"] = (Median(clicks) - Median(server)) * 1000;
    }
    // The player is closed before the peers run, so that it takes no part in their figures.
    CloseForm(form);
    // A negative value stands for "no peer measured yet", so the first figure is taken as it is
    // and later ones through min.
    double bestPeer = -1;
    std::optional<kwbench::TOpenPulseSocket> openSocket;
    for (const char* peer : {"mpv", "cvlc"}) {
        const auto seconds = PeerRequestToSound(peer, env->MountUrl(stream.Mount), listener, openSocket);
        state.counters[std::string(peer) + "_ms"] = seconds ? *seconds * 1000 : -1;
        if (seconds) bestPeer = bestPeer < 0 ? *seconds : std::min(bestPeer, *seconds);
    }
    // The factor 800 turns seconds into milliseconds and takes 0.8 of them at once: a best peer of
    // 0.5 s sets the goal at 400 ms. A missing figure on either side is passed as -1.
    kwbench::PrintGoal(std::string("click to sound, ") + stream.Name + ", vs 0.8 x best peer (mpv, VLC told to play)",
                       clicks.empty() ? -1 : Median(clicks) * 1000, bestPeer < 0 ? -1 : bestPeer * 800, "ms");
}

// The same for a live HLS station (AAC in MPEG-TS, 1 s segments) served on loopback.
void BM_ClickToSoundHls(benchmark::State& state) {
    kwtest::HlsStationOptions options;
    options.lifetime_s = 120;
    kwtest::HlsStation station(options);
    if (!station.WaitReady()) return state.SkipWithError("HLS station did not start");
    const kwtest::PrivateSink sink;
    if (!sink.Loaded() || !PrepareFolder(station.Url("live/live.m3u8")))
        return state.SkipWithError("private sink or X display not available");
    TSinkListener listener(sink.Name());
    if (!listener.WaitUntilListening(std::chrono::seconds(5))) return state.SkipWithError("parec not listening");
    auto form = ShownForm();
    if (!form->Core.Connection().AudioOk()) return state.SkipWithError("audio not available");
    // The returned clicks are not needed, since MeasureClicks has already set the counters and the
    // time; no peers are run and no server share is taken off for HLS.
    MeasureClicks(state, *form, listener);
    CloseForm(form);
}
// With manual time the reported figure is the median set in MeasureClicks, not the duration of the
// five rounds with their waits for silence.
BENCHMARK(BM_ClickToSoundHls)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Plays one station for a minute with the window shown and relates the CPU time used to the time
// passed. Starting up and connecting are over before the first reading.
void BM_PlayingCpuAndMemory(benchmark::State& state) {
    IcecastSource source("/bench-play.mp3");
    if (source.Url.empty()) return state.SkipWithError("needs the test servers (KW_ICECAST_PORT)");
    if (!source.WaitUntilUp() || !PrepareFolder(source.Url))
        return state.SkipWithError("source or X display not available");
    auto form = ShownForm();
    if (!form->Core.Connection().AudioOk()) return state.SkipWithError("audio not available");
    ClickFirstRow(*form);
    if (!PumpUntilOutput(*form, std::chrono::seconds(10))) return state.SkipWithError("no output");
    // A title longer than the ticker, so that it scrolls.
    source.SetTitle("Ein recht langer Titel, damit das Laufband die ganze Zeit scrollt - Interpret");
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = CpuSeconds();
        const auto t0 = SteadyClock::now();
        while (SteadyClock::now() - t0 < std::chrono::seconds(60)) g_main_context_iteration(nullptr, TRUE);
        // The blocking loop can end a little after 60 s, when the last event arrives, so the real
        // duration is added up and not assumed. CPU time of 0.9 s in 60 s gives 1.5 percent.
        cpu += CpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(SteadyClock::now() - t0).count();
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["rss_mb"] = StatusKb("VmRSS") / 1024;
    // The kernel keeps this peak for the whole life of the process, so it also covers benchmarks
    // that ran earlier in the same process.
    state.counters["peak_rss_mb"] = StatusKb("VmHWM") / 1024;
    // This and the next counter are 1 or 0 and show whether the CPU figure was taken under the
    // intended load. Both must be read before CloseForm destroys the form.
    state.counters["ticker_scrolls"] = form->TickerWidth > 0 && !form->TickerText.empty();
    state.counters["playing"] = form->Core.Connection().LiveChannel() != 0;
    CloseForm(form);
}
BENCHMARK(BM_PlayingCpuAndMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One click-to-sound benchmark per stream of the table (MP3, AAC, Ogg, ...).
const bool ClickToSoundRegistered = [] {
    // Runs while the program's static objects are set up, so the benchmarks are registered before
    // main starts them; the bool exists to give this code an initialiser to run in. The stream's
    // name becomes part of the benchmark's name, so one format can be picked by filter.
    for (const TBenchStream& stream : BenchStreams())
        benchmark::RegisterBenchmark((std::string("BM_ClickToSound/") + stream.Name).c_str(), BM_ClickToSound,
                                     stream)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
