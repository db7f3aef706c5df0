// Cost of the timeshift download callback, which runs on the live stream's
// download thread for every block: idle (no buffer), and appending an Ogg
// stream to a buffer file with its page bookkeeping. Also the start lookup of
// a reader in an hour-long Ogg buffer index.
#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <string>

#include "temp_folder.h"
#include "utimeshift.h"

namespace {

// A synthetic Ogg stream: a BOS page, a header page, then audio pages of
// about 4 KB with growing granule positions (page bodies are filler).
std::string OggStream(size_t pages) {
    std::string s;
    auto page = [&s](uint8_t flags, uint64_t granule, size_t segments) {
        std::string h = "OggS";
        h += '\0';
        h += static_cast<char>(flags);
        for (int i = 0; i < 8; ++i) h += static_cast<char>((granule >> (8 * i)) & 0xFF);
        h.append(12, '\x01');  // serial, sequence, checksum: not looked at
        h += static_cast<char>(segments);
        h.append(segments, '\xFF');
        s += h;
        s.append(segments * 255, 'a');
    };
    page(0x02, 0, 1);
    page(0x00, 0, 12);
    for (size_t i = 0; i < pages; ++i) page(0x00, 1024 * (i + 1), 16);
    return s;
}

void DownloadIdle(benchmark::State& state) {
    const std::string data = OggStream(256);
    TTsSession session;
    size_t pos = 0;
    for (auto _ : state) {
        if (pos + 4096 > data.size()) pos = 0;
        TsDownloadProc(data.data() + pos, 4096, &session);
        pos += 4096;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(DownloadIdle);

void DownloadIntoBuffer(benchmark::State& state) {
    std::unique_ptr<kwtest::TempFolder> folder;
    try {
        folder = std::make_unique<kwtest::TempFolder>("kwbench");
    } catch (const std::exception&) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string data = OggStream(256);
    auto buffer = std::make_unique<TTimeshift>((*folder / "Timeshift_bench.ogg").string(), 16000);
    TTsSession session;
    session.SetActive(buffer.get());
    size_t pos = 0;
    for (auto _ : state) {
        if (pos + 4096 > data.size()) pos = 0;
        TsDownloadProc(data.data() + pos, 4096, &session);
        pos += 4096;
    }
    session.DetachAll();
    buffer.reset();
    folder.reset();  // with the buffer file in it
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(DownloadIntoBuffer);

// One hour at 128 kbit/s is about 14000 pages of 4 KB.
void StartLookupInAnHour(benchmark::State& state) {
    TOggPageIndex index;
    const std::string data = OggStream(14000);
    index.Feed(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    int64_t offset = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.StartFor(offset));
        offset = (offset * 7919 + 12345) % static_cast<int64_t>(data.size());
    }
}
BENCHMARK(StartLookupInAnHour);

}  // namespace
