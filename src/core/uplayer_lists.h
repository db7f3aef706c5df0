// The player's station lists: the favourites (favoriten.txt in the user's
// folder), the station list (stations.xml in the program's folder), the list
// shown to the user and the row of it last started.
// Owned by the player core, which alone changes it. Thread: GUI only.
#pragma once

#include <string>

#include "ucore_stations.h"

// Which list is shown; search results are handed in by the view.
enum class TShownKind { Favourites, AllStations, Search };

class TStationLists {
public:
    // `userFolder` holds favoriten.txt, `programFolder` stations.xml.
    TStationLists(std::string userFolder, std::string programFolder);

    // Reads both files anew; the shown list stays as it is until one of the
    // Show commands (the view still shows its rows).
    void Load();
    void ShowFavourites();
    void ShowAllStations();
    void ShowSearchResults(TStationArray results);
    // Lists given without their files (benchmarks, tests): favourites and
    // stations replaced, the shown list follows its kind.
    void Replace(TStationArray favourites, TStationArray stations);

    bool IsFavourite(const std::string& url) const { return ContainsUrl(FFavourites, url); }
    // Adds `station` to favoriten.txt, or removes it when it is listed
    // there, and reads the lists anew (see Load). `directoryId`: the station
    // directory's id of a new favourite, kept for the M3U export; `logoUrl`:
    // its logo's address when the station has none of its own.
    void ToggleFavourite(const TStation& station, const std::string& directoryId = {},
                         const std::string& logoUrl = {});

    const TStationArray& Favourites() const { return FFavourites; }
    const TStationArray& Stations() const { return FStations; }
    const TStationArray& Shown() const { return FShown; }
    TShownKind ShownKind() const { return FKind; }

    // The station of `url` as the favourites, else the station list, name
    // it; nullptr when neither has it.
    const TStation* Listed(const std::string& url) const;
    // The user started row `index` of the shown list: its station, or
    // nullptr when there is no such row.
    const TStation* StartRow(int index);
    // The row shown for `current`: the started row while it still holds that
    // station, else the first row with its address and name, else the last
    // row with its address; -1 when it is not shown.
    int RowOf(const TStation& current) const;

private:
    void Refill();

    const std::string FUserFolder;
    const std::string FProgramFolder;
    TStationArray FFavourites;
    TStationArray FStations;
    TStationArray FSearchRows;
    TStationArray FShown;
    TShownKind FKind = TShownKind::Favourites;
    int FStartedRow = -1;
};
