// Client of the public Radio Browser station directory: the search query,
// reading its JSON answers and a worker thread that asks the directory's
// servers. Nothing here touches GTK; results are handed to a callback on the
// worker thread, which the window passes on to its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "uhttpget.h"

// The version the player names itself with to outside servers.
extern const char* const PlayerVersion;

// One station as the directory lists it, cleaned and bounded.
struct TDirectoryStation {
    std::string Uuid, Name, Url, UrlResolved, Homepage, Favicon, Tags, CountryCode, Language, Codec;
    int32_t Bitrate = 0;  // kbit/s, 0 = unknown
    bool Hls = false, LastCheckOk = true;
    int64_t Votes = 0, ClickCount = 0;

    // The address to play and keep: the one the directory resolved, else the listed one.
    const std::string& PlayUrl() const { return UrlResolved.empty() ? Url : UrlResolved; }
};
using TDirectoryStations = std::vector<TDirectoryStation>;

struct TSearchQuery {
    std::string Name, Tag, CountryCode, Language, Codec;
    std::string UnknownCountry;   // a "land:" the player has no code for; not searched
    std::string Order = "votes";  // or "clickcount"
    bool Reverse = true;          // most votes first
    int32_t Offset = 0;
    int32_t Limit = 100;
    bool operator==(const TSearchQuery&) const = default;
};

// Field text to query: words are the name; "genre:jazz" (or "tag:"),
// "land:de" or "land:Deutschland" (or "country:"), "sprache:german" (or "language:") and
// "codec:aac" pick the other fields. Unknown prefixes stay part of the name.
TSearchQuery ParseSearchText(const std::string& text);
// Path and query string of a search page, every value escaped.
std::string SearchPath(const TSearchQuery& query);
// The address of `request` ("/json/…?…") on the server `base`: the request's path
// after the base's path, its query after the base's query; empty for an unusable base.
std::string DirectoryRequestUrl(const std::string& base, std::string_view request);

// Limits for text from the directory.
constexpr size_t MaxDirectoryTextBytes = 200;
constexpr size_t MaxDirectoryUrlBytes = 2048;
constexpr size_t MaxDirectoryResponseBytes = 8 * 1024 * 1024;

// A name or tag list as stations show it: valid UTF-8, control characters
// as blanks, blanks collapsed, at most MaxDirectoryTextBytes.
std::string CleanDirectoryText(std::string_view text);

// Reads a /json/stations/search answer. Entries without a usable address are
// left out. False with a German message for anything but an array of objects
// with the documented types.
bool ParseDirectoryStations(std::string_view json, TDirectoryStations& stations, std::string& error);
// The same shape back, for the offline copy of the last results.
std::string DirectoryStationsToJson(const TDirectoryStations& stations);

// Reads a /json/vote/<uuid> answer, {"ok": true, "message": "…"}: whether
// the vote was counted and the directory's message, cleaned and bounded.
// False for anything else.
bool ParseVoteAnswer(std::string_view json, bool& counted, std::string& message);

// Base addresses ("https://host") of the directory's servers, in the order to
// try them. ResolveDirectoryServers resolves all.api.radio-browser.info and
// names each address by its host name; tests give a client loopback servers
// in its place.
using TDirectoryResolver = std::function<std::vector<std::string>()>;
std::vector<std::string> ResolveDirectoryServers();

enum class TSearchOutcome { Results, Failed, Cancelled };

struct TSearchResult {
    uint64_t Id = 0;  // as returned by Search
    TSearchQuery Query;
    TSearchOutcome Outcome = TSearchOutcome::Failed;
    TDirectoryStations Stations;
    std::string Error;   // German, for the user
    std::string Server;  // base address that answered
};

enum class TVoteOutcome { Counted, Refused, Failed };

struct TVoteResult {
    std::string Uuid;
    TVoteOutcome Outcome = TVoteOutcome::Failed;
    std::string Message;  // the directory's own words; Failed: why, in German
};

struct TDirectoryTimeouts {
    long ConnectMs = 6000;
    long LowSpeedSeconds = 8;  // below one byte a second for this long: stalled
    long TotalMs = 20000;      // one deadline for a whole search, every server included
};

// The directory client. One worker thread does every request in turn; a new
// search cancels the one running and any waiting. Callbacks run on the worker
// thread, never with the client's lock held.
class TRadioBrowser {
public:
    using TOnResult = std::function<void(TSearchResult)>;
    // `server`: a fixed base address ("https://mirror.example"), empty = discovery.
    // `resolver` finds the servers when `server` is empty; empty: ResolveDirectoryServers.
    TRadioBrowser(std::string server, TOnResult onResult, TDirectoryTimeouts timeouts = {},
                  TDirectoryResolver resolver = {});
    ~TRadioBrowser();  // cancels what runs and waits for the worker (about a second at most)
    TRadioBrowser(const TRadioBrowser&) = delete;
    TRadioBrowser& operator=(const TRadioBrowser&) = delete;

    // Starts a search; returns its id, which its result carries.
    uint64_t Search(const TSearchQuery& query);
    // Tells the directory a station of it was started (/json/url/<uuid>).
    void CountClick(const std::string& uuid);
    // Recommends a station (/json/vote/<uuid>); `done` gets the answer on the
    // worker thread.
    using TOnVote = std::function<void(TVoteResult)>;
    void Vote(const std::string& uuid, TOnVote done);
    // The base address that answered last, empty before.
    std::string LastGoodServer() const;
    // Clicks the directory has confirmed so far.
    int ConfirmedClicks() const;

private:
    enum class TJobKind { Search, Click, Vote };
    struct TJob {
        TJobKind Kind = TJobKind::Search;
        uint64_t Id = 0;
        TSearchQuery Query;
        std::string Uuid;
        TOnVote OnVote;
    };
    void Run();
    void RunSearch(const TJob& job);
    void RunClick(const TJob& job);
    void RunVote(const TJob& job);
    std::vector<std::string> ServersToTry();
    bool Cancelled(uint64_t id) const;
    THttpLimits Limits() const;

    const std::string FixedServer;
    const TOnResult OnResult;
    const TDirectoryTimeouts Timeouts;
    const TDirectoryResolver Resolver;
    mutable std::mutex Lock;  // guards everything below but the atomics
    std::condition_variable Wake;
    std::deque<TJob> Jobs;
    std::string GoodServer;
    std::atomic<uint64_t> LatestSearch{0};
    std::atomic<bool> Stopping{false};
    std::atomic<int> Clicks{0};
    uint64_t NextId = 0;
    std::thread Worker;  // last: started when everything else exists
};
