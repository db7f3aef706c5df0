// Connect to first output, HLS against Icecast's MP3 in the same run: the
// test environment's Icecast fed by ffmpeg, and FFmpeg's HLS muxer writing a
// live playlist (1 s segments) served on loopback. Run by `make bench`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/engine_api.h"
#include "hls_live_server.h"
#include "icecast_source.h"

namespace {

// StreamCreateURL up to the first sample handed to the "no sound" output.
void MeasureOpenToFirstOutput(benchmark::State& state, const std::string& url) {
    for (auto _ : state) {
        kw_handle h = kw::api::StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
        if (!h) return state.SkipWithError(("open failed, error " + std::to_string(kw::api::ErrorGetCode())).c_str());
        kw::api::ChannelPlay(h, 0);
        while (kw::api::ChannelGetPosition(h, KW_POS_BYTE) == 0 && kw::api::ChannelIsActive(h) != KW_ACTIVE_STOPPED)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        kw::api::StreamFree(h);
        state.ResumeTiming();
    }
}

void BM_IcecastMp3OpenToFirstOutput(benchmark::State& state) {
    auto env = kwtest::IcecastFromEnv();
    if (!env) return state.SkipWithError("needs the test servers (KW_ICECAST_PORT)");
    kwtest::IcecastSource source(*env, "/bench-hls-peer.mp3");
    source.Start();
    for (int i = 0; i < 200 && !kwtest::MountListed(*env, "/bench-hls-peer.mp3"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kw::api::Init(0, 44100, 0, nullptr, nullptr);
    MeasureOpenToFirstOutput(state, env->MountUrl("/bench-hls-peer.mp3"));
    kw::api::Free();
}
BENCHMARK(BM_IcecastMp3OpenToFirstOutput)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Arg 0: MPEG-TS segments, 1: fMP4.
void BM_HlsOpenToFirstOutput(benchmark::State& state) {
    kwtest::HlsStationOptions options;
    options.segment_type = state.range(0) == 0 ? "mpegts" : "fmp4";
    kwtest::HlsStation station(options);
    if (!station.WaitReady()) return state.SkipWithError("the HLS station did not come up");
    kw::api::Init(0, 44100, 0, nullptr, nullptr);
    MeasureOpenToFirstOutput(state, station.Url("live/live.m3u8"));
    kw::api::Free();
}
BENCHMARK(BM_HlsOpenToFirstOutput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
