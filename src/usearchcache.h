// The last search results, kept in the program folder so that they can be
// shown while the directory cannot be reached.
#pragma once

#include <string>

#include "uradiobrowser.h"

// AppFolder + "suche.txt": the search text on the first line, the stations as
// the directory's JSON after it. Replaced atomically.
std::string SearchCachePath();
bool SaveSearchCache(const std::string& searchText, const TDirectoryStations& stations);
// False when there is no readable copy; a damaged one reads as none.
bool LoadSearchCache(std::string& searchText, TDirectoryStations& stations);
