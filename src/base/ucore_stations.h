// Stations: the station list (stations.xml) and the favourites (favoriten.txt).
#pragma once

#include <string>
#include <vector>

struct TStation {
    std::string Name;
    std::string Url;
    std::string Bitrate;
    // Where the station's logo comes from: an image's address, or a web page
    // whose icon stands for the station; empty: none known.
    std::string Logo = {};
};
using TStationArray = std::vector<TStation>;

void LoadStations(const std::string& appFolder, TStationArray& stations);
bool ContainsUrl(const TStationArray& stations, const std::string& url);
// The row of `url` in `list`: `preferred` when that row has it, else its first
// (or, with `last`, its last) row; -1 when it is not listed.
int RowOfUrl(const TStationArray& list, const std::string& url, int preferred, bool last);
void AddStationUnique(TStationArray& stations, const TStation& station);
TStationArray MergeStations(const TStationArray& first, const TStationArray& second);

// ---- Favourites -------------------------------------------------------------

// A station line is "name = address"; a logo's address may follow the
// address as " logo=<address>", which readers that know nothing of it drop
// with the rest of the line after the address.
bool ParseStationLine(const std::string& line, TStation& station);
void EnsureFavouritesFile(const std::string& appFolder);
void LoadFavourites(const std::string& appFolder, TStationArray& favourites);
void AddFavourite(const std::string& appFolder, const std::string& name, const std::string& url);
// Appends all `stations` in one rewrite of the file; false when it cannot be read or written.
bool AddFavourites(const std::string& appFolder, const TStationArray& stations);
void RemoveFavourite(const std::string& appFolder, const std::string& url);
