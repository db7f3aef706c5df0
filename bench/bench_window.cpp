// Main window timings on the X server of the test environment (DISPLAY):
// building the window up to its first paint, filling the list with 50 000
// stations, repainting the scrolled list, one spectrum and ticker tick.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ucontrols.h"
#include "ulistbox.h"
#include "umain.h"

namespace {

bool Ready() {
    static const bool ready = [] {
        if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) return false;
        char pattern[] = "/tmp/kwbench.XXXXXX";
        if (!mkdtemp(pattern)) return false;
        AppFolder = std::string(pattern) + "/";  // no audio library: audio stays off
        return true;
    }();
    return ready;
}

void Flush() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    gdk_window_process_all_updates();
    gdk_flush();
}

std::unique_ptr<TMainForm> ShownForm() {
    auto form = std::make_unique<TMainForm>();
    MainForm = form.get();
    form->SpectrumTimer->SetEnabled(false);
    form->MainTimer->SetEnabled(false);
    form->StartupTimer->SetEnabled(false);
    gtk_widget_show(form->Window);
    while (!gtk_widget_get_mapped(form->Window)) g_main_context_iteration(nullptr, TRUE);
    Flush();
    return form;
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
        auto form = ShownForm();
        state.PauseTiming();
        form.reset();
        Flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FillStationList50000(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no X display");
    auto form = ShownForm();
    form->Stations = ManyStations();
    form->ShowFavourites = false;
    for (auto _ : state) {
        form->FillStationList();
        Flush();
    }
}
BENCHMARK(BM_FillStationList50000)->Unit(benchmark::kMillisecond);

void BM_ScrollAndRepaintList50000(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no X display");
    auto form = ShownForm();
    form->Stations = ManyStations();
    form->ShowFavourites = false;
    form->FillStationList();
    form->CurrentStation = form->Stations[25003];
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
    auto form = ShownForm();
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

}  // namespace
