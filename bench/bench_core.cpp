// Data file throughput: the station list at growing sizes (to show that
// loading stays linear), the favourites and schedule files, reading text
// files and the per-second schedule check. Goals are printed as labels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ucore_clock.h"
#include "ucore_files.h"
#include "ucore_schedule.h"
#include "ucore_stations.h"

namespace {

// Counts the header line too: WriteFavourites starts its loop at 1, giving one header and 9999
// generated lines.
constexpr int FavouriteLines = 10000;
constexpr int ScheduleEntries = 10000;

// A temporary program folder holding the generated files, removed at exit.
// Each station list size gets its own subfolder, used as the program folder.
class TBenchFolder {
public:
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the real path. Folder must be
    // set, with its trailing slash, before the writers run, because they build their paths by
    // plain concatenation.
    TBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kwbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        Folder = pattern + "/";
        for (int count : {10000, 50000, 100000}) WriteStations(count);
        WriteTextFile(200000);
        WriteFavourites();
        WriteSchedule();
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    // A copy would delete the same folder a second time, and while the other object still uses it.
    TBenchFolder(const TBenchFolder&) = delete;
    TBenchFolder& operator=(const TBenchFolder&) = delete;

    std::string StationFolder(int count) const { return Folder + "stations" + std::to_string(count) + "/"; }

    std::string Folder;
    // Summed while lines.txt is written, line ends included; BM_ReadTextLines turns it into a byte
    // rate.
    size_t TextBytes = 0;
    // Size of the 50000-station file, kept for the label in BM_LoadStations.
    size_t Stations50000Bytes = 0;

private:
    // About 200 bytes a station, laid out like the shipped list.
    void WriteStations(int count) {
        // Creates a single level, so the temporary folder itself must already exist.
        std::filesystem::create_directory(StationFolder(count));
        std::ofstream out(StationFolder(count) + "stations.xml", std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<stations>\n";
        for (int i = 0; i < count; ++i) {
            if (i % 50 == 0) out << "  <!-- Gruppe " << i / 50 << " -->\n";
            // The literal is split after \xBC because a hex escape takes all hex digits that
            // follow, and the d, d and e of the next word would count as such. The &amp; gives the
            // parser an entity to decode in each name, and every third station has an empty
            // bitrate.
            out << "  <station>\n    <Name>Sender " << i << " &amp; Freunde aus S\xC3\xBC" "ddeutschland</Name>\n"
                << "    <Url>https://stream" << i << ".example.org/radio/live/mp3/128/stream.mp3</Url>\n"
                << "    <Bitrate>" << (i % 3 ? "128" : "") << "</Bitrate>\n  </station>\n";
        }
        out << "</stations>\n";
        // The stream started at offset 0 in binary mode, so the write position after the last tag
        // is the file size.
        if (count == 50000) Stations50000Bytes = size_t(out.tellp());
    }

    // Mostly UTF-8 lines with CR LF ends, every tenth one in ISO-8859-1.
    void WriteTextFile(int lines) {
        std::ofstream out(Folder + "lines.txt", std::ios::binary);
        for (int i = 0; i < lines; ++i) {
            // The lone byte FC is not valid UTF-8, so these lines cannot be taken for it. Here too
            // the literal is split so that the following d does not join the escape.
            const std::string line = i % 10 == 0
                ? "S\xFC" "dwest Radio " + std::to_string(i) + " = https://sw.example.org/a.mp3"
                : "Sender " + std::to_string(i) + " = https://s.example.org/stream.mp3";
            out << line << "\r\n";
            // The 2 stands for CR and LF, which line does not contain.
            TextBytes += line.size() + 2;
        }
    }

    // Favourite lines in the forms users write, with comments and blanks.
    void WriteFavourites() {
        std::ofstream out(Folder + "favoriten.txt", std::ios::binary);
        out << "# Klangwerft Player - Favoriten\n";
        for (int i = 1; i < FavouriteLines; ++i) {
            // Remainders 1 to 3 give lines with an address, 0 a commented-out one and 4 a blank
            // one. For i from 1 to 9999 that makes 6000 address lines.
            switch (i % 5) {
                case 0: out << "# Sender " << i << " = https://off.example.org/" << i << ".mp3\n"; break;
                case 1: out << "Sender " << i << " = https://radio" << i << ".example.org/live.mp3\n"; break;
                case 2: out << "  Kultur " << i << " | http://kultur.example.org:8000/" << i << "  \n"; break;
                case 3: out << "https://nur-adresse" << i << ".example.org/stream.aac\n"; break;
                default: out << "\n"; break;
            }
        }
    }

    void WriteSchedule() {
        std::ofstream out(Folder + "termine.txt", std::ios::binary);
        out << "# Klangwerft Player - Aufnahme-Termine (wird vom Player verwaltet)\n";
        for (int i = 0; i < ScheduleEntries; ++i) {
            char head[64];
            // Entry 1 becomes 202702020107|31|1|0| followed by its name and address: year 2026 +
            // 1, month 2, day 2, 01:07, then 31, 1 and 0. Days stop at 28, so the date exists in
            // any month.
            std::snprintf(head, sizeof head, "%04d%02d%02d%02d%02d|%d|%d|%d|", 2026 + i % 3, 1 + i % 12,
                          1 + i % 28, i % 24, (i * 7) % 60, 30 + i % 180, i % 4, i % 9 == 0 ? 1 : 0);
            out << head << "Sender " << i << "|https://stream" << i << ".example.org/live.mp3\n";
        }
    }
};

// Built on the first call and destroyed at program exit, so the benchmarks that read files share
// one generated set, and those working on in-memory lists do not need it.
TBenchFolder& Folder() {
    static TBenchFolder folder;
    return folder;
}

void BM_LoadStations(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string folder = Folder().StationFolder(count);
    TStationArray stations;
    for (auto _ : state) {
        LoadStations(folder, stations);
        benchmark::DoNotOptimize(stations.data());
    }
    // Checks the list left by the last pass, so a loader that dropped stations, or appended to the
    // previous pass's list, would not pass as a valid timing.
    if (stations.size() != size_t(count)) state.SkipWithError("wrong station count");
    state.SetItemsProcessed(state.iterations() * count);
    // Supplies the N against which Complexity(oN) fits the measured times of the three sizes.
    state.SetComplexityN(count);
    if (count == 50000)
        state.SetLabel("goal < 50 ms; file " + std::to_string(Folder().Stations50000Bytes / 1000) + " kB");
}
BENCHMARK(BM_LoadStations)
    ->Arg(10000)->Arg(50000)->Arg(100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The schedule dialog merges the favourites with the whole station list at
// every opening; the second half of the list repeats the first's addresses.
void BM_MergeStations(benchmark::State& state) {
    // Both lists are filled before the timed loop, so their construction is not measured. The
    // favourites use addresses 0 to 99, which also occur in the station list, so the merge meets
    // duplicates between the lists as well as within one.
    const auto count = size_t(state.range(0));
    TStationArray favourites, stations;
    for (size_t i = 0; i < 100; ++i) favourites.push_back({"Fav", "http://127.0.0.1/" + std::to_string(i), ""});
    for (size_t i = 0; i < count; ++i)
        stations.push_back({"Sender", "http://127.0.0.1/" + std::to_string(i % (count / 2 + 1)), "128"});
    for (auto _ : state) benchmark::DoNotOptimize(MergeStations(favourites, stations));
}
BENCHMARK(BM_MergeStations)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_LoadFavourites10000Lines(benchmark::State& state) {
    TStationArray favourites;
    for (auto _ : state) {
        LoadFavourites(Folder().Folder, favourites);
        benchmark::DoNotOptimize(favourites.data());
    }
    // A loose lower bound: 6000 of the generated lines carry an address, so fewer than 5000
    // results means the file was not read properly.
    if (favourites.size() < FavouriteLines / 2) state.SkipWithError("favourites not read");
    state.SetItemsProcessed(state.iterations() * FavouriteLines);
    state.SetLabel("goal < 5 ms");
}
BENCHMARK(BM_LoadFavourites10000Lines)->Unit(benchmark::kMillisecond);

void BM_LoadSchedule10000Entries(benchmark::State& state) {
    TTerminArray list;
    for (auto _ : state) {
        LoadSchedule(Folder().Folder, list);
        benchmark::DoNotOptimize(list.data());
    }
    // Exact, unlike the favourites check, because the file holds one line per entry apart from its
    // header.
    if (list.size() != ScheduleEntries) state.SkipWithError("wrong entry count");
    state.SetItemsProcessed(state.iterations() * ScheduleEntries);
    state.SetLabel("goal < 5 ms");
}
BENCHMARK(BM_LoadSchedule10000Entries)->Unit(benchmark::kMillisecond);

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

// One pass of the schedule check over all entries, all repeat kinds, with
// starts spread over years so that daily and weekly ones look far back.
void BM_ActiveOccurrence10000Entries(benchmark::State& state) {
    TTerminArray list;
    const TDateTime start = EncodeDateTime(2024, 1, 5, 0, 0, 0);
    for (int i = 0; i < ScheduleEntries; ++i) {
        TTermin e;
        // Whole days plus minutes within a day: entry 1500 starts 500 days and 60 minutes after
        // the base date. Offsets reach 999 days, so some starts lie after now and others before
        // it.
        e.Start = start + (i % 1000) + (i % 1440) * OneMinute;
        // Lengths run from 30 to 2029 minutes, so some entries last longer than the 1440 minutes
        // of a day.
        e.DurationMin = 30 + i % 2000;
        e.Repeat = static_cast<TRepeat>(i % 4);
        list.push_back(e);
    }
    // A fixed moment instead of the clock, so the same entries are active whenever the benchmark
    // runs.
    const TDateTime now = EncodeDateTime(2026, 3, 4, 12, 0, 0);
    for (auto _ : state) {
        // Adding up the results and handing the sum to DoNotOptimize keeps the calls from being
        // dropped as unused.
        int active = 0;
        TDateTime end = 0;
        for (const TTermin& e : list) active += ActiveOccurrence(e, now, end);
        benchmark::DoNotOptimize(active);
    }
    state.SetItemsProcessed(state.iterations() * ScheduleEntries);
    state.SetLabel("goal < 5 ms");
}
BENCHMARK(BM_ActiveOccurrence10000Entries)->Unit(benchmark::kMillisecond);

}  // namespace
