// Engine figures: decode throughput per codec, FFT cost, time to open a
// stream, time to free a playing one, and how soon a pause, a stop or a
// volume change is heard on the PulseAudio device.
#include <benchmark/benchmark.h>

#include "bench_goals.h"
#include "bench_support.h"
#include "bench_streams.h"
#include "server_first_byte.h"
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "decode/decoder.h"
#include "private_sink.h"
#include "sink_listener.h"
#include "engine/engine_api.h"
#include "engine/fft256.h"

extern "C" {
#include <libavutil/log.h>
}

extern char** environ;

namespace {

// Decoder warnings would drown the figures.
const int kQuietFfmpeg = (av_log_set_level(AV_LOG_FATAL), 0);

// Ten seconds of a chord, encoded once per run into /tmp.
std::vector<uint8_t> Media(const std::string& ext, const std::vector<std::string>& codec) {
    std::string path = "/tmp/kw-bench-engine." + ext;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=10", "-ac", "2"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    unlink(path.c_str());
    return bytes;
}

const std::vector<uint8_t>& Mp3() {
    static auto bytes = Media("mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
    return bytes;
}
const std::vector<uint8_t>& Aac() {
    static auto bytes = Media("aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"});
    return bytes;
}
const std::vector<uint8_t>& Vorbis() {
    static auto bytes = Media("ogg", {"-c:a", "libvorbis"});
    return bytes;
}

struct MemoryReader {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
    int operator()(uint8_t* buf, int size) {
        size_t n = std::min(data->size() - pos, size_t(size));
        std::memcpy(buf, data->data() + pos, n);
        pos += n;
        return int(n);
    }
};

void DecodeAll(benchmark::State& state, const std::vector<uint8_t>& bytes, kw::Container container) {
    if (bytes.empty()) {
        state.SkipWithError("ffmpeg could not make the media");
        return;
    }
    double audio_seconds = 0;
    for (auto _ : state) {
        int error = 0;
        auto decoder = kw::Decoder::Open(MemoryReader{&bytes}, container, error);
        std::vector<float> pcm = decoder ? decoder->TakePending() : std::vector<float>{};
        while (decoder && decoder->Decode(pcm)) {
        }
        audio_seconds += double(pcm.size()) / 2 / 44100;
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

void BM_DecodeMp3(benchmark::State& state) { DecodeAll(state, Mp3(), kw::Container::Mp3); }
void BM_DecodeAac(benchmark::State& state) { DecodeAll(state, Aac(), kw::Container::Adts); }
void BM_DecodeVorbis(benchmark::State& state) { DecodeAll(state, Vorbis(), kw::Container::Ogg); }
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeVorbis)->Unit(benchmark::kMillisecond);

void BM_Fft256(benchmark::State& state) {
    kw::Fft256 fft;
    float samples[256], out[128];
    for (int n = 0; n < 256; ++n) samples[n] = float(std::sin(n * 0.3));
    for (auto _ : state) {
        fft.Magnitudes(samples, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Fft256);

// A user-file stream over memory.
struct MemoryFile {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
    static void Close(void*) {}
    static kw_qword Length(void*) { return 0; }
    static kw_bool Seek(kw_qword, void*) { return 0; }
    static uint32_t Read(void* buf, uint32_t length, void* user) {
        auto* self = static_cast<MemoryFile*>(user);
        size_t n = std::min(self->data->size() - self->pos, size_t(length));
        std::memcpy(buf, self->data->data() + self->pos, n);
        self->pos += n;
        return uint32_t(n);
    }
};
const kw_file_procs kMemoryProcs = {&MemoryFile::Close, &MemoryFile::Length, &MemoryFile::Read, &MemoryFile::Seek};

// Create (sniff, open, first audio) up to the first sample handed to the
// "no sound" output, which takes its blocks every 20 ms.
void BM_OpenToFirstOutput(benchmark::State& state) {
    kw::api::Init(0, 44100, 0, nullptr, nullptr);
    for (auto _ : state) {
        MemoryFile file{&Mp3()};
        kw_handle h = kw::api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &kMemoryProcs, &file);
        kw::api::ChannelPlay(h, 0);
        while (kw::api::ChannelGetPosition(h, KW_POS_BYTE) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        kw::api::StreamFree(h);
        state.ResumeTiming();
    }
    kw::api::Free();
}
BENCHMARK(BM_OpenToFirstOutput)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_FreePlayingStream(benchmark::State& state) {
    kw::api::Init(0, 44100, 0, nullptr, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        MemoryFile file{&Mp3()};
        kw_handle h = kw::api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &kMemoryProcs, &file);
        kw::api::ChannelPlay(h, 0);
        while (kw::api::ChannelGetPosition(h, KW_POS_BYTE) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
        kw::api::StreamFree(h);
    }
    kw::api::Free();
}
BENCHMARK(BM_FreePlayingStream)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();


// ---- Against the local Icecast (only under scripts/with-test-env.sh) -------

std::string EnvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// An ffmpeg source sending a sine in real time (128 kbit/s MP3 unless told
// otherwise); stopped with the object.
struct IcecastSource {
    pid_t pid = -1;
    std::string url;
    explicit IcecastSource(const std::string& mount, const std::vector<std::string>& codec = Mp3Options()) {
        std::string port = EnvOr("KW_ICECAST_PORT");
        if (port.empty()) return;
        url = "http://127.0.0.1:" + port + "/" + mount;
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back("icecast://source:" + EnvOr("KW_ICECAST_SOURCE_PASSWORD") + "@127.0.0.1:" + port + "/" + mount);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    }
    ~IcecastSource() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    static const std::vector<std::string>& Mp3Options() { return BenchStreams().front().SourceOptions; }
    kw_handle Connect() const {  // waits until the mount is up
        for (int attempt = 0; attempt < 100; ++attempt) {
            kw_handle h = kw::api::StreamCreateURL(url.c_str(), 0, KW_STREAM_BLOCK, nullptr, nullptr);
            if (h) return h;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
};

// StreamCreateURL up to the first sample handed to the output, on loopback,
// per format; `open_ms`: until StreamCreateURL returned (connect, headers,
// sniffing, the decoder's first audio).
void BM_NetOpenToFirstOutput(benchmark::State& state, const TBenchStream& stream) {
    IcecastSource source("bench-open" + stream.Mount.substr(stream.Mount.rfind('.')), stream.SourceOptions);
    if (source.url.empty()) return state.SkipWithError("needs the test servers (KW_ICECAST_PORT)");
    kw::api::Init(0, 44100, 0, nullptr, nullptr);
    kw::api::StreamFree(source.Connect());  // the mount is up from here on
    // The server's own share, which every player pays: Icecast starts an Ogg
    // listener's body later than an MP3 one's.
    std::vector<double> server;
    for (int round = 0; round < 5; ++round)
        if (const auto first = ServerFirstByte(EnvOr("KW_ICECAST_PORT"), source.url.substr(source.url.rfind('/'))))
            server.push_back(*first * 1000);
    std::vector<double> opens;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kw_handle h = kw::api::StreamCreateURL(source.url.c_str(), 0, KW_STREAM_BLOCK, nullptr, nullptr);
        opens.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        kw::api::ChannelPlay(h, 0);
        while (h && kw::api::ChannelGetPosition(h, KW_POS_BYTE) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        kw::api::StreamFree(h);
        state.ResumeTiming();
    }
    state.counters["open_ms"] = Median(opens);
    if (!server.empty()) {
        state.counters["server_first_byte_ms"] = Median(server);
        state.counters["ours_ms"] = Median(opens) - Median(server);
    }
    kw::api::Free();
}
const bool NetOpenRegistered = [] {
    for (const TBenchStream& stream : BenchStreams())
        benchmark::RegisterBenchmark((std::string("BM_NetOpenToFirstOutput/") + stream.Name).c_str(),
                                     BM_NetOpenToFirstOutput, stream)
            ->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
    return true;
}();

// Per thread name of this process (threads of one name summed): voluntary
// context switches (each a sleep and a wake-up) and nanoseconds on a CPU.
struct ThreadUse {
    long long switches = 0, run_ns = 0;
};
std::map<std::string, ThreadUse> ThreadUses() {
    std::map<std::string, ThreadUse> uses;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        ThreadUse& use = uses[name];
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.switches += std::atoll(line.c_str() + 24);
        long long run_ns = 0;
        std::ifstream(task.path() / "schedstat") >> run_ns;
        use.run_ns += run_ns;
    }
    return uses;
}

// The engine's threads over `wall` seconds as "name cpu%/wake-ups per s", and
// their wake-ups per second in counters (the benchmark's own thread left out).
void ReportEngineThreads(benchmark::State& state, const std::map<std::string, ThreadUse>& before,
                         const std::map<std::string, ThreadUse>& after, double wall, const char* device) {
    std::string self;  // the benchmark's main thread carries the program's name
    std::getline(std::ifstream("/proc/self/comm"), self);
    double total = 0;
    std::string line;
    char part[120];
    for (const auto& [name, use] : after) {
        if (name == self) continue;
        const auto old = before.count(name) ? before.at(name) : ThreadUse{};
        const double wakeups = double(use.switches - old.switches) / wall;
        const double cpu = double(use.run_ns - old.run_ns) / 1e9 / wall * 100.0;
        if (wakeups < 0.05 && cpu < 0.005) continue;  // threads that slept throughout
        total += wakeups;
        std::snprintf(part, sizeof part, "%s%s %.2f%%/%.1f", line.empty() ? "" : ", ", name.c_str(), cpu, wakeups);
        line += part;
        state.counters["wakeups_" + name] = wakeups;
    }
    state.counters["wakeups_engine"] = total;
    std::printf("engine threads on %s (cpu %%/wake-ups per s): %s; all %.1f /s\n", device, line.c_str(), total);
    std::fflush(stdout);
}

// What the engine's CPU beyond decoding was found to be, for a missed goal.
const char* const kEngineCpuWhy =
    "beyond decoding (about 0.07 % for 128 kbit/s MP3, BM_DecodeMp3), the output thread's time is almost all "
    "its sleep and wake-up per block (clock_nanosleep and the scheduler in perf), not mixing; on this loaded "
    "virtual machine a wake-up costs far more than on a quiet one. Done: no allocation per block, 50 ms blocks "
    "on the no-sound device (20 wake-ups a second instead of 50); the decoder already decodes to float and "
    "refills its buffer twice a second.";

// One 128 kbit/s stream playing for 20 s on the given device: CPU share of
// one core, and wake-ups per second per engine thread.
void BM_NetPlayCpu(benchmark::State& state) {
    IcecastSource source("bench-cpu.mp3");
    if (source.url.empty()) return state.SkipWithError("needs the test servers (KW_ICECAST_PORT)");
    int device = int(state.range(0));
    if (!kw::api::Init(device, 44100, 0, nullptr, nullptr)) return state.SkipWithError("no output device");
    // As a station that has been on air a while: Icecast sends its burst
    // (64 KB, 4 s) on connect, and the player keeps it as its reserve.
    kw::api::StreamFree(source.Connect());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    kw_handle h = source.Connect();
    kw::api::ChannelPlay(h, 0);
    std::this_thread::sleep_for(std::chrono::seconds(6));  // past the start: steady playing is measured
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const auto threads0 = ThreadUses();
        double cpu0 = CpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(20));
        cpu += CpuSeconds() - cpu0;
        const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        wall += span;
        ReportEngineThreads(state, threads0, ThreadUses(), span, device == 0 ? "no sound" : "the default device");
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["playing"] = kw::api::ChannelIsActive(h) == KW_ACTIVE_PLAYING;
    if (device == 0)
        kwbench::PrintGoal("cpu of the engine alone on the no-sound device", wall > 0 ? 100.0 * cpu / wall : -1, 0.15,
                           "%", kEngineCpuWhy);
    kw::api::StreamFree(h);
    kw::api::Free();
}
BENCHMARK(BM_NetPlayCpu)->Arg(0)->Arg(-1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From the call to the last sound at the sink: a 440 Hz station playing
// steadily on the PulseAudio device is paused, turned down to 0 and stopped,
// each after playing five seconds again. Milliseconds; -1 when it never fell silent.
double MsUntilSilent(TSinkListener& listener, const std::function<void()>& change) {
    const auto t0 = std::chrono::steady_clock::now();
    change();
    if (!listener.WaitForSilence(std::chrono::milliseconds(500), std::chrono::seconds(5))) return -1;
    const auto last = listener.LastSoundAt();
    if (!last || *last < t0) return 0;
    return std::chrono::duration<double, std::milli>(*last - t0).count();
}

void BM_ChangeToSilence(benchmark::State& state) {
    IcecastSource source("bench-silence.mp3");
    if (source.url.empty()) return state.SkipWithError("needs the test servers (KW_ICECAST_PORT)");
    const kwtest::PrivateSink sink;  // before the engine starts: it plays into this sink
    if (!sink.Loaded()) return state.SkipWithError("no private sink");
    TSinkListener listener(sink.Name());
    if (!listener.WaitUntilListening(std::chrono::seconds(5))) return state.SkipWithError("parec not listening");
    if (!kw::api::Init(-1, 44100, 0, nullptr, nullptr)) return state.SkipWithError("no output device");
    kw_handle h = source.Connect();
    const auto play_steadily = [&] {
        kw::api::ChannelSetAttribute(h, KW_ATTRIB_VOL, 1.0f);
        kw::api::ChannelPlay(h, 0);
        std::this_thread::sleep_for(std::chrono::seconds(5));
    };
    for (auto _ : state) {
        play_steadily();
        state.counters["pause_ms"] = MsUntilSilent(listener, [&] { kw::api::ChannelPause(h); });
        play_steadily();
        state.counters["volume_0_ms"] =
            MsUntilSilent(listener, [&] { kw::api::ChannelSetAttribute(h, KW_ATTRIB_VOL, 0.0f); });
        play_steadily();
        state.counters["stop_ms"] = MsUntilSilent(listener, [&] { kw::api::ChannelStop(h); });
    }
    kw::api::StreamFree(h);
    kw::api::Free();
}
BENCHMARK(BM_ChangeToSilence)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
