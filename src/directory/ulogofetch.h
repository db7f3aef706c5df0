// Station logos from the network: a few worker threads fetch the image at a
// station's logo address (or, for a web page, the icon it names, else its
// site's /favicon.ico) within tight limits, hand the bytes to a decoder
// that refuses what is too large, and keep the result in the logo cache.
//
// Thread: Request and the destructor on the owner's thread (the GUI); the
// result callback runs on a worker thread (a dropped request's inside
// Request), never with the fetcher's lock held. One fetch per station runs at a time; a newer request for a station
// replaces its waiting one and cancels its running one, whose result then
// carries an older token for the owner to drop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ulogocache.h"

struct TLogoLimits {
    size_t MaxBytes = 256 * 1024;  // of one answer
    long TimeLimitMs = 5000;       // of one logo, its page and icon included
    long MaxRedirects = 3;
    int MaxPixels = 512;           // width and height of the image as sent
};

// Turns fetched bytes into the PNG to keep; none when they are no image it
// takes (unknown format, larger than maxPixels, broken). Runs on a worker.
using TLogoDecoder = std::function<std::optional<std::string>(const std::string& bytes, int maxPixels)>;

struct TLogoResult {
    std::string Key;       // the station, as requested
    uint64_t Token = 0;    // the request's token
    std::string File;      // the cached PNG; empty: no logo
    bool Dropped = false;  // never fetched: too many newer requests came (ask again when needed)
};
using TOnLogo = std::function<void(TLogoResult)>;

// The best icon a page names in its first bytes (<link rel="…icon…" href>),
// made absolute against `pageUrl`; empty when it names none.
std::string FindPageIcon(std::string_view html, const std::string& pageUrl);
// True when `bytes` start like an HTML page rather than an image.
bool LooksLikePage(std::string_view bytes, const std::string& contentType);

class TLogoFetcher {
public:
    static constexpr int Workers = 3;
    // Requests beyond this many waiting drop the oldest (the rows scrolled past).
    static constexpr size_t MaxWaiting = 64;

    TLogoFetcher(TLogoCache cache, TLogoDecoder decode, TOnLogo onLogo, TLogoLimits limits = {});
    // Cancels the running fetches and waits for the workers (about a second at most).
    ~TLogoFetcher();
    TLogoFetcher(const TLogoFetcher&) = delete;
    TLogoFetcher& operator=(const TLogoFetcher&) = delete;

    // Asks for the logo of station `key` from `source` (an image or a page
    // address); returns the token its result will carry. Newest first.
    uint64_t Request(const std::string& key, const std::string& source);
    const TLogoCache& Cache() const { return FCache; }

private:
    struct TJob {
        std::string Key, Source;
        uint64_t Token = 0;
    };
    void Run();
    bool NextJob(TJob& job);
    void Fetch(const TJob& job);
    std::optional<std::string> FetchImage(const TJob& job);
    bool Superseded(const TJob& job) const;

    const TLogoCache FCache;
    const TLogoDecoder Decode;
    const TOnLogo OnLogo;
    const TLogoLimits Limits;
    mutable std::mutex Lock;  // guards everything below
    std::condition_variable Wake;
    std::deque<TJob> Waiting;                 // newest at the front
    std::map<std::string, uint64_t> Latest;   // per station: the newest token asked for
    std::map<std::string, uint64_t> Running;  // per station: the token being fetched
    uint64_t NextToken = 0;
    bool Stopping = false;
    std::vector<std::thread> Threads;  // last: started when everything else exists
};
