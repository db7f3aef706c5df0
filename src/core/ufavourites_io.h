// Favourites in and out of playlist files: M3U (with #EXTINF), PLS, XSPF
// and OPML. Reading is bounded like the command line's playlists: at most
// MaxPlaylistBytes, MaxImportStations entries, bounded names and addresses.
// Pure functions but for the file access; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ucore_stations.h"
#include "ustation_ids.h"

constexpr size_t MaxImportStations = 5000;

enum class TListFormat { M3u, Pls, Xspf, Opml };

// The format a file name's ending stands for; false for any other ending.
bool ListFormatOfPath(const std::string& path, TListFormat& format);

struct TImportSkip {
    std::string What;  // the entry's name or address, shortened
    std::string Why;   // German
};

struct TStationListRead {
    TStationArray Stations;           // in the file's order
    std::vector<TImportSkip> Skipped;
    TStationIds Ids;                  // the directory's ids the file names (M3U only)
};

// The attribute an M3U's #EXTINF carries the station directory's id in:
// players that do not know it pass over it, as over IPTV lists' tvg-id.
constexpr const char* M3uStationIdAttribute = "radio-browser-uuid";

TStationListRead ParseStationList(std::string_view text, TListFormat format);
// `ids`: the directory's ids of stations, written where the format has a place for them (M3U).
std::string WriteStationList(const TStationArray& stations, TListFormat format, const TStationIds& ids = {});

struct TImportReport {
    bool Ok = false;
    std::string Error;      // German; when !Ok
    TStationArray Taken;    // added to the favourites
    std::vector<TImportSkip> Skipped;
    // "3 Sender übernommen, 1 übersprungen: …", German, several lines.
    std::string Text() const;
};

// Adds the file's stations to favoriten.txt in the file's order; an address
// already among the favourites (or earlier in the file) is skipped. The
// directory's ids in the file are kept beside (ustation_ids.h).
TImportReport ImportFavourites(const std::string& appFolder, const std::string& path);
// Writes all favourites to `path` (atomically) in the format its ending
// names, M3U with the directory's ids known for them.
bool ExportFavourites(const std::string& appFolder, const std::string& path, std::string& error, size_t& count);
