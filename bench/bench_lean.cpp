// The playing player as users run it (a child process with the real engine,
// an MP3 station from the test Icecast), against its goals:
//  - the window-state table: CPU, wake-ups per second per thread and RSS with
//    the window shown, fully covered, iconified and hidden, once with a title
//    that scrolls in the ticker and once with a short one (openbox manages
//    the windows while the table runs);
//  - CPU, wake-ups and memory at one minute beside mpv and cvlc (the memory
//    goals are judged in bench_memory, whose process maps no GTK pages);
//  - every goal printed as met or missed with its ratio.
// The window states are made from outside as a desktop would: a covering
// override-redirect window, the window manager's iconify, and an unmap.
#include <benchmark/benchmark.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <map>

#include "bench_goals.h"
#include "player_process.h"
#include "smaps.h"
#include "ucore_clock.h"

namespace {

using namespace kwbench;

const char* const LongTitle = "Ein recht langer Titel, damit das Laufband die ganze Zeit scrollt - Interpret";
const char* const ShortTitle = "Kurz";

bool GdkReady() {
    static const bool ready = std::getenv("DISPLAY") && gdk_init_check(nullptr, nullptr);
    return ready;
}

Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// Seconds each cell of the window-state table is measured (KW_BENCH_STATE_SECONDS, default 20).
int StateSeconds() {
    const char* v = std::getenv("KW_BENCH_STATE_SECONDS");
    const int seconds = v ? std::atoi(v) : 0;
    return seconds > 0 ? seconds : 20;
}

// ---- What /proc says about a process -----------------------------------------------

struct TThreadSample {
    std::string Name;
    long long Switches = 0;  // voluntary context switches: each one a sleep and a wake-up
    long long RunNs = 0;     // time on a CPU
};

std::map<int, TThreadSample> ThreadSamples(pid_t pid) {
    std::map<int, TThreadSample> samples;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        TThreadSample s;
        std::getline(std::ifstream(task.path() / "comm"), s.Name);
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.Switches = std::atoll(line.c_str() + 24);
        std::ifstream(task.path() / "schedstat") >> s.RunNs;
        samples[std::atoi(task.path().filename().c_str())] = s;
    }
    return samples;
}

// Per thread name (threads of one name summed): CPU % and wake-ups per second.
struct TThreadFigures {
    double CpuPercent = 0, WakeUps = 0;
};

struct TFigures {
    double CpuPercent = -1;  // whole process, from its own accounting
    double WakeUps = -1;     // all threads
    double RssMb = -1, PeakRssMb = -1, RssAnonMb = -1;
    TMemory Memory;  // smaps_rollup at the end of the span
    std::map<std::string, TThreadFigures> Threads;
};

// Measures `pid` for `span`.
std::optional<TFigures> Measure(pid_t pid, Clock::duration span) {
    const auto ticks0 = CpuTicks(pid);
    const auto threads0 = ThreadSamples(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const auto ticks1 = CpuTicks(pid);
    const auto threads1 = ThreadSamples(pid);
    const double wall = Seconds(Clock::now() - start);
    if (!ticks0 || !ticks1 || threads1.empty()) return std::nullopt;
    TFigures f;
    f.CpuPercent = double(*ticks1 - *ticks0) / double(sysconf(_SC_CLK_TCK)) / wall * 100.0;
    f.WakeUps = 0;
    for (const auto& [tid, now] : threads1) {
        const auto before = threads0.find(tid);
        const TThreadSample old = before != threads0.end() ? before->second : TThreadSample{};
        TThreadFigures& t = f.Threads[now.Name];
        t.WakeUps += double(now.Switches - old.Switches) / wall;
        t.CpuPercent += double(now.RunNs - old.RunNs) / 1e9 / wall * 100.0;
        f.WakeUps += double(now.Switches - old.Switches) / wall;
    }
    f.RssMb = double(StatusKb(pid, "VmRSS").value_or(0)) / 1024.0;
    f.PeakRssMb = double(StatusKb(pid, "VmHWM").value_or(0)) / 1024.0;
    f.RssAnonMb = double(StatusKb(pid, "RssAnon").value_or(0)) / 1024.0;
    f.Memory = MemoryOf(pid).value_or(TMemory{});
    return f;
}

std::string ThreadList(const TFigures& f) {
    std::string text;
    char part[160];
    for (const auto& [name, t] : f.Threads) {
        std::snprintf(part, sizeof part, "%s%s %.2f%%/%.0f", text.empty() ? "" : ", ", name.c_str(), t.CpuPercent,
                      t.WakeUps);
        text += part;
    }
    return text;
}

// ---- The window manager and the window states ----------------------------------------

// openbox on the benchmark's display while it exists; nothing when not installed.
class TWindowManager {
public:
    TWindowManager() : Program({"openbox", "--sm-disable"}) {
        if (!Installed("openbox") || !Program.Start()) return;
        const Atom check = XInternAtom(XDisplay(), "_NET_SUPPORTING_WM_CHECK", False);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!Running && Clock::now() < deadline) {
            Atom type;
            int format;
            unsigned long count = 0, after;
            unsigned char* data = nullptr;
            XGetWindowProperty(XDisplay(), DefaultRootWindow(XDisplay()), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data);
            Running = count == 1;
            if (data) XFree(data);
            if (!Running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool Running = false;

private:
    kwtest::BackgroundProgram Program;
};

std::string WindowName(Window w) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(XDisplay(), w, &name) && name) result = name;
    if (name) XFree(name);
    return result;
}

long CardinalProperty(Window w, const char* property) {
    Atom type;
    int format = 0;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(XDisplay(), w, XInternAtom(XDisplay(), property, False), 0, 1, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        value = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return value;
}

// The viewable main window of `pid`, searched through the window manager's frames.
Window FindPlayerWindow(Window parent, pid_t pid, int depth = 0) {
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(XDisplay(), parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(XDisplay(), children[i], &a) || a.map_state != IsViewable) continue;
        if (CardinalProperty(children[i], "_NET_WM_PID") == pid && WindowName(children[i]) == "Klangwerft Player")
            found = children[i];
        else if (depth < 3)
            found = FindPlayerWindow(children[i], pid, depth + 1);
    }
    if (children) XFree(children);
    return found;
}

enum class TWindowState { Shown, Covered, Iconified, Hidden };
const char* StateName(TWindowState s) {
    switch (s) {
        case TWindowState::Shown: return "shown";
        case TWindowState::Covered: return "covered";
        case TWindowState::Iconified: return "iconified";
        case TWindowState::Hidden: return "hidden";
    }
    return "";
}

// Puts the player's window `w` into a state and back to shown.
class TWindowStates {
public:
    explicit TWindowStates(Window w) : Player(w) {}
    ~TWindowStates() { Show(); }
    TWindowStates(const TWindowStates&) = delete;
    TWindowStates& operator=(const TWindowStates&) = delete;

    void Set(TWindowState s) {
        Show();
        if (s == TWindowState::Covered) {
            // An override-redirect window over the whole screen, as a
            // full-screen program or a screen locker would be.
            GdkWindowAttr attr{};
            attr.window_type = GDK_WINDOW_TEMP;
            attr.wclass = GDK_INPUT_OUTPUT;
            attr.width = gdk_screen_width();
            attr.height = gdk_screen_height();
            Cover = gdk_window_new(nullptr, &attr, 0);
            GdkColor black = {0, 0, 0, 0};
            gdk_window_set_background(Cover, &black);
            gdk_window_show(Cover);
        } else if (s == TWindowState::Iconified) {
            XIconifyWindow(XDisplay(), Player, DefaultScreen(XDisplay()));
            Iconified = true;
        } else if (s == TWindowState::Hidden) {
            XUnmapWindow(XDisplay(), Player);  // as a tray or a desktop hides it
            Hidden = true;
        }
        XSync(XDisplay(), False);
    }

private:
    void Show() {
        if (Cover) gdk_window_destroy(Cover);
        Cover = nullptr;
        if (Hidden) XMapWindow(XDisplay(), Player);
        if (Iconified) {  // the window manager restores it on request
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = Player;
            e.xclient.message_type = XInternAtom(XDisplay(), "_NET_ACTIVE_WINDOW", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = 2;
            XSendEvent(XDisplay(), DefaultRootWindow(XDisplay()), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &e);
        }
        Hidden = Iconified = false;
        XSync(XDisplay(), False);
        // The window manager restores asynchronously: the next state starts from a viewable window.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!Viewable() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    bool Viewable() const {
        XWindowAttributes a;
        return XGetWindowAttributes(XDisplay(), Player, &a) && a.map_state == IsViewable;
    }

public:
    // Whether the window is in state `s` as far as the X server tells.
    bool Reached(TWindowState s) const {
        return s == TWindowState::Shown || s == TWindowState::Covered ? Viewable() : !Viewable();
    }

private:

    Window Player;
    GdkWindow* Cover = nullptr;
    bool Iconified = false, Hidden = false;
};

// ---- Results the goals are judged on -------------------------------------------------

struct TResults {
    std::map<std::string, TFigures> Cells;  // "<state>/<ticker>"
    std::map<std::string, TFigures> OneMinute;  // player, mpv, cvlc
};

TResults& Results() {
    static TResults results;
    return results;
}

void PrintRow(const std::string& what, const TFigures& f) {
    std::printf("  %-22s cpu %6.2f %%  wake-ups %6.0f /s  rss %6.1f MB  peak %6.1f MB  anon %6.1f MB\n",
                what.c_str(), f.CpuPercent, f.WakeUps, f.RssMb, f.PeakRssMb, f.RssAnonMb);
    std::printf("  %-22s pss %6.1f MB  private %6.1f MB  anonymous %6.1f MB\n", "", f.Memory.PssMb,
                f.Memory.PrivateMb, f.Memory.AnonMb);
    std::printf("  %-22s threads (cpu %%/wake-ups per s): %s\n", "", ThreadList(f).c_str());
    std::fflush(stdout);
}

// Starts the player on the station and waits for its sound; nothing when silent.
std::optional<Window> StartPlaying(TLiveStation& station, TPlayerProcess& player, Clock::time_point started) {
    if (!station.Listener->WaitForSound(started, std::chrono::seconds(15))) return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (const Window w = FindPlayerWindow(DefaultRootWindow(XDisplay()), player.Pid)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

void BM_WindowStateTable(benchmark::State& state) {
    if (!GdkReady()) return state.SkipWithError("no X display");
    TLiveStation station;
    if (!station.Ready) return state.SkipWithError("needs the test servers, parec and a private sink");
    const TProgramFolder folder(station.AutoStartSettings());
    if (!folder.Ready()) return state.SkipWithError("player executable not built");
    TWindowManager wm;
    const auto span = std::chrono::seconds(StateSeconds());
    for (auto _ : state) {
        const auto started = Clock::now();
        TPlayerProcess player(folder);
        const auto window = StartPlaying(station, player, started);
        if (!window) return state.SkipWithError("the player stayed silent or showed no window");
        TWindowStates states(*window);
        std::printf("window states x ticker, %d s each (openbox %s):\n", StateSeconds(),
                    wm.Running ? "running" : "missing: no iconified row");
        for (const char* title : {LongTitle, ShortTitle}) {
            kwtest::SetIcecastTitle(*station.Env, BenchStreams().front().Mount, title);
            const std::string ticker = title == LongTitle ? "scrolling" : "short";
            for (TWindowState s : {TWindowState::Shown, TWindowState::Covered, TWindowState::Iconified,
                                   TWindowState::Hidden}) {
                if (s == TWindowState::Iconified && !wm.Running) continue;
                states.Set(s);
                std::this_thread::sleep_for(std::chrono::seconds(3));  // the title arrives, the state settles
                if (!states.Reached(s)) std::printf("  (the window did not reach the state %s)\n", StateName(s));
                const auto f = Measure(player.Pid, span);
                if (!f || !player.Running()) return state.SkipWithError("player ended early");
                const std::string cell = std::string(StateName(s)) + "/" + ticker;
                Results().Cells[cell] = *f;
                PrintRow(cell, *f);
                state.counters[std::string(StateName(s)) + "_" + ticker + "_cpu"] = f->CpuPercent;
            }
        }
        state.SetIterationTime(Seconds(Clock::now() - started));
    }
}
BENCHMARK(BM_WindowStateTable)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// One program playing the station: measured from 2 s after its first sound to
// one minute after its start; RSS at that moment.
std::optional<TFigures> OneMinuteOf(TLiveStation& station, const std::vector<std::string>& args,
                                    const std::string& log) {
    station.Listener->WaitForSilence(std::chrono::milliseconds(300), std::chrono::seconds(5));
    const auto started = Clock::now();
    TPlayerProcess program(args, log);
    if (!station.Listener->WaitForSound(started, std::chrono::seconds(15))) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return Measure(program.Pid, started + std::chrono::seconds(60) - Clock::now());
}

// What the CPU beyond the goals was found to be, for a missed goal.
const char* const kShownWhy =
    "perf on the playing player: the window thread's time is mostly its main loop's wake-ups (poll, the "
    "scheduler, reading X replies), once per frame of the spectrum and the ticker, not the drawing; the engine's "
    "threads add the sound server's requests and the decoding. Fewer frames would be seen: not changed.";
const char* const kHiddenWhy =
    "without a window to draw the rest is the engine (decoding about 0.07 %, the download and the sound "
    "server's requests) and the remaining timers; on this loaded virtual machine every wake-up costs several "
    "times what it does on a quiet one (see bench_engine's no-sound figure).";

void PrintGoals() {
    const TResults& r = Results();
    auto cell = [&](const std::string& name, double TFigures::*field) {
        const auto it = r.Cells.find(name);
        return it == r.Cells.end() ? -1.0 : it->second.*field;
    };
    auto minute = [&](const std::string& name, double TFigures::*field) {
        const auto it = r.OneMinute.find(name);
        return it == r.OneMinute.end() ? -1.0 : it->second.*field;
    };
    const double cvlc = minute("cvlc", &TFigures::CpuPercent);
    std::printf("goals (player beside mpv and cvlc in this run; memory: bench_memory):\n");
    PrintGoal("cpu shown, ticker scrolling", cell("shown/scrolling", &TFigures::CpuPercent), 0.5, "%", kShownWhy);
    PrintGoal("cpu shown, one minute vs 0.7 x cvlc", minute("player", &TFigures::CpuPercent),
              cvlc > 0 ? 0.7 * cvlc : -1, "%", kShownWhy);
    for (const char* s : {"covered", "iconified", "hidden"})
        PrintGoal(std::string("cpu ") + s + ", ticker scrolling",
                  cell(std::string(s) + "/scrolling", &TFigures::CpuPercent), 0.15, "%", kHiddenWhy);
    PrintGoal("wake-ups of the whole player, shown", cell("shown/scrolling", &TFigures::WakeUps), 40, "/s");
    std::fflush(stdout);
}

// The player (window shown, title scrolling) and the peers one after the
// other for a minute each.
void BM_PlayingBesidePeers(benchmark::State& state) {
    if (!GdkReady()) return state.SkipWithError("no X display");
    TLiveStation station;
    if (!station.Ready) return state.SkipWithError("needs the test servers, parec and a private sink");
    const TProgramFolder folder(station.AutoStartSettings());
    if (!folder.Ready()) return state.SkipWithError("player executable not built");
    kwtest::SetIcecastTitle(*station.Env, BenchStreams().front().Mount, LongTitle);
    const std::string log = folder.Folder + "programs.log";
    std::optional<TOpenPulseSocket> openSocket;
    std::vector<std::pair<std::string, std::vector<std::string>>> programs = {{"player", {folder.Executable()}}};
    for (auto& peer : PeerCommands(station.Url, openSocket)) programs.push_back(std::move(peer));
    for (auto _ : state) {
        const auto started = Clock::now();
        std::printf("playing one minute each:\n");
        for (const auto& [name, args] : programs) {
            const auto f = OneMinuteOf(station, args, log);
            if (!f) {
                std::printf("  %-22s stayed silent\n", name.c_str());
                continue;
            }
            Results().OneMinute[name] = *f;
            PrintRow(name, *f);
            state.counters[name + "_cpu"] = f->CpuPercent;
            state.counters[name + "_peak_MB"] = f->PeakRssMb;
        }
        state.SetIterationTime(Seconds(Clock::now() - started));
    }
    PrintGoals();
}
BENCHMARK(BM_PlayingBesidePeers)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
