// Offline copy of the last search results.
#include "usearchcache.h"

#include <algorithm>

#include "ucore.h"

std::string SearchCachePath() { return AppFolder + "suche.txt"; }

bool SaveSearchCache(const std::string& searchText, const TDirectoryStations& stations) {
    std::string firstLine = searchText;
    // The loader splits at the first newline, so a line break in the search text would push its
    // rest into the JSON: "jazz\nrock" is stored as "jazz rock".
    std::replace_if(firstLine.begin(), firstLine.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return WriteFileAtomic(SearchCachePath(), firstLine + "\n" + DirectoryStationsToJson(stations) + "\n");
}

bool LoadSearchCache(std::string& searchText, TDirectoryStations& stations) {
    // Both outputs are emptied first, so a missing file leaves no older results behind.
    searchText.clear();
    stations.clear();
    std::string text;
    if (!ReadTextJoined(SearchCachePath(), text)) return false;
    const size_t newline = text.find('\n');
    if (newline == std::string::npos) return false;
    std::string error;
    if (!ParseDirectoryStations(std::string_view(text).substr(newline + 1), stations, error)) return false;
    // Set only after the stations parsed, so a failed load returns an empty search text.
    searchText = CleanDirectoryText(text.substr(0, newline));
    return true;
}
