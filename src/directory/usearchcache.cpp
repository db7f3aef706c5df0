// Offline copy of the last search results.
#include "usearchcache.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "ucore_files.h"
#include "ulog.h"

// Keeps one search's text and stations in a file and rewrites it on a worker thread. Save puts a
// shared pointer into a single slot under Lock and wakes Run, which empties the slot and writes
// with the lock released, so Save does not wait for the disk. Loading splits the file at its first
// newline.
std::string SearchCachePath(const std::string& appFolder) { return appFolder + "suche.txt"; }

bool SaveSearchCache(const std::string& appFolder, const std::string& searchText, const TDirectoryStations& stations) {
    std::string firstLine = searchText;
    // A line break left in the text would end the first line early and push its rest into the
    // JSON.
    std::replace_if(firstLine.begin(), firstLine.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return WriteFileAtomic(SearchCachePath(appFolder), firstLine + "\n" + DirectoryStationsToJson(stations) + "\n");
}

bool LoadSearchCache(const std::string& appFolder, std::string& searchText, TDirectoryStations& stations) {
    searchText.clear();
    stations.clear();
    std::string text;
    if (!ReadTextJoined(SearchCachePath(appFolder), text)) return false;
    const size_t newline = text.find('\n');
    if (newline == std::string::npos) return false;
    std::string error;
    if (!ParseDirectoryStations(std::string_view(text).substr(newline + 1), stations, error)) return false;
    searchText = CleanDirectoryText(text.substr(0, newline));
    return true;
}

TSearchCacheWriter::TSearchCacheWriter(std::string appFolder)
    : AppFolder(std::move(appFolder)), Worker([this] { Run(); }) {}

TSearchCacheWriter::~TSearchCacheWriter() {
    {
        // Set under Lock so that the worker cannot miss it between testing the condition and going
        // to sleep.
        std::lock_guard lock(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    Worker.join();
}

void TSearchCacheWriter::Save(PKeptResults results) {
    {
        std::lock_guard lock(Lock);
        Waiting = std::move(results);
    }
    Wake.notify_all();
}

void TSearchCacheWriter::Run() {
    for (;;) {
        PKeptResults next;
        {
            std::unique_lock lock(Lock);
            Wake.wait(lock, [this] { return Stopping || Waiting; });
            if (!Waiting) return;  // stopping with nothing left to write
            next = std::move(Waiting);
        }
        // An exception leaving the thread function would end the whole program.
        try {
            if (!SaveSearchCache(AppFolder, next->Text, next->Stations))
                PLAYER_LOG("directory", "search: could not keep the results in %s", SearchCachePath(AppFolder).c_str());
        } catch (const std::exception& e) {
            PLAYER_LOG("directory", "search: could not keep the results: %s", e.what());
        }
    }
}
