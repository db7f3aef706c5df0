// The station directory's ids of favourites, kept beside favoriten.txt in
// sender-ids.txt ("<id> <address>" a line), so that favoriten.txt keeps its
// format for older players and hand editing. Only favourites keep an id.
// Pure functions but for the file; any thread.
#pragma once

#include <string>
#include <unordered_map>

using TStationIds = std::unordered_map<std::string, std::string>;  // address → id

// A directory id as the directory writes them: 1 to 64 letters, digits and '-'.
bool IsStationId(const std::string& id);

// The ids kept; empty when there is no file. Bad lines are passed over.
TStationIds LoadStationIds(const std::string& appFolder);
// Adds `ids` (ids that are no station id are left out) and rewrites the file
// atomically with the ids of the current favourites only. False when it
// cannot be written.
bool RememberStationIds(const std::string& appFolder, const TStationIds& ids);
