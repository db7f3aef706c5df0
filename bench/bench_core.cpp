// Data file throughput: loading a large station list, reading text files,
// and the per-second schedule check.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ucore.h"

namespace {

// A temporary program folder holding the generated files, removed at exit.
class TBenchFolder {
public:
    TBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kwbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        Folder = pattern + "/";
        AppFolder = Folder;
        WriteStations(50000);
        WriteTextFile(200000);
    }
    ~TBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    std::string Folder;
    size_t TextBytes = 0;

private:
    void WriteStations(int count) {
        std::ofstream out(Folder + "stations.xml", std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<stations>\n";
        for (int i = 0; i < count; ++i) {
            out << "  <station>\n    <Name>Sender " << i << " &amp; Freunde</Name>\n"
                << "    <Url>https://stream" << i << ".example.org/live/mp3/high</Url>\n"
                << "    <Bitrate>128</Bitrate>\n  </station>\n";
        }
        out << "</stations>\n";
    }

    // Mostly UTF-8 lines with CR LF ends, every tenth one in ISO-8859-1.
    void WriteTextFile(int lines) {
        std::ofstream out(Folder + "lines.txt", std::ios::binary);
        for (int i = 0; i < lines; ++i) {
            const std::string line = i % 10 == 0
                ? "S\xFC" "dwest Radio " + std::to_string(i) + " = https://sw.example.org/a.mp3"
                : "Sender " + std::to_string(i) + " = https://s.example.org/stream.mp3";
            out << line << "\r\n";
            TextBytes += line.size() + 2;
        }
    }
};

TBenchFolder& Folder() {
    static TBenchFolder folder;
    AppFolder = folder.Folder;
    return folder;
}

void BM_LoadStations50000(benchmark::State& state) {
    Folder();
    TStationArray stations;
    for (auto _ : state) {
        LoadStations(stations);
        benchmark::DoNotOptimize(stations.data());
    }
    if (stations.size() != 50000) state.SkipWithError("wrong station count");
    state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_LoadStations50000)->Unit(benchmark::kMillisecond);

void BM_ReadTextLines(benchmark::State& state) {
    const TBenchFolder& folder = Folder();
    TTextLines lines;
    for (auto _ : state) {
        ReadTextLines(folder.Folder + "lines.txt", lines);
        benchmark::DoNotOptimize(lines.Lines.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folder.TextBytes));
}
BENCHMARK(BM_ReadTextLines)->Unit(benchmark::kMillisecond);

void BM_ActiveOccurrence1000Entries(benchmark::State& state) {
    TTerminArray list;
    const TDateTime start = EncodeDateTime(2026, 1, 5, 0, 0, 0);
    for (int i = 0; i < 1000; ++i) {
        TTermin e;
        e.Start = start + (i % 1440) * OneMinute;
        e.DurationMin = 30 + i % 2000;
        e.Repeat = static_cast<TRepeat>(i % 4);
        list.push_back(e);
    }
    const TDateTime now = EncodeDateTime(2026, 3, 4, 12, 0, 0);
    for (auto _ : state) {
        int active = 0;
        TDateTime end = 0;
        for (const TTermin& e : list) active += ActiveOccurrence(e, now, end);
        benchmark::DoNotOptimize(active);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ActiveOccurrence1000Entries);

}  // namespace
