// The live streams the playback benchmarks play from the test environment's
// Icecast, and the median the figures are reported as.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

struct TBenchStream {
    const char* Name;
    std::string Mount;
    std::vector<std::string> SourceOptions;  // ffmpeg output options for the sine source
};

// One station per format that plays through Icecast; the click-to-sound
// benchmark registers every entry (HLS has a benchmark of its own).
inline const std::vector<TBenchStream>& BenchStreams() {
    static const std::vector<TBenchStream> streams = {
        {"MP3", "/bench-sound.mp3",
         {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"}},
        {"AAC", "/bench-sound.aac",
         {"-ac", "2", "-c:a", "aac", "-b:a", "128k", "-content_type", "audio/aac", "-f", "adts"}},
        {"Ogg", "/bench-sound.ogg",
         {"-ac", "2", "-c:a", "libvorbis", "-b:a", "128k", "-content_type", "application/ogg", "-f", "ogg"}},
    };
    return streams;
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
