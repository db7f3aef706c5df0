// The real player executable as users start it, run as a child process in a
// temporary program folder on the X server of the test environment (DISPLAY):
// time from exec until its main window is mapped, CPU and peak memory of the
// idle and of the playing player, launch to sound beside mpv and cvlc, and
// what loading the engine libraries costs. The player runs unchanged; the map
// is seen from outside through the root window's structure events, sound at
// the monitor of a private PulseAudio sink. Goals are printed as labels.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_streams.h"
#include "icecast_source.h"
#include "private_sink.h"
#include "programs.h"
#include "sink_listener.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* PlayerTitle = "Klangwerft Player";

// A program folder with copies of the built player, its audio libraries and
// data files, and settings that keep it from playing. Removed at the end.
class TProgramFolder {
public:
    // `settings`: the player.ini to start with.
    explicit TProgramFolder(const std::string& settings = "[Player]\nAutoStart=0\n") {
        std::string pattern = (fs::temp_directory_path() / "kwbench-start-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        Folder = pattern + "/";
        const fs::path built = KW_BIN_DIR;
        std::error_code error;
        for (const char* name : {"klangwerft-player", "libbass.so", "libbassenc.so", "libkwdecode.so", "stations.xml", "player.ico"})
            if (fs::exists(built / name)) fs::copy_file(built / name, Folder + name, error);
        std::ofstream(Folder + "player.ini") << settings;
    }
    ~TProgramFolder() {
        std::error_code ignored;
        if (!Folder.empty()) fs::remove_all(Folder, ignored);
    }
    TProgramFolder(const TProgramFolder&) = delete;
    TProgramFolder& operator=(const TProgramFolder&) = delete;

    std::string Executable() const { return Folder + "klangwerft-player"; }
    bool Ready() const { return !Folder.empty() && access(Executable().c_str(), X_OK) == 0; }

    std::string Folder;
};

// The running player; stopped (and reaped) when this goes out of scope.
// Any other program started the same way (found through PATH), output to `log`.
class TPlayerProcess {
public:
    explicit TPlayerProcess(const TProgramFolder& folder)
        : TPlayerProcess({folder.Executable()}, folder.Folder + "player.log") {}
    TPlayerProcess(std::vector<std::string> args, const std::string& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TPlayerProcess() { Stop(); }
    TPlayerProcess(const TPlayerProcess&) = delete;
    TPlayerProcess& operator=(const TPlayerProcess&) = delete;

    // Reaps the child when it has ended on its own.
    bool Running() {
        if (Pid > 0 && waitpid(Pid, nullptr, WNOHANG) != 0) Pid = 0;
        return Pid > 0;
    }

    // SIGTERM, a grace period, then SIGKILL; always reaps the child.
    void Stop() {
        if (Pid <= 0) return;
        kill(Pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (waitpid(Pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(Pid, SIGKILL);
                waitpid(Pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Pid = 0;
    }

    pid_t Pid = 0;
};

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

// utime + stime of a process, in clock ticks.
std::optional<long long> CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));  // from field 3, the state
    std::string field;
    long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::atoll(field.c_str());
        if (index == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// A "Vm..." line of /proc/<pid>/status, in kB.
std::optional<long long> StatusKb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
    return std::nullopt;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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
    state.SetLabel("goal <= 100 ms (exec to window mapped)");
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

// An MP3 station on the test Icecast and a private sink whose monitor is
// heard; programs started while it exists play into that sink (PULSE_SINK).
struct TLiveStation {
    TLiveStation() : Env(kwtest::IcecastFromEnv()) {
        if (!Env) return;
        const TBenchStream& mp3 = BenchStreams().front();
        Url = Env->MountUrl(mp3.Mount);
        Source.emplace(*Env, mp3.Mount, mp3.SourceOptions);
        if (!Source->Start()) return;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!kwtest::MountListed(*Env, mp3.Mount))
            if (Clock::now() > deadline) return;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (Sink.Loaded()) Listener.emplace(Sink.Name());
        Ready = Listener && Listener->WaitUntilListening(std::chrono::seconds(5));
    }
    // Settings that start the station at once after the start-up wait.
    std::string AutoStartSettings() const {
        return "[Player]\nAutoStart=1\nTitelEinblenden=0\nLetzterSender=Bench\nLetzteAdresse=" + Url + "\n";
    }

    std::optional<kwtest::IcecastEnv> Env;
    std::string Url;
    std::optional<kwtest::IcecastSource> Source;
    kwtest::PrivateSink Sink;
    std::optional<TSinkListener> Listener;
    bool Ready = false;
};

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

// A socket of the test environment's PulseAudio in a folder everyone may
// enter (the server's own folder is private to root), for a peer that must
// not run as root. Unloaded and removed with the object.
struct TOpenPulseSocket {
    TOpenPulseSocket() {
        std::string pattern = (fs::temp_directory_path() / "kwbench-pulse-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        Folder = pattern;
        fs::permissions(Folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        Socket = Folder + "/native";
        const std::string module = kwtest::RunAndRead(
            {"pactl", "load-module", "module-native-protocol-unix", "auth-anonymous=1", "socket=" + Socket});
        Module = module.substr(0, module.find_first_of("\r\n"));
    }
    ~TOpenPulseSocket() {
        if (!Module.empty()) kwtest::RunAndRead({"pactl", "unload-module", Module});
        std::error_code ignored;
        if (!Folder.empty()) fs::remove_all(Folder, ignored);
    }
    TOpenPulseSocket(const TOpenPulseSocket&) = delete;
    TOpenPulseSocket& operator=(const TOpenPulseSocket&) = delete;
    bool Loaded() const { return !Module.empty(); }

    std::string Folder, Socket, Module;
};

bool Installed(const char* program) {
    std::string where;
    return kwtest::ExitCode({"sh", "-c", std::string("command -v ") + program}, &where) == 0;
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
    if (Installed("mpv")) programs.push_back({"mpv", {"mpv", "--no-config", "--no-video", "--really-quiet", station.Url}});
    // VLC refuses to run as root; then it runs as nobody, through a socket of
    // the sound server that nobody can reach.
    std::vector<std::string> vlc = {"cvlc", "-q", "--no-video", station.Url};
    std::optional<TOpenPulseSocket> openSocket;
    if (geteuid() == 0) {
        openSocket.emplace();
        vlc.insert(vlc.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
                                 "HOME=/tmp", "PULSE_SERVER=unix:" + openSocket->Socket});
    }
    if (Installed("cvlc") && (!openSocket || openSocket->Loaded())) programs.push_back({"cvlc", vlc});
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
    }
    state.SetLabel("goal: player - 0.5 s start-up wait below the best peer (ratio < 1)");
}
BENCHMARK(BM_LaunchToSound)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The player playing the MP3 station with a scrolling title and the spectrum
// for 60 s: CPU share, peak resident memory and how it divides into
// anonymous and file-backed pages.
void BM_PlayerPlaying60s(benchmark::State& state) {
    if (!GdkReady()) return state.SkipWithError("no X display");
    TLiveStation station;
    if (!station.Ready) return state.SkipWithError("needs the test servers, parec and a private sink");
    const TProgramFolder folder(station.AutoStartSettings());
    if (!folder.Ready()) return state.SkipWithError("player executable not built");
    for (auto _ : state) {
        const auto start = Clock::now();
        TPlayerProcess player(folder);
        if (!station.Listener->WaitForSound(start, std::chrono::seconds(15)))
            return state.SkipWithError("the player stayed silent");
        kwtest::SetIcecastTitle(*station.Env, BenchStreams().front().Mount,
                                "Ein recht langer Titel, damit das Laufband die ganze Zeit scrollt - Interpret");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto before = CpuTicks(player.Pid);
        const auto measured = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const auto after = CpuTicks(player.Pid);
        const double wall = Seconds(Clock::now() - measured);
        const auto peak = StatusKb(player.Pid, "VmHWM");
        const auto anon = StatusKb(player.Pid, "RssAnon");
        const auto file = StatusKb(player.Pid, "RssFile");
        if (!player.Running() || !before || !after || !peak) return state.SkipWithError("player ended early");
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = double(*after - *before) / double(sysconf(_SC_CLK_TCK)) / wall * 100.0;
        state.counters["peak_rss_MB"] = double(*peak) / 1024.0;
        state.counters["rss_anon_MB"] = double(anon.value_or(0)) / 1024.0;
        state.counters["rss_file_MB"] = double(file.value_or(0)) / 1024.0;
    }
    state.SetLabel("goals: cpu <= 1 %, peak RSS < 40 MB");
}
BENCHMARK(BM_PlayerPlaying60s)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
