// Memory of the playing player as users run it (a child process, an MP3
// station from the test Icecast), each program alone, beside cvlc and mpv:
//  - RSS, PSS, private (clean + dirty) and anonymous memory at one minute and,
//    with KW_BENCH_TEN_MINUTES=1 (`make bench BENCH_LONG=1`), at ten minutes,
//    with the mappings that hold the most of it;
//  - with KW_BENCH_TEN_MINUTES=1, the growth of the anonymous memory while a
//    240-minute look-back fills for 20 minutes, as a slope per hour.
// This process never opens the display, so the player's GTK pages are not
// shared with it: the player's PSS is the one it has when alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "bench_goals.h"
#include "player_process.h"
#include "smaps.h"

namespace {

using namespace kwbench;

bool LongRun() {
    const char* ten = std::getenv("KW_BENCH_TEN_MINUTES");
    return ten && std::string(ten) == "1";
}

// How many mappings are listed per program (KW_BENCH_MAPPINGS, default 14).
size_t MappingsShown() {
    const char* v = std::getenv("KW_BENCH_MAPPINGS");
    return v && std::atoi(v) > 0 ? size_t(std::atoi(v)) : 14;
}

void PrintMemory(const std::string& who, const TMemory& m) {
    std::printf("  %-8s rss %6.1f MB  pss %6.1f MB  private %6.1f MB  anonymous %6.1f MB\n", who.c_str(), m.RssMb,
                m.PssMb, m.PrivateMb, m.AnonMb);
    std::fflush(stdout);
}

// `args` playing the station alone for `span` from its start; its memory at
// the end, the largest mappings printed. Nothing when it stayed silent.
std::optional<TMemory> MemoryAfter(TLiveStation& station, const std::string& name,
                                   const std::vector<std::string>& args, const std::string& log,
                                   Clock::duration span) {
    station.Listener->WaitForSilence(std::chrono::milliseconds(300), std::chrono::seconds(5));
    const auto started = Clock::now();
    TPlayerProcess program(args, log);
    if (!station.Listener->WaitForSound(started, std::chrono::seconds(15))) return std::nullopt;
    std::this_thread::sleep_until(started + span);
    const auto memory = MemoryOf(program.Pid);
    if (!memory || !program.Running()) return std::nullopt;
    PrintMemory(name, *memory);
    if (name != "mpv") PrintLargestMappings(name, MemoryByMapping(program.Pid), MappingsShown());
    return memory;
}

// What the difference to cvlc was found to be, and what was tried.
const char* const kPssWhy =
    "the window: GTK 2, GDK, cairo, pango, harfbuzz, freetype, X11, the fonts and GIO (D-Bus) come to about "
    "8 MB of PSS when no other GTK program runs, which cvlc (no window) does not map; with other GTK programs "
    "running they are shared and the player's PSS falls near cvlc's. Anonymous memory is on a par. libcurl's "
    "dependencies (OpenSSL, GnuTLS, Kerberos, LDAP...) cost about 1.3 MB of PSS once linked, and curl 7.88 sets "
    "up OpenSSL in every curl_global_init, with CURL_GLOBAL_NOTHING too (measured: +0.35 MB PSS, +2.2 MB RSS), "
    "so TLS cannot wait for the first https station without loading curl itself late. TagLib (about 0.6 MB, "
    "only for the recordings' tags) is linked and relocated at start: a candidate for loading late. The engine's buffers "
    "(1 s ahead + 1 s kept for the sound server's rewrites, 256 KB network reserve) serve playing.";
const char* const kPrivateWhy =
    "private memory counts the clean code pages of libraries only this process maps: alone, GTK's and GIO's "
    "code is private to the player as VLC's plugins are to cvlc; see the PSS goal for the parts.";

// The memory goals of one span: PSS <= cvlc's, private <= 0.8 x cvlc's.
void PrintMemoryGoals(const std::string& when, const std::map<std::string, TMemory>& figures) {
    const auto player = figures.find("player"), cvlc = figures.find("cvlc");
    const bool both = player != figures.end() && cvlc != figures.end();
    PrintGoal("PSS at " + when + " vs cvlc", both ? player->second.PssMb : -1, both ? cvlc->second.PssMb : -1,
              "MB", kPssWhy);
    PrintGoal("private memory at " + when + " vs 0.8 x cvlc", both ? player->second.PrivateMb : -1,
              both ? 0.8 * cvlc->second.PrivateMb : -1, "MB", kPrivateWhy);
    if (both)
        std::printf("  (RSS at %s: player %.1f MB, cvlc %.1f MB; anonymous: player %.1f MB, cvlc %.1f MB)\n",
                    when.c_str(), player->second.RssMb, cvlc->second.RssMb, player->second.AnonMb,
                    cvlc->second.AnonMb);
}

// The player (window shown) and the peers, one after the other and each
// alone, for one minute; with KW_BENCH_TEN_MINUTES=1 the player and cvlc
// for ten minutes more each.
void BM_MemoryBesidePeers(benchmark::State& state) {
    TLiveStation station;
    if (!station.Ready) return state.SkipWithError("needs the test servers, parec and a private sink");
    const TProgramFolder folder(station.AutoStartSettings());
    if (!folder.Ready()) return state.SkipWithError("player executable not built");
    const std::string log = folder.Folder + "programs.log";
    std::optional<TOpenPulseSocket> openSocket;
    std::vector<std::pair<std::string, std::vector<std::string>>> programs = {{"player", {folder.Executable()}}};
    for (auto& peer : PeerCommands(station.Url, openSocket)) programs.push_back(std::move(peer));
    std::map<std::string, TMemory> oneMinute, tenMinutes;
    for (auto _ : state) {
        const auto started = Clock::now();
        std::printf("memory after playing one minute, each alone:\n");
        for (const auto& [name, args] : programs)
            if (const auto m = MemoryAfter(station, name, args, log, std::chrono::minutes(1))) {
                oneMinute[name] = *m;
                state.counters[name + "_pss_MB"] = m->PssMb;
            } else {
                std::printf("  %-8s stayed silent or ended\n", name.c_str());
            }
        if (LongRun()) {
            std::printf("memory after playing ten minutes, each alone:\n");
            for (const auto& [name, args] : programs)
                if (name != "mpv")
                    if (const auto m = MemoryAfter(station, name, args, log, std::chrono::minutes(10)))
                        tenMinutes[name] = *m;
        }
        state.SetIterationTime(Seconds(Clock::now() - started));
    }
    std::printf("goals (player beside cvlc in this run, each alone):\n");
    PrintMemoryGoals("1 min", oneMinute);
    if (LongRun())
        PrintMemoryGoals("10 min", tenMinutes);
    else
        std::printf("goal PSS and private memory at 10 min vs cvlc: not measured (make bench BENCH_LONG=1)\n");
    std::fflush(stdout);
}
BENCHMARK(BM_MemoryBesidePeers)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The player with a 240-minute look-back, which keeps the whole stream of
// the run in its buffer: anonymous memory every 30 s for 20 minutes (the
// first two left out: start-up), the least-squares slope per hour.
void BM_LookbackMemorySlope(benchmark::State& state) {
    if (!LongRun()) {
        std::printf("goal anonymous memory growth with a 240-min look-back: not measured (make bench BENCH_LONG=1)\n");
        return state.SkipWithError("only with KW_BENCH_TEN_MINUTES=1");
    }
    TLiveStation station;
    if (!station.Ready) return state.SkipWithError("needs the test servers, parec and a private sink");
    const TProgramFolder folder(station.AutoStartSettings() + "Rueckblick=240\n");
    if (!folder.Ready()) return state.SkipWithError("player executable not built");
    double slope = -1;
    for (auto _ : state) {
        const auto started = Clock::now();
        TPlayerProcess player(folder);
        if (!station.Listener->WaitForSound(started, std::chrono::seconds(15)))
            return state.SkipWithError("the player stayed silent");
        std::vector<double> hours, anonymous;
        for (int sample = 0; sample <= 40; ++sample) {
            std::this_thread::sleep_until(started + std::chrono::seconds(30) * sample);
            const auto m = MemoryOf(player.Pid);
            if (!m || !player.Running()) return state.SkipWithError("the player ended early");
            if (sample < 2) continue;
            hours.push_back(Seconds(Clock::now() - started) / 3600.0);
            anonymous.push_back(m->AnonMb);
        }
        slope = SlopePerHour(hours, anonymous);
        std::printf("look-back 240 min, 20 min playing: anonymous %.2f MB at 1 min, %.2f MB at 20 min; "
                    "slope %.3f MB per hour\n", anonymous.front(), anonymous.back(), slope);
        state.counters["anon_MB_per_hour"] = slope;
        state.SetIterationTime(Seconds(Clock::now() - started));
    }
    PrintGoal("anonymous memory growth with a 240-min look-back (20 min, extrapolated)", std::max(slope, 0.0) , 1.0,
              "MB/h");
}
BENCHMARK(BM_LookbackMemorySlope)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
