// The tone station; see tones_station.h.
#include "tones_station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "media.h"
#include "programs.h"

namespace kwtest {

const TTone Tones[3] = {{"Erste Band - Erstes Lied", "Erstes Lied", 440, 10},
                        {"Zweite Band - Zweites Lied", "Zweites Lied", 880, 6},
                        {"Nur ein Titel", "Nur ein Titel", 1760, 6}};

std::unique_ptr<BackgroundProgram> TonesStation(const IcecastEnv& icecast, const std::string& mount,
                                                const std::string& folder) {
    std::string all;
    double seconds = 0;
    std::vector<std::string> titles;
    for (const TTone& tone : Tones) {
        const std::string wav = folder + "/" + std::to_string(int(tone.Hz)) + ".wav";
        EXPECT_EQ(MakeMedia("-f lavfi -i sine=frequency=" + std::to_string(tone.Hz) +
                                ":duration=" + std::to_string(tone.Seconds) + " -ac 2 -ar 44100",
                            wav),
                  0);
        EXPECT_TRUE(RunProgram({"lame", "--quiet", "-t", "-b", "128", "--cbr", wav, wav + ".mp3"}));
        titles.push_back(std::to_string(all.size()));
        titles.push_back(tone.Title);
        all += RunAndRead({"cat", wav + ".mp3"});
        seconds += tone.Seconds;
    }
    const std::string file = folder + "/tones.mp3";
    std::ofstream(file, std::ios::binary) << all;
    std::vector<std::string> args = {"python3",
                                     std::string(KW_SOURCE_DIR) + "/tests/support/icecast_paced_source.py",
                                     icecast.Port,
                                     icecast.SourcePassword,
                                     icecast.AdminPassword,
                                     mount,
                                     "audio/mpeg",
                                     file,
                                     std::to_string(seconds)};
    args.insert(args.end(), titles.begin(), titles.end());
    auto source = std::make_unique<BackgroundProgram>(args);
    EXPECT_TRUE(source->Start());
    return source;
}

double FrequencyAt(const std::string& pcm, double from, double length) {
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t count = pcm.size() / 2;
    const size_t begin = std::min(count, size_t(from * 44100)), end = std::min(count, size_t((from + length) * 44100));
    int crossings = 0;
    for (size_t i = begin + 1; i < end; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return end > begin ? crossings / 2.0 / (double(end - begin) / 44100) : 0;
}

}  // namespace kwtest
