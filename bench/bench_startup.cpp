// The real player executable as users start it, run as a child process in a
// temporary program folder on the X server of the test environment (DISPLAY):
// time from exec until its main window is mapped, and CPU and peak memory of
// the idle player. The player runs unchanged; the map is seen from outside
// through the root window's structure events. Goals are printed as labels.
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* PlayerTitle = "Klangwerft Player";

// A program folder with copies of the built player, its audio libraries and
// data files, and settings that keep it from playing. Removed at the end.
class TProgramFolder {
public:
    TProgramFolder() {
        std::string pattern = (fs::temp_directory_path() / "kwbench-start-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        Folder = pattern + "/";
        const fs::path built = KW_BIN_DIR;
        std::error_code error;
        for (const char* name : {"klangwerft-player", "libbass.so", "libbassenc.so", "stations.xml", "player.ico"})
            if (fs::exists(built / name)) fs::copy_file(built / name, Folder + name, error);
        std::ofstream(Folder + "player.ini") << "[Player]\nAutoStart=0\n";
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
class TPlayerProcess {
public:
    explicit TPlayerProcess(const TProgramFolder& folder) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = folder.Folder + "player.log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string exe = folder.Executable();
        char* argv[] = {exe.data(), nullptr};
        if (posix_spawn(&Pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) Pid = 0;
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
    state.SetLabel("goal < 150 ms (exec to window mapped)");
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
    state.SetLabel("goals: cpu < 0.2 %, peak RSS < 40 MB");
}
BENCHMARK(BM_PlayerIdle30s)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
