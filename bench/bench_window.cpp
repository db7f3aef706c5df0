// Main window timings on the X server of the test environment (DISPLAY):
// building the window up to its first paint, filling the list with 50 000
// stations, repainting the scrolled list, one spectrum and ticker tick, and
// the CPU the window takes while ticker and spectrum run on their timers.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "bench_form.h"
#include "bench_support.h"
#include "ucontrols.h"
#include "ulistbox.h"
#include "umain.h"
#include "utermine.h"

// The scripted audio table of the tests: a "playing" channel delivers FFT data.
#include "fake_bass.h"
#include "uplayer_test_access.h"

namespace {


// The program folder: no audio library, so audio stays off unless faked.
const std::string& AppFolder() {
    static TBenchFolder folder;
    return folder.Folder;
}

bool Ready() {
    static const bool ready = [] {
        if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) return false;
        return !AppFolder().empty();
    }();
    return ready;
}

TStationArray ManyStations() {
    TStationArray stations;
    for (int i = 0; i < 50000; ++i)
        stations.push_back({"Sender Nummer " + std::to_string(i), "http://127.0.0.1:1/" + std::to_string(i),
                            i % 3 ? "128" : ""});
    return stations;
}

void BM_WindowToFirstPaint(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no X display");
    for (auto _ : state) {
        auto form = ShownForm(AppFolder());
        state.PauseTiming();
        form.reset();
        Flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FillStationList50000(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no X display");
    auto form = ShownForm(AppFolder());
    form->Core.Stations = ManyStations();
    form->ShowFavourites = false;
    for (auto _ : state) {
        form->FillStationList();
        Flush();
    }
}
BENCHMARK(BM_FillStationList50000)->Unit(benchmark::kMillisecond);

void BM_ScrollAndRepaintList50000(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no X display");
    auto form = ShownForm(AppFolder());
    form->Core.Stations = ManyStations();
    form->ShowFavourites = false;
    form->FillStationList();
    TPlayerCoreTestAccess(form->Core).SetCurrentStation(form->Core.Stations[25003]);
    int offset = 25000 * Scale96(40);
    for (auto _ : state) {
        offset += Scale96(13);
        ListBoxScrollTo(form->StationList, offset);
        Flush();
    }
}
BENCHMARK(BM_ScrollAndRepaintList50000)->Unit(benchmark::kMicrosecond);

void BM_SpectrumTickWithPaint(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no X display");
    auto form = ShownForm(AppFolder());
    form->SetTickerText("Ein sehr langer Titel, der im Laufband scrollt und scrollt und scrollt");
    form->TickerPause = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < form->SpectrumLevels.size(); ++i)
            form->SpectrumLevels[i] = float((i * 7 + size_t(state.iterations())) % 100) / 100.0f;
        form->SpectrumTimerTick();
        Flush();
    }
}
BENCHMARK(BM_SpectrumTickWithPaint)->Unit(benchmark::kMicrosecond);

// Click on the schedule button until the dialog is on screen and painted,
// with 50 000 stations and 100 favourites: the first opening builds the
// dialog, later ones only refill its station choice. Goal: under 0.3 s.
void BM_ScheduleDialogOpen50000(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no X display");
    auto form = ShownForm(AppFolder());
    form->Core.Stations = ManyStations();
    form->Core.Favourites.assign(form->Core.Stations.begin(), form->Core.Stations.begin() + 100);
    bool first = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        form->ScheduleClick();
        while (!gtk_widget_get_mapped(form->ScheduleDialog->Window)) g_main_context_iteration(nullptr, TRUE);
        Flush();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (first) state.counters["first_open_ms"] = seconds * 1000;
        first = false;
        gtk_widget_hide(form->ScheduleDialog->Window);
        Flush();
    }
    state.SetLabel("goal < 300 ms");
}
BENCHMARK(BM_ScheduleDialogOpen50000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The window as it runs while a station plays: spectrum (60 ms) and main
// (1 s) timers on, the stream's long title scrolling in the ticker, the fake channel
// delivering FFT data so the spectrum repaints on every tick. Measures the
// CPU of this process (the X server's drawing is not included) over 10 s.
void BM_WindowCpuWhilePlaying10s(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no X display");
    FakeBass::Instance().Install();
    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='Die Interpreten mit dem sehr langen Namen - Ein sehr langer Titel, "
                  "der im Laufband scrollt und scrollt und scrollt (Radio Edit)';";
    FakeBass::Instance().SetDefaultUrlScript(script);
    auto form = ShownForm(AppFolder());
    form->Core.PlayStation({"Bench Radio", "http://127.0.0.1:1/bench", "128"}, true);
    const auto connectDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(form->Core.Connection().LiveChannel() && Bass.ChannelIsActive(form->Core.Connection().LiveChannel()) == KW_ACTIVE_PLAYING) &&
           std::chrono::steady_clock::now() < connectDeadline)
        g_main_context_iteration(nullptr, FALSE);
    if (!form->Core.Connection().LiveChannel()) {
        RemoveFakeBass();
        return state.SkipWithError("fake channel did not start");
    }
    form->SpectrumTimer->SetEnabled(true);
    form->MainTimer->SetEnabled(true);
    form->Core.TickFrom(MainLoopTicks());
    // The main timer puts the stream title into the ticker; measure from then on.
    const auto titleDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (form->TickerText.find("Radio Edit") == std::string::npos &&
           std::chrono::steady_clock::now() < titleDeadline)
        g_main_context_iteration(nullptr, TRUE);
    Flush();
    for (auto _ : state) {
        const int ticksBefore = form->SpectrumTicks;
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = (ProcessCpuSeconds() - cpuBefore) / wall * 100.0;
        state.counters["spectrum_ticks"] = form->SpectrumTicks - ticksBefore;
        int tickerBoxWidth = -1;
        gtk_widget_get_size_request(form->TickerBox, &tickerBoxWidth, nullptr);
        state.counters["ticker_scrolls"] = tickerBoxWidth < form->TickerWidth ? 1 : 0;
    }
    state.SetLabel("goal < 2 % (player process only)");
    form->FormClose();
    form.reset();
    Flush();
    RemoveFakeBass();
}
BENCHMARK(BM_WindowCpuWhilePlaying10s)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
