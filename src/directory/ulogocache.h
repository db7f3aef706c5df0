// The cache of station logos: one PNG per logo address in a folder of the
// user's cache, named by a hash of the address, written atomically and kept
// below a size limit by removing the files used longest ago.
// Thread: any. The folder is the only state; every method may run on any
// thread at the same time (a file removed under a reader reads as missing).
#pragma once

#include <cstdint>
#include <string>

constexpr int64_t LogoCacheLimitBytes = 20 * 1024 * 1024;

class TLogoCache {
public:
    // `folder`: where the logos go (trailing "/"), created when first written.
    explicit TLogoCache(std::string folder, int64_t limitBytes = LogoCacheLimitBytes);

    // The file `key` (a logo's address) is kept in, whether it exists or not.
    std::string PathFor(const std::string& key) const;
    // The cached file of `key`, marked as just used; empty when there is none.
    std::string Find(const std::string& key) const;
    // Keeps `png` for `key` and trims the cache; the file's path, empty on failure.
    std::string Store(const std::string& key, const std::string& png) const;
    const std::string& Folder() const { return FFolder; }

private:
    void Trim() const;

    std::string FFolder;
    int64_t Limit;
};
