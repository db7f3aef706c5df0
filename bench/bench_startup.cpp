// The real player executable as users start it, run as a child process in a
// temporary program folder on the X server of the test environment (DISPLAY):
// time from exec until its main window is mapped, CPU and peak memory of the
// idle player, launch to sound beside mpv and cvlc, and
// what loading the engine libraries costs. The player runs unchanged; the map
// is seen from outside through the root window's structure events, sound at
// the monitor of a private PulseAudio sink. Goals are printed as labels.
#include <benchmark/benchmark.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include "bench_goals.h"
#include "peer_remote.h"
#include "player_process.h"
#include "server_first_byte.h"

namespace {

using namespace kwbench;

constexpr const char* PlayerTitle = "Klangwerft Player";

// Watches the root window for windows being mapped.
class TMapWatch {
public:
    TMapWatch() {
        Root = gdk_get_default_root_window();
        gdk_window_set_events(Root, GdkEventMask(gdk_window_get_events(Root) | GDK_SUBSTRUCTURE_MASK));
        gdk_window_add_filter(Root, &TMapWatch::Filter, this);
    }
    ~TMapWatch() { gdk_window_remove_filter(Root, &TMapWatch::Filter, this); }
    TMapWatch(const TMapWatch&) = delete;
    TMapWatch& operator=(const TMapWatch&) = delete;

    // Runs the event loop until a window of `pid` is mapped; the moment it
    // was seen, or nothing when the deadline passes or the process ended.
    std::optional<Clock::time_point> WaitForPlayerWindow(TPlayerProcess& player, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        const guint wakeUp = g_timeout_add(20, [](gpointer) -> gboolean { return TRUE; }, nullptr);
        std::optional<Clock::time_point> found;
        while (!found && Clock::now() < deadline && player.Running()) {
            g_main_context_iteration(nullptr, TRUE);
            for (const auto& [window, when] : Mapped)
                if (BelongsTo(window, player.Pid)) found = when;
            Mapped.clear();
        }
        g_source_remove(wakeUp);
        return found;
    }

private:
    static GdkFilterReturn Filter(GdkXEvent* raw, GdkEvent*, gpointer self) {
        const XEvent* event = static_cast<const XEvent*>(raw);
        if (event->type == MapNotify)
            static_cast<TMapWatch*>(self)->Mapped.emplace_back(event->xmap.window, Clock::now());
        return GDK_FILTER_CONTINUE;
    }

    // The player's window: its process id, or failing that its title.
    static bool BelongsTo(Window xid, pid_t pid) {
        GdkWindow* window = gdk_window_foreign_new(GdkNativeWindow(xid));
        if (!window) return false;
        bool mine = false;
        GdkAtom type;
        gint format = 0, length = 0;
        guchar* data = nullptr;
        if (gdk_property_get(window, gdk_atom_intern("_NET_WM_PID", FALSE), GDK_NONE, 0, 1, FALSE, &type,
                             &format, &length, &data) && data && format == 32) {
            mine = pid_t(*reinterpret_cast<const long*>(data)) == pid;
        } else if (gdk_property_get(window, gdk_atom_intern("WM_NAME", FALSE), GDK_NONE, 0, 256, FALSE, &type,
                                    &format, &length, &data) && data) {
            mine = std::string(reinterpret_cast<const char*>(data), size_t(length)) == PlayerTitle;
        }
        g_free(data);
        g_object_unref(window);
        return mine;
    }

    GdkWindow* Root = nullptr;
    std::vector<std::pair<Window, Clock::time_point>> Mapped;
};

bool GdkReady() {
    static const bool ready = std::getenv("DISPLAY") && gdk_init_check(nullptr, nullptr);
    return ready;
}

void BM_PlayerExecToWindowMapped(benchmark::State& state) {
    if (!GdkReady()) return state.SkipWithError("no X display");
    const TProgramFolder folder;
    if (!folder.Ready()) return state.SkipWithError("player executable not built");
    TMapWatch watch;
    double slowest = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        TPlayerProcess player(folder);
        const auto mapped = watch.WaitForPlayerWindow(player, std::chrono::seconds(20));
        if (!mapped) return state.SkipWithError("player window did not appear");
        const double seconds = Seconds(*mapped - start);
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds);
    }
    state.counters["slowest_ms"] = slowest * 1000.0;
    PrintGoal("exec to window mapped (slowest of 10)", slowest * 1000.0, 60, "ms");
    state.SetLabel("goal <= 60 ms (exec to window mapped)");
}
BENCHMARK(BM_PlayerExecToWindowMapped)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The idle player with its timers running: CPU share over 30 s and the peak
// resident memory of the whole run.
void BM_PlayerIdle30s(benchmark::State& state) {
    if (!GdkReady()) return state.SkipWithError("no X display");
    const TProgramFolder folder;
    if (!folder.Ready()) return state.SkipWithError("player executable not built");
    TMapWatch watch;
    constexpr auto idle = std::chrono::seconds(30);
    for (auto _ : state) {
        TPlayerProcess player(folder);
        if (!watch.WaitForPlayerWindow(player, std::chrono::seconds(20)))
            return state.SkipWithError("player window did not appear");
        std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start-up timer
        const auto before = CpuTicks(player.Pid);
        const auto start = Clock::now();
        std::this_thread::sleep_for(idle);
        const auto after = CpuTicks(player.Pid);
        const double wall = Seconds(Clock::now() - start);
        const auto peak = StatusKb(player.Pid, "VmHWM");
        if (!player.Running() || !before || !after || !peak) return state.SkipWithError("player ended early");
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = double(*after - *before) / double(sysconf(_SC_CLK_TCK)) / wall * 100.0;
        state.counters["peak_rss_MB"] = double(*peak) / 1024.0;
    }
    state.SetLabel("goals: cpu <= 0.1 %, peak RSS < 40 MB");
}
BENCHMARK(BM_PlayerIdle30s)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The engine libraries loaded in a fresh process by kwdlopen-probe, one
// after the other as the player loads them, median of 10 (warm cache).
void BM_EngineDlopen(benchmark::State& state) {
    const fs::path built = KW_BIN_DIR;
    std::vector<std::string> args = {std::string(KW_BENCH_DIR) + "/kwdlopen-probe"};
    std::vector<std::string> names;
    for (const char* name : {"libbass.so", "libbassenc.so", "libkwdecode.so"})
        if (fs::exists(built / name)) {
            args.push_back((built / name).string());
            names.push_back(name);
        }
    std::vector<std::vector<double>> took(names.size());
    std::vector<double> objects(names.size());
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            std::istringstream out(kwtest::RunAndRead(args));
            for (size_t i = 0; i < names.size(); ++i) {
                double ms = 0;
                std::string path;
                if (!(out >> ms >> objects[i] >> path)) return state.SkipWithError("kwdlopen-probe failed");
                took[i].push_back(ms);
            }
        }
        double total = 0;
        for (const auto& t : took) total += Median(t);
        state.SetIterationTime(total / 1000);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        state.counters[names[i] + "_ms"] = Median(took[i]);
        state.counters[names[i] + "_objects"] = objects[i];
    }
    state.SetLabel("goal < 25 ms (libbass.so + libbassenc.so at start-up)");
}
BENCHMARK(BM_EngineDlopen)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Median seconds from exec to sound at the sink over 5 launches of `args`;
// nothing when a launch stayed silent.
std::optional<double> LaunchToSound(TLiveStation& station, const std::vector<std::string>& args,
                                    const std::string& log) {
    std::vector<double> launches;
    for (int round = 0; round < 5; ++round) {
        station.Listener->WaitForSilence(std::chrono::milliseconds(300), std::chrono::seconds(5));
        const auto start = Clock::now();
        TPlayerProcess program(args, log);
        const auto heard = station.Listener->WaitForSound(start, std::chrono::seconds(15));
        if (!heard) return std::nullopt;
        launches.push_back(Seconds(*heard - start));
    }
    return Median(launches);
}

// Launch to sound of the player, the engine's own client and the peers, all
// against the same station in one run. The player waits 0.5 s after its
// window appears before it starts the last station; `player_minus_wait_ms`
// leaves that wait out and `ratio_to_best_peer` compares that figure.
void BM_LaunchToSound(benchmark::State& state) {
    if (!GdkReady()) return state.SkipWithError("no X display");
    TLiveStation station;
    if (!station.Ready) return state.SkipWithError("needs the test servers, parec and a private sink");
    const TProgramFolder folder(station.AutoStartSettings());
    if (!folder.Ready()) return state.SkipWithError("player executable not built");
    const std::string log = folder.Folder + "programs.log";
    std::vector<std::pair<std::string, std::vector<std::string>>> programs = {
        {"player", {folder.Executable()}},
        {"kwclient", {std::string(KW_BIN_DIR) + "/kwclient", "--seconds", "30", station.Url}},
    };
    std::optional<TOpenPulseSocket> openSocket;
    for (auto& peer : PeerCommands(station.Url, openSocket)) programs.push_back(std::move(peer));
    for (auto _ : state) {
        double bestPeer = 0;
        for (const auto& [name, args] : programs) {
            const auto seconds = LaunchToSound(station, args, log);
            if (!seconds) {
                state.counters[name + "_ms"] = -1;  // stayed silent
                continue;
            }
            state.counters[name + "_ms"] = *seconds * 1000;
            if (name == "mpv" || name == "cvlc") bestPeer = bestPeer > 0 ? std::min(bestPeer, *seconds) : *seconds;
        }
        const double player = state.counters["player_ms"];
        state.counters["player_minus_wait_ms"] = player > 0 ? player - 500 : -1;
        if (bestPeer > 0 && player > 0) state.counters["ratio_to_best_peer"] = (player - 500) / (bestPeer * 1000);
        state.SetIterationTime(player / 1000);
        PrintGoal("launch to sound less the 0.5 s wait vs 0.8 x best peer", player > 0 ? player - 500 : -1,
                  bestPeer * 800, "ms");
    }
    state.SetLabel("goal: player - 0.5 s start-up wait <= 0.8 x the best peer");
}
BENCHMARK(BM_LaunchToSound)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// An address handed to the running, idle player by a second start (the way
// a browser or file manager hands it over): from the second exec to sound at
// the sink, median of 5, a fresh player each time. Beside it mpv and VLC,
// running and idle, told to play the same station, and the server's time to
// its first byte, which any player pays.
void BM_HandOverToSound(benchmark::State& state) {
    if (!GdkReady()) return state.SkipWithError("no X display");
    TLiveStation station;
    if (!station.Ready) return state.SkipWithError("needs the test servers, parec and a private sink");
    const TProgramFolder folder;
    if (!folder.Ready()) return state.SkipWithError("player executable not built");
    TMapWatch watch;
    std::vector<double> handovers;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            TPlayerProcess player(folder);
            if (!watch.WaitForPlayerWindow(player, std::chrono::seconds(20)))
                return state.SkipWithError("player window did not appear");
            std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start-up wait: idle
            station.Listener->WaitForSilence(std::chrono::milliseconds(300), std::chrono::seconds(5));
            const auto start = Clock::now();
            TPlayerProcess second({folder.Executable(), station.Url}, folder.Folder + "second.log");
            const auto heard = station.Listener->WaitForSound(start, std::chrono::seconds(15));
            if (!heard) return state.SkipWithError("no sound after the hand-over");
            handovers.push_back(Seconds(*heard - start));
        }
        state.SetIterationTime(Median(handovers));
    }
    std::vector<double> server;
    for (int round = 0; round < 5; ++round)
        if (const auto first = ServerFirstByte(station.Env->Port, BenchStreams().front().Mount))
            server.push_back(*first);
    double bestPeer = -1;
    std::optional<TOpenPulseSocket> openSocket;
    for (const char* peer : {"mpv", "cvlc"})
        if (const auto s = PeerRequestToSound(peer, station.Url, *station.Listener, folder.Folder + "peers.log",
                                              openSocket)) {
            state.counters[std::string(peer) + "_ms"] = *s * 1000;
            bestPeer = bestPeer < 0 ? *s : std::min(bestPeer, *s);
        }
    state.counters["median_ms"] = Median(handovers) * 1000;
    state.counters["slowest_ms"] = *std::max_element(handovers.begin(), handovers.end()) * 1000;
    if (!server.empty()) {
        state.counters["server_first_byte_ms"] = Median(server) * 1000;
        state.counters["ours_ms"] = (Median(handovers) - Median(server)) * 1000;
    }
    PrintGoal("hand-over (second start with an address) to sound vs best idle peer told to play",
              Median(handovers) * 1000, bestPeer * 1000, "ms",
              "the second start is a whole process: before it hands the address over it loads the player's "
              "libraries (GTK, curl with its TLS stack, TagLib; `klangwerft-player --version` alone takes "
              "0.1 s of CPU and 0.2-0.3 s here), while the peers are told over a socket that is already open. "
              "The running player then plays it as a click would. A hand-over that loads no libraries would need "
              "its own small executable: not done.");
    state.SetLabel("second start with an address to sound; peers: mpv, VLC idle, told to play");
}
BENCHMARK(BM_HandOverToSound)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
