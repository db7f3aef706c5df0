// The stations' logos as the window shows them: per station address the
// picture, fetched once by the logo fetcher and kept in the cache, or,
// while there is none, the tile drawn from the station's name; and the PNG
// file that stands for a station on the desktop (notification, MPRIS).
//
// Thread: GUI. The fetcher's results are posted to the GUI thread's main
// loop and dropped when they arrive after this object or stale.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ucore_stations.h"
#include "uicon.h"
#include "ulogofetch.h"

class TStationLogos {
public:
    // `cacheFolder`: the user's cache, the logos go to its folder "logos"
    // (empty: nothing is kept); `changed`: a logo arrived,
    // whatever shows it may be redrawn.
    TStationLogos(const std::string& cacheFolder, std::function<void()> changed, TLogoLimits limits = {});
    ~TStationLogos();  // waits for the fetcher's workers (about a second at most)
    TStationLogos(const TStationLogos&) = delete;
    TStationLogos& operator=(const TStationLogos&) = delete;

    // The station's picture; null: draw its tile. A station whose logo is
    // not known yet is asked for now.
    const GdkPixbuf* Picture(const TStation& station);
    // The PNG that stands for the station: its logo when it has arrived,
    // else its tile (written to the cache); empty when neither can be had.
    std::string DesktopFile(const TStation& station);
    // The kept PNG of the station's own logo; empty while it has none (no tile).
    std::string LogoFile(const TStation& station) const;
    // True once the station's fetch has ended, with or without a logo.
    bool Settled(const TStation& station) const;

private:
    // Stations remembered at most: beyond, the one asked for longest ago is
    // forgotten (its logo is read from the cache again when it is drawn again).
    static constexpr size_t MaxStations = 512;

    struct TEntry {
        std::string Source;
        uint64_t Token = 0;
        bool Done = false;
        std::string File;  // the kept PNG; empty: none
        TPixbufPtr Picture;
        uint64_t LastAsked = 0;
    };
    struct TInbox;
    TEntry& EntryFor(const TStation& station);
    void Arrived(const TLogoResult& result);
    void ForgetOldest();

    std::map<std::string, TEntry> Entries;  // by station address
    uint64_t Asked = 0;                     // counts the questions, for LastAsked
    std::function<void()> Changed;
    std::shared_ptr<TInbox> Inbox;  // the posted results' way back; cleared first when this goes
    TLogoCache Cache;
    std::unique_ptr<TLogoFetcher> Fetcher;  // last: its workers stop before the rest goes
};
