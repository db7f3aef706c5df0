// See ustation_ids.h.
#include "ustation_ids.h"

#include <algorithm>

#include "ascii_text.h"
#include "ucore_files.h"
#include "ucore_stations.h"
#include "ucore_text.h"

namespace {

// Keeps a text file of directory ids keyed by station address. Saving reads the file back, lays
// the caller's ids over what it held and writes one line for each favourite that has an id, in the
// favourites' order.
constexpr size_t MaxStationIdBytes = 64;
constexpr size_t MaxKeptIds = 20000;

std::string IdsPath(const std::string& appFolder) { return appFolder + "sender-ids.txt"; }

}  // namespace

bool IsStationId(const std::string& id) {
    return !id.empty() && id.size() <= MaxStationIdBytes &&
           std::all_of(id.begin(), id.end(), [](char c) { return ascii::IsAlnum(c) || c == '-'; });
}

TStationIds LoadStationIds(const std::string& appFolder) {
    TStationIds ids;
    TTextLines lines;
    if (!ReadTextLines(IdsPath(appFolder), lines)) return ids;
    for (const std::string& line : lines.Lines) {
        const size_t blank = line.find(' ');
        // At the limit further lines are skipped, even one that would only replace the id of an
        // address already held.
        if (blank == std::string::npos || ids.size() >= MaxKeptIds) continue;
        const std::string id = line.substr(0, blank), address = Trim(line.substr(blank + 1));
        // The heading line written on saving splits into "#" and the rest, and drops out here
        // because "#" cannot be part of an id. Of two lines for one address the later wins.
        if (IsStationId(id) && !address.empty() && address.size() <= MaxAddressLength) ids[address] = id;
    }
    return ids;
}

bool RememberStationIds(const std::string& appFolder, const TStationIds& ids) {
    TStationIds kept = LoadStationIds(appFolder);
    for (const auto& [address, id] : ids)
        if (IsStationId(id)) kept[address] = id;
    TStationArray favourites;
    LoadFavourites(appFolder, favourites);
    TTextLines lines;
    lines.Lines.push_back("# Klangwerft Player - Verzeichnis-IDs der Favoriten (ID Adresse)");
    for (const TStation& s : favourites) {
        const auto id = kept.find(s.Url);
        if (id == kept.end()) continue;
        lines.Lines.push_back(id->second + " " + s.Url);
        kept.erase(id);  // a favourite listed twice keeps one line
    }
    return lines.SaveToFile(IdsPath(appFolder));
}
