/*
 * Keeps a gain per station address in memory, ordered latest first, and mirrors it in a text file.
 * The constructor reads the file once; afterwards lookups and changes touch only the list, so a
 * remembered gain is lost unless Save follows. Loading and remembering apply the same limits on
 * address length, gain and number of entries.
 */
#include "ustation_gains.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ucore_files.h"
#include "ucore_text.h"

namespace {

std::optional<std::pair<std::string, float>> ParseLine(const std::string& line) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) return std::nullopt;
    const std::string number = line.substr(0, tab), url = line.substr(tab + 1);
    char* end = nullptr;
    const float gain = std::strtof(number.c_str(), &end);
    // The whole text before the tab must be a number: "3.5" passes, "3.5 dB" does not.
    if (end != number.c_str() + number.size() || !std::isfinite(gain)) return std::nullopt;
    if (url.empty() || url.size() > MaxAddressLength) return std::nullopt;
    return std::make_pair(url, std::clamp(gain, TStationGains::MinGain, TStationGains::MaxGain));
}

}  // namespace

TStationGains::TStationGains(const std::string& dataFolder) : Path(dataFolder + "lautstaerken.txt") {
    TTextLines lines;
    if (!ReadTextLines(Path, lines)) return;
    for (const std::string& line : lines.Lines) {
        if (Entries.size() >= MaxStations) break;
        auto entry = ParseLine(line);
        // The latest entry stands first, so of two lines with one address the upper one wins.
        if (entry && !Find(entry->first)) Entries.push_back(std::move(*entry));
    }
}

std::optional<float> TStationGains::Find(const std::string& url) const {
    for (const auto& [known, gain] : Entries)
        if (known == url) return gain;
    return std::nullopt;
}

void TStationGains::Remember(const std::string& url, float gain) {
    // A line break in the address would split its entry into two lines when saved.
    if (url.empty() || url.size() > MaxAddressLength || url.find_first_of("\r\n") != std::string::npos ||
        !std::isfinite(gain))
        return;
    std::erase_if(Entries, [&](const auto& entry) { return entry.first == url; });
    // The old entry is gone by now, so the address stays unique, and the resize cuts the oldest
    // from the end.
    Entries.insert(Entries.begin(), {url, std::clamp(gain, MinGain, MaxGain)});
    if (Entries.size() > MaxStations) Entries.resize(MaxStations);
}

bool TStationGains::Save() const {
    TTextLines lines;
    char number[32];
    for (const auto& [url, gain] : Entries) {
        // One decimal is kept, so 4.26 comes back as 4.3 after a restart.
        std::snprintf(number, sizeof number, "%.1f", double(gain));
        lines.Lines.push_back(std::string(number) + "\t" + url);
    }
    return lines.SaveToFile(Path);
}
