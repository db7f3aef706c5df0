// The last search results, kept in the program folder so that they can be
// shown while the directory cannot be reached.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "uradiobrowser.h"

struct TKeptResults {
    std::string Text;  // the search text they were found with
    TDirectoryStations Stations;
};
using PKeptResults = std::shared_ptr<const TKeptResults>;

// appFolder + "suche.txt": the search text on the first line, the stations as
// the directory's JSON after it. Replaced atomically.
std::string SearchCachePath(const std::string& appFolder);
bool SaveSearchCache(const std::string& appFolder, const std::string& searchText, const TDirectoryStations& stations);
// False when there is no readable copy; a damaged one reads as none.
bool LoadSearchCache(const std::string& appFolder, std::string& searchText, TDirectoryStations& stations);

// Writes the kept results on a thread of its own: ten thousand stations take
// longer to write than the window may stand still. Only the newest waiting
// copy is written; the destructor writes it before it returns.
class TSearchCacheWriter {
public:
    explicit TSearchCacheWriter(std::string appFolder);
    ~TSearchCacheWriter();
    TSearchCacheWriter(const TSearchCacheWriter&) = delete;
    TSearchCacheWriter& operator=(const TSearchCacheWriter&) = delete;
    void Save(PKeptResults results);

private:
    void Run();
    const std::string AppFolder;  // where suche.txt goes
    std::mutex Lock;  // guards Waiting and Stopping
    std::condition_variable Wake;
    PKeptResults Waiting;
    bool Stopping = false;
    std::thread Worker;  // last: started when everything else exists
};
