// Each station's loudness-levelling gain, remembered between runs in the
// user's data folder: "lautstaerken.txt", one "<gain in dB><TAB><address>"
// line per station, the latest first. Bounded (MaxStations lines, addresses
// up to MaxAddressLength, gains within MinGain..MaxGain) and rewritten
// atomically; lines it cannot read are dropped at the next write.
// Thread: GUI only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TStationGains {
public:
    static constexpr size_t MaxStations = 1000;
    static constexpr float MinGain = -20.0f, MaxGain = 15.0f;

    // Reads `dataFolder` + "lautstaerken.txt"; missing or unreadable: none known.
    explicit TStationGains(const std::string& dataFolder);

    std::optional<float> Find(const std::string& url) const;
    // Puts the station first, dropping the oldest beyond MaxStations.
    void Remember(const std::string& url, float gain);
    // False when the file could not be written.
    bool Save() const;

private:
    std::string Path;
    std::vector<std::pair<std::string, float>> Entries;  // latest first
};
