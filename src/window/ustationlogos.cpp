// The window's station logos; see ustationlogos.h.
#include "ustationlogos.h"

#include <algorithm>

#include "ulogoimage.h"

// Where posted results go; Owner is set and cleared on the GUI thread only,
// where the posted results are read too.
struct TStationLogos::TInbox {
    TStationLogos* Owner = nullptr;
};

namespace {

// The name is appended without a separator, so cacheFolder must end in a slash. Empty stays empty
// instead of becoming a relative "logos/".
std::string LogoFolder(const std::string& cacheFolder) {
    return cacheFolder.empty() ? std::string() : cacheFolder + "logos/";
}

constexpr int TilePixels = LogoKeptPixels;

struct TPosted {
    TLogoResult Result;
    std::function<void(const TLogoResult&)> Deliver;
};

// From a worker to the GUI thread's main loop, without waiting for it.
void PostToGuiThread(TPosted posted) {
    // The result moves to the heap because the worker goes on at once. The destroy callback frees
    // it when the source goes, whether or not it ever ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
            static_cast<TPosted*>(data)->Deliver(static_cast<TPosted*>(data)->Result);
            return G_SOURCE_REMOVE;
        },
        new TPosted(std::move(posted)), +[](gpointer data) { delete static_cast<TPosted*>(data); });
}

}  // namespace

TStationLogos::TStationLogos(const std::string& cacheFolder, std::function<void()> changed, TLogoLimits limits)
    : Changed(std::move(changed)), Inbox(std::make_shared<TInbox>()), Cache(LogoFolder(cacheFolder)) {
    Inbox->Owner = this;
    std::weak_ptr<TInbox> inbox = Inbox;
    Fetcher = std::make_unique<TLogoFetcher>(
        Cache, DecodeLogo,
        [inbox](TLogoResult result) {
            // The worker only takes a share of the inbox and never looks at Owner. That is read in
            // the delivery, on the GUI thread.
            const std::shared_ptr<TInbox> alive = inbox.lock();
            if (!alive) return;
            PostToGuiThread({std::move(result), [alive](const TLogoResult& r) {
                                 if (alive->Owner) alive->Owner->Arrived(r);
                             }});
        },
        limits);
}

TStationLogos::~TStationLogos() {
    // Cleared before the workers stop: results already posted, or posted while they finish, then
    // find no owner and do nothing.
    Inbox->Owner = nullptr;
    Fetcher.reset();
}

TStationLogos::TEntry& TStationLogos::EntryFor(const TStation& station) {
    const auto found = Entries.find(station.Url);
    // A station whose logo address has changed does not match here. Its entry is replaced below
    // and the new logo requested.
    if (found != Entries.end() && found->second.Source == station.Logo) {
        found->second.LastAsked = ++Asked;
        return found->second;
    }
    // Only a new address makes the map grow; replacing an entry under a known one needs no room.
    if (found == Entries.end() && Entries.size() >= MaxStations) ForgetOldest();
    TEntry& entry = Entries[station.Url];
    // Without a source there is nothing to fetch: the tile stands for it.
    entry = TEntry{station.Logo, 0, station.Logo.empty(), {}, nullptr, ++Asked};
    // The new token makes Arrived ignore a late answer to an earlier request for the same station.
    if (!station.Logo.empty()) entry.Token = Fetcher->Request(station.Url, station.Logo);
    return entry;
}

void TStationLogos::ForgetOldest() {
    const auto oldest = std::min_element(Entries.begin(), Entries.end(), [](const auto& a, const auto& b) {
        return a.second.LastAsked < b.second.LastAsked;
    });
    if (oldest != Entries.end()) Entries.erase(oldest);
}

const GdkPixbuf* TStationLogos::Picture(const TStation& station) {
    if (station.Url.empty()) return nullptr;
    return EntryFor(station).Picture.get();
}

std::string TStationLogos::DesktopFile(const TStation& station) {
    if (station.Url.empty()) return {};
    const TEntry& entry = EntryFor(station);
    if (!entry.File.empty() && entry.Picture) return entry.File;
    const std::string key = "tile:" + station.Name;
    // Tiles are keyed by name, so stations of the same name share one file and it is drawn only
    // when the cache lacks it.
    std::string tile = Cache.Find(key);
    return tile.empty() ? Cache.Store(key, LogoTilePng(station.Name, TilePixels)) : tile;
}

std::string TStationLogos::LogoFile(const TStation& station) const {
    // Only looks the entry up: unlike Picture, this neither starts a fetch nor renews LastAsked.
    const auto found = Entries.find(station.Url);
    if (found == Entries.end() || !found->second.Picture) return {};
    return found->second.File;
}

bool TStationLogos::Settled(const TStation& station) const {
    const auto found = Entries.find(station.Url);
    return found != Entries.end() && found->second.Done;
}

void TStationLogos::Arrived(const TLogoResult& result) {
    const auto found = Entries.find(result.Key);
    if (found == Entries.end() || found->second.Done || found->second.Token != result.Token) return;  // stale
    TEntry& entry = found->second;
    if (result.Dropped) {  // asked for again when it is drawn again
        Entries.erase(found);
        return;
    }
    entry.Done = true;
    entry.File = result.File;
    // Without a file the entry is still done, so the station is not requested again while it is
    // remembered. If loading yields no picture, DesktopFile falls back to the tile.
    entry.Picture = result.File.empty() ? nullptr : LoadLogoFile(result.File);
    if (Changed) Changed();
}
