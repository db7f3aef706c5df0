// The directory client's worker: server discovery, requests through libcurl
// with time-outs and a size cap, cancellation and the click count.
#include "uradiobrowser.h"
#include "uhttpget.h"
#include "ulog.h"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// The directory asks clients to find its servers through this name: every
// address it resolves to is one server, named by its own host name for TLS.
std::vector<std::string> DiscoverServers() {
    // Naming one socket type keeps getaddrinfo from listing each address once per type, and
    // AF_UNSPEC takes IPv4 and IPv6 alike. A failed lookup gives an empty list, so the request
    // loops have nothing to try.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo("all.api.radio-browser.info", "443", &hints, &found);
    if (rc != 0) {
        PLAYER_LOG("directory", "discovery failed: %s", gai_strerror(rc));
        return {};
    }
    std::vector<std::string> servers;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char host[NI_MAXHOST];
        // NI_NAMEREQD makes an address without a host name fail here and be skipped; otherwise its
        // bare number would come back, which is not the name TLS has to check the certificate
        // against.
        if (getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) continue;
        const std::string base = std::string("https://") + host;
        // A server with both an IPv4 and an IPv6 address can yield the same host name twice; it is
        // kept once so that a dead server does not use up the deadline twice.
        if (std::find(servers.begin(), servers.end(), base) == servers.end()) servers.push_back(base);
    }
    freeaddrinfo(found);
    // Spread the load over the servers, as the directory asks.
    std::shuffle(servers.begin(), servers.end(), std::mt19937(std::random_device{}()));
    return servers;
}

// Goes negative once the deadline has passed and rounds toward zero, so 0.7 ms left counts as 0;
// callers therefore stop at <= 0 and never pass such a value on as a time limit.
long MsUntil(Clock::time_point deadline) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

const char* const Unreachable = "Verzeichnis nicht erreichbar";

// A base of slashes alone becomes empty, which ServersToTry reads as "no fixed server" and answers
// with discovery.
std::string WithoutTrailingSlashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

struct TUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct TCurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};

// A missing part and a failed call both give an empty string. The text belongs to libcurl and
// needs curl_free, so it is copied into the returned string before the owner releases it.
std::string UrlPart(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    const std::unique_ptr<char, TCurlTextFree> text(raw);
    return text.get();
}

}  // namespace

std::string DirectoryRequestUrl(const std::string& base, std::string_view request) {
    const std::unique_ptr<CURLU, TUrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK) return {};
    const size_t queryStart = request.find('?');
    std::string path = UrlPart(url.get(), CURLUPART_PATH);
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += request.substr(0, queryStart);
    if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return {};
    if (queryStart != std::string_view::npos) {
        // The base's own query (an access key of a private mirror) stays; the request's follows it.
        const std::string query(request.substr(queryStart + 1));
        if (curl_url_set(url.get(), CURLUPART_QUERY, query.c_str(), CURLU_APPENDQUERY) != CURLUE_OK) return {};
    }
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return UrlPart(url.get(), CURLUPART_URL);
}

std::vector<std::string> ResolveDirectoryServers() { return DiscoverServers(); }

TRadioBrowser::TRadioBrowser(std::string server, TOnResult onResult, TDirectoryTimeouts timeouts,
                             TDirectoryResolver resolver)
    : FixedServer(WithoutTrailingSlashes(std::move(server))), OnResult(std::move(onResult)), Timeouts(timeouts),
      Resolver(std::move(resolver)) {
    // Must come before the thread starts, as the worker may send a request at once.
    EnsureCurlReady();
    Worker = std::thread([this] { Run(); });
}

// Stopping is set under the lock so that the worker cannot miss the wake-up between testing its
// condition and going to sleep. Waiting jobs are dropped without a callback, and a running request
// sees the flag through its cancel check. Because of the join, the client must not be destroyed
// from one of its own callbacks.
TRadioBrowser::~TRadioBrowser() {
    {
        std::lock_guard lock(Lock);
        Stopping = true;
        Jobs.clear();
    }
    Wake.notify_all();
    Worker.join();
}

// Ids start at 1, which leaves 0 for clicks and votes. Searches still waiting are erased and never
// report back; one already running finds that LatestSearch has moved on and reports Cancelled.
// Waiting clicks and votes stay queued.
uint64_t TRadioBrowser::Search(const TSearchQuery& query) {
    uint64_t id;
    {
        std::lock_guard lock(Lock);
        id = ++NextId;
        LatestSearch = id;
        std::erase_if(Jobs, [](const TJob& j) { return j.Kind == TJobKind::Search; });
        Jobs.push_back({TJobKind::Search, id, query, {}, {}});
    }
    Wake.notify_all();
    return id;
}

void TRadioBrowser::CountClick(const std::string& uuid) {
    if (uuid.empty()) return;
    {
        std::lock_guard lock(Lock);
        Jobs.push_back({TJobKind::Click, 0, {}, uuid, {}});
    }
    Wake.notify_all();
}

void TRadioBrowser::Vote(const std::string& uuid, TOnVote done) {
    if (uuid.empty()) return;
    {
        std::lock_guard lock(Lock);
        Jobs.push_back({TJobKind::Vote, 0, {}, uuid, std::move(done)});
    }
    Wake.notify_all();
}

std::string TRadioBrowser::LastGoodServer() const {
    std::lock_guard lock(Lock);
    return GoodServer;
}

int TRadioBrowser::ConfirmedClicks() const { return Clicks; }

THttpLimits TRadioBrowser::Limits() const {
    return {Timeouts.ConnectMs, Timeouts.LowSpeedSeconds, MaxDirectoryResponseBytes, 5};
}

// Reads only atomics, so a running request can ask without taking the lock. Id 0 stands for a job
// that no newer search may cancel.
bool TRadioBrowser::Cancelled(uint64_t id) const { return Stopping || (id != 0 && id != LatestSearch); }

void TRadioBrowser::Run() {
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(Lock);
            Wake.wait(lock, [this] { return Stopping || !Jobs.empty(); });
            if (Stopping) return;
            // The job is moved out and the lock released before it runs, so Search, CountClick and
            // Vote do not wait for the network. An exception is caught below because one leaving
            // the thread function would end the program.
            job = std::move(Jobs.front());
            Jobs.pop_front();
        }
        try {
            switch (job.Kind) {
                case TJobKind::Search: RunSearch(job); break;
                case TJobKind::Click: RunClick(job); break;
                case TJobKind::Vote: RunVote(job); break;
            }
        } catch (const std::exception& e) {
            PLAYER_LOG("directory", "request failed: %s", e.what());
        }
    }
}

std::vector<std::string> TRadioBrowser::ServersToTry() {
    // The servers are looked up before the lock is taken, since a slow name lookup would otherwise
    // block callers of Search. With servers A, B, C and C as the last good one, the rotation gives
    // C, A, B.
    std::vector<std::string> servers = FixedServer.empty() ? (Resolver ? Resolver() : ResolveDirectoryServers())
                                                         : std::vector{FixedServer};
    // The server that answered last goes first; the others stay as a fallback.
    std::lock_guard lock(Lock);
    const auto good = std::find(servers.begin(), servers.end(), GoodServer);
    if (good != servers.end()) std::rotate(servers.begin(), good, good + 1);
    return servers;
}

void TRadioBrowser::RunSearch(const TJob& job) {
    TSearchResult result;
    result.Id = job.Id;
    result.Query = job.Query;
    // The clock starts before the servers are looked up, so that time counts too. If 6000 of the
    // 20000 ms have gone when the first server proves unreachable, the next one gets at most
    // 14000.
    const auto deadline = Clock::now() + std::chrono::milliseconds(Timeouts.TotalMs);
    const std::vector<std::string> servers = ServersToTry();
    result.Error = Unreachable;
    for (const std::string& server : servers) {
        const long remaining = MsUntil(deadline);
        if (remaining <= 0 || Cancelled(job.Id)) break;
        TGetAnswer answer = HttpGet(DirectoryRequestUrl(server, SearchPath(job.Query)), Limits(), remaining,
                                    [this, id = job.Id] { return Cancelled(id); }, "directory");
        if (answer.Outcome == TGetOutcome::Cancelled) break;
        // Only an unreachable server passes the search on to the next. Any other answer, even an
        // HTTP error or one that is too big, marks the server as good and ends the loop.
        if (answer.Outcome == TGetOutcome::Unreachable) continue;
        {
            std::lock_guard lock(Lock);
            GoodServer = server;
        }
        result.Server = server;
        if (answer.Outcome == TGetOutcome::TooBig) {
            result.Error = "Antwort des Verzeichnisses ist zu groß";
        } else if (answer.Status != 200) {
            PLAYER_LOG("directory", "%s answered HTTP %ld", server.c_str(), answer.Status);
            result.Error = "Verzeichnis lehnt die Suche ab (HTTP " + std::to_string(answer.Status) + ")";
        } else if (ParseDirectoryStations(answer.Body, result.Stations, result.Error)) {
            result.Outcome = TSearchOutcome::Results;
        }
        break;
    }
    // Asked again after the loop because a newer search may have arrived while the answer was
    // being parsed; its stations must not be shown then.
    if (Cancelled(job.Id)) {
        result.Outcome = TSearchOutcome::Cancelled;
        result.Stations.clear();
    }
    if (result.Outcome == TSearchOutcome::Results) result.Error.clear();
    if (OnResult) OnResult(std::move(result));
}

// Stops at the first server that was not unreachable, so a click it may have counted is not sent
// to a second one. Clicks grows only on HTTP 200; other failures are dropped silently.
void TRadioBrowser::RunClick(const TJob& job) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(Timeouts.TotalMs);
    const std::vector<std::string> servers = ServersToTry();
    for (const std::string& server : servers) {
        const long remaining = MsUntil(deadline);
        if (remaining <= 0 || Stopping) return;
        TGetAnswer answer = HttpGet(DirectoryRequestUrl(server, "/json/url/" + job.Uuid), Limits(), remaining,
                                    [this] { return bool(Stopping); }, "directory");
        if (answer.Outcome == TGetOutcome::Unreachable) continue;
        if (answer.Outcome == TGetOutcome::Ok && answer.Status == 200) ++Clicks;
        return;
    }
}

void TRadioBrowser::RunVote(const TJob& job) {
    TVoteResult result;
    result.Uuid = job.Uuid;
    result.Message = Unreachable;
    const auto deadline = Clock::now() + std::chrono::milliseconds(Timeouts.TotalMs);
    for (const std::string& server : ServersToTry()) {
        const long remaining = MsUntil(deadline);
        if (remaining <= 0 || Stopping) break;
        TGetAnswer answer = HttpGet(DirectoryRequestUrl(server, "/json/vote/" + job.Uuid), Limits(), remaining,
                                    [this] { return bool(Stopping); }, "directory");
        if (answer.Outcome == TGetOutcome::Unreachable) continue;
        // A vote is cancelled only by the destructor, so its callback is skipped here just as it
        // is at the end when Stopping is set.
        if (answer.Outcome == TGetOutcome::Cancelled) return;
        bool counted = false;
        // A readable answer gives Counted or Refused with the directory's message. Anything else
        // keeps the default Failed, and the message set below replaces the preset one.
        if (answer.Outcome == TGetOutcome::Ok && answer.Status == 200 &&
            ParseVoteAnswer(answer.Body, counted, result.Message)) {
            result.Outcome = counted ? TVoteOutcome::Counted : TVoteOutcome::Refused;
        } else {
            PLAYER_LOG("directory", "%s: no usable vote answer (HTTP %ld)", server.c_str(), answer.Status);
            result.Message = "Verzeichnis nimmt die Empfehlung nicht an";
        }
        break;
    }
    if (job.OnVote && !Stopping) job.OnVote(std::move(result));
}
