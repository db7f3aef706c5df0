// Station directory search with 10 000 results: reading the answer, and from
// Enter to the results in the painted list with a loopback directory (the
// request, the answer's transfer, reading, the offline copy and the list).
// Goal: the results show within 0.3 s of the answer arriving.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_form.h"
#include "bench_support.h"
#include "directory_server.h"
#include "ucontrols.h"
#include "ulistbox.h"
#include "umain.h"
#include "uradiobrowser.h"
#include "usearchcache.h"

namespace {

constexpr int Results = 10000;


const std::string& Answer() {
    static const std::string json = kwtest::DirectoryPageJson(0, Results);
    return json;
}

void BM_ReadTenThousandResults(benchmark::State& state) {
    for (auto _ : state) {
        TDirectoryStations stations;
        std::string error;
        if (!ParseDirectoryStations(Answer(), stations, error)) return state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(stations.data());
    }
    state.counters["answer_MB"] = double(Answer().size()) / 1e6;
    state.counters["goal_s"] = 0.3;
}
BENCHMARK(BM_ReadTenThousandResults)->Unit(benchmark::kMillisecond);

void BM_KeepTenThousandResults(benchmark::State& state) {
    static TBenchFolder folder;
    TDirectoryStations stations;
    std::string error;
    if (!ParseDirectoryStations(Answer(), stations, error)) return state.SkipWithError(error.c_str());
    for (auto _ : state) SaveSearchCache(folder.Folder, "sender", stations);
}
BENCHMARK(BM_KeepTenThousandResults)->Unit(benchmark::kMillisecond);

void BM_EnterToTenThousandResultsShown(benchmark::State& state) {
    static TBenchFolder folder;
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr) || folder.Folder.empty())
        return state.SkipWithError("no X display");
    kwtest::DirectoryServer server([](const std::string&) { return kwtest::DirectoryServer::Reply{200, Answer()}; });
    {
        std::FILE* ini = std::fopen((folder.Folder + "player.ini").c_str(), "w");
        std::fprintf(ini, "[Player]\nAutoStart=0\nVerzeichnis=%s\n", server.Base().c_str());
        std::fclose(ini);
    }
    auto form = ShownForm(folder.Folder);
    int round = 0;
    std::vector<double> afterAnswer;
    for (auto _ : state) {
        form->StartSearch("sender " + std::to_string(++round));
        while (form->Core().Lists().Shown().size() != size_t(Results)) g_main_context_iteration(nullptr, TRUE);
        Flush();
        afterAnswer.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - server.LastAnswerSent()).count());
    }
    // From the last byte of the answer sent to the results painted: reading, hand-off, list.
    std::sort(afterAnswer.begin(), afterAnswer.end());
    state.counters["shown_after_answer_median_s"] = afterAnswer[afterAnswer.size() / 2];
    state.counters["shown_after_answer_worst_s"] = afterAnswer.back();
    state.counters["results"] = Results;
    state.counters["goal_s"] = 0.3;
    form.reset();
}
BENCHMARK(BM_EnterToTenThousandResultsShown)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
