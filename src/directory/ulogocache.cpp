// Logo files by address hash, bounded by size, oldest out; see ulogocache.h.
#include "ulogocache.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ucore_files.h"
#include "ulog.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Extension = ".png";

// Names that start with a dot are neither counted nor removed by Trim.
bool IsLogoFile(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_regular_file(error) && entry.path().extension() == Extension &&
           entry.path().filename().string()[0] != '.';
}

}  // namespace

TLogoCache::TLogoCache(std::string folder, int64_t limitBytes) : FFolder(std::move(folder)), Limit(limitBytes) {}

std::string TLogoCache::PathFor(const std::string& key) const {
    gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), gssize(key.size()));
    // The first 40 of the 64 hex digits make a valid file name of fixed length, whatever
    // characters the address holds. The folder is put in front as it is, so it must end in "/".
    const std::string name = std::string(hash, 40) + Extension;
    g_free(hash);
    return FFolder + name;
}

std::string TLogoCache::Find(const std::string& key) const {
    if (FFolder.empty()) return {};
    const std::string path = PathFor(key);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return {};
    // This sets the modification time, the same one Trim reads and sorts by.
    utime(path.c_str(), nullptr);  // the time of use decides what goes first
    return path;
}

std::string TLogoCache::Store(const std::string& key, const std::string& png) const {
    // An empty folder name turns the cache off. An image larger than the whole limit is refused,
    // as Trim could not make room for it.
    if (FFolder.empty() || png.empty() || int64_t(png.size()) > Limit) return {};
    if (g_mkdir_with_parents(FFolder.c_str(), 0700) != 0) {
        PLAYER_LOG("logos", "cache folder %s cannot be made", FFolder.c_str());
        return {};
    }
    const std::string path = PathFor(key);
    if (!WriteFileAtomic(path, png)) {
        PLAYER_LOG("logos", "cannot write %s", path.c_str());
        return {};
    }
    Trim();
    return path;
}

// Adds up the folder anew on each call, since no total is kept in memory. With a limit of 20 MB
// and 21 MB found, oldest files of 0.6 and 0.7 MB both go, and it stops at 19.7.
void TLogoCache::Trim() const {
    struct TEntry {
        fs::path Path;
        fs::file_time_type Used;
        int64_t Bytes;
    };
    std::vector<TEntry> entries;
    int64_t total = 0;
    std::error_code error;
    // Stepped with an error code: a folder changing underneath must not throw.
    for (fs::directory_iterator it(FFolder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        if (!IsLogoFile(entry)) continue;
        const int64_t bytes = int64_t(entry.file_size(error));
        // A file that vanished since it was listed has no usable size and must stay out of the
        // total. The loop still goes on, because the increment resets the error.
        if (error) continue;
        entries.push_back({entry.path(), entry.last_write_time(error), bytes});
        total += bytes;
    }
    if (total <= Limit) return;
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Used < b.Used; });
    for (const TEntry& e : entries) {
        if (total <= Limit) break;
        // Only bytes this call freed itself are subtracted; a file that another thread removed
        // first leaves the total as it was.
        if (fs::remove(e.Path, error)) total -= e.Bytes;
    }
}
