// Probing recorded files; see media_probe.h.
#include "media_probe.h"

#include <cstdlib>

#include "programs.h"

namespace kwtest {

// Two runs: ffprobe reports the properties, then ffmpeg decodes the whole file into the null
// muxer, so that Errors collects what decoding complains about.
TProbe Probe(const std::string& file) {
    TProbe probe;
    std::string out;
    ExitCode({"ffprobe", "-v", "error", "-show_entries",
              "format=duration:format_tags:stream=codec_name,bit_rate:stream_tags", "-of", "flat", file},
             &out);
    // Looks up one key="value" line and strips the quotes: streams.stream.0.codec_name="mp3" gives
    // mp3. A missing key gives an empty string, which atof and atol turn into 0, so Duration is
    // then 0 and not its initial -1.
    auto value = [&](const std::string& key) {
        const size_t at = out.find(key + "=");
        if (at == std::string::npos) return std::string();
        const size_t begin = at + key.size() + 1, end = out.find('\n', begin);
        std::string v = out.substr(begin, end - begin);
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        return v;
    };
    probe.Duration = std::atof(value("format.duration").c_str());
    probe.Codec = value("streams.stream.0.codec_name");
    probe.Bitrate = std::atol(value("streams.stream.0.bit_rate").c_str());
    probe.Tags = out;
    ExitCode({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, nullptr, &probe.Errors);
    return probe;
}

std::string Tag(const TProbe& probe, const std::string& name) {
    // The key takes in the opening quote, and the value runs to a quote at a line's end, so a
    // quote inside the title does not cut it short.
    const std::string key = "format.tags." + name + "=\"";
    const size_t at = probe.Tags.find(key);
    if (at == std::string::npos) return {};
    const size_t begin = at + key.size();
    return probe.Tags.substr(begin, probe.Tags.find("\"\n", begin) - begin);
}

}  // namespace kwtest
