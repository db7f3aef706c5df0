// The player's station lists and their files.
#include "uplayer_lists.h"
#include "ustation_ids.h"

#include <utility>

// Keeps the favourites and stations as loaded and, apart from them, a copy of one of these or of
// the search rows as the list shown. The Show commands and Replace set the kind or the sources and
// then call Refill, which makes that copy. Load and ToggleFavourite touch only the sources, so
// shown rows stay put until the next Refill. StartRow and RowOf work on the copy, Listed on the
// sources.
TStationLists::TStationLists(std::string userFolder, std::string programFolder)
    : FUserFolder(std::move(userFolder)), FProgramFolder(std::move(programFolder)) {}

void TStationLists::Load() {
    LoadFavourites(FUserFolder, FFavourites);
    LoadStations(FProgramFolder, FStations);
}

void TStationLists::ShowFavourites() {
    FKind = TShownKind::Favourites;
    Refill();
}

void TStationLists::ShowAllStations() {
    FKind = TShownKind::AllStations;
    Refill();
}

void TStationLists::ShowSearchResults(TStationArray results) {
    FKind = TShownKind::Search;
    FSearchRows = std::move(results);
    Refill();
}

void TStationLists::Replace(TStationArray favourites, TStationArray stations) {
    FFavourites = std::move(favourites);
    FStations = std::move(stations);
    Refill();
}

void TStationLists::ToggleFavourite(const TStation& station, const std::string& directoryId,
                                    const std::string& logoUrl) {
    if (station.Url.empty()) return;
    if (IsFavourite(station.Url)) {
        RemoveFavourite(FUserFolder, station.Url);
        RememberStationIds(FUserFolder, {});  // its directory id goes with it
    } else {
        TStation added = station;
        if (added.Logo.empty()) added.Logo = logoUrl;
        AddFavourites(FUserFolder, {added});  // its logo's address goes along
        if (!directoryId.empty()) RememberStationIds(FUserFolder, {{station.Url, directoryId}});
    }
    Load();
}

// Overwrites the shown rows, so a pointer from StartRow must not be used after it. FStartedRow is
// not reset here; RowOf checks it instead.
void TStationLists::Refill() {
    switch (FKind) {
    case TShownKind::Favourites: FShown = FFavourites; break;
    case TShownKind::AllStations: FShown = FStations; break;
    case TShownKind::Search: FShown = FSearchRows; break;
    }
}

const TStation* TStationLists::Listed(const std::string& url) const {
    for (const TStationArray* list : {&FFavourites, &FStations}) {
        const int row = RowOfUrl(*list, url, -1, false);
        if (row >= 0) return &(*list)[size_t(row)];
    }
    return nullptr;
}

const TStation* TStationLists::StartRow(int index) {
    if (index < 0 || index >= static_cast<int>(FShown.size())) return nullptr;
    FStartedRow = index;
    return &FShown[size_t(index)];
}

int TStationLists::RowOf(const TStation& current) const {
    const std::string& url = current.Url;
    if (url.empty()) return -1;
    // The started row may date from an earlier shown list, so range, address and name are all
    // checked. With the same station in rows 2 and 5 and row 5 started, the result is 5, not 2.
    auto isCurrent = [&](int row) {
        return row >= 0 && row < int(FShown.size()) && FShown[size_t(row)].Url == url &&
               FShown[size_t(row)].Name == current.Name;
    };
    if (isCurrent(FStartedRow)) return FStartedRow;
    for (int row = 0; row < int(FShown.size()); ++row)
        if (isCurrent(row)) return row;
    return RowOfUrl(FShown, url, -1, true);
}
