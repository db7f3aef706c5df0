// Fetching station logos on workers within limits; see ulogofetch.h.
#include "ulogofetch.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "ascii_text.h"
#include "uhttpget.h"
#include "ulog.h"

namespace {

using Clock = std::chrono::steady_clock;

// A page names its icons in its head: only that much of it is read.
constexpr size_t PageHeadBytes = 64 * 1024;

// Zero or negative once the deadline has been reached. The steady clock keeps changes of the
// system time out of the reckoning.
long MsUntil(Clock::time_point deadline) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The attributes of one tag's text (after its name, before its ">"), names lowered.
std::vector<std::pair<std::string, std::string>> TagAttributes(std::string_view tag) {
    // One index moves through name, "=" and value in turn: rel="icon" href=/a.png gives rel with
    // icon and href with /a.png. An attribute without "=" gets an empty value, and a bare value
    // ends only at a space, so its slashes survive.
    std::vector<std::pair<std::string, std::string>> attributes;
    size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (IsSpace(tag[i]) || tag[i] == '/')) ++i;
        const size_t nameStart = i;
        while (i < tag.size() && !IsSpace(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
        std::string name = ascii::Lower(std::string(tag.substr(nameStart, i - nameStart)));
        while (i < tag.size() && IsSpace(tag[i])) ++i;
        std::string value;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && IsSpace(tag[i])) ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i++];
                // Without a closing quote the value runs to the end of the tag; i then lies one
                // past the size, which the loop conditions bear because they test with "<".
                const size_t end = std::min(tag.find(quote, i), tag.size());
                value = tag.substr(i, end - i);
                i = end + 1;
            } else {
                const size_t start = i;
                while (i < tag.size() && !IsSpace(tag[i])) ++i;
                value = tag.substr(start, i - start);
            }
        }
        if (!name.empty()) attributes.emplace_back(std::move(name), std::move(value));
        else if (i == nameStart) ++i;  // a stray character: never stand still
    }
    return attributes;
}

// How well a <link>'s rel names the station's picture: a touch icon is the
// largest, any other icon will do; 0: no icon.
int IconRank(const std::string& rel) {
    // The touch icon is found anywhere in the text, so "apple-touch-icon-precomposed" also ranks
    // 2. Plain "icon" must be a word of its own: "shortcut icon" gives 1, "mask-icon" gives 0.
    const std::string lower = ascii::Lower(rel);
    if (lower.find("apple-touch-icon") != std::string::npos) return 2;
    size_t pos = 0;
    while ((pos = lower.find("icon", pos)) != std::string::npos) {
        const bool wordStart = pos == 0 || IsSpace(lower[pos - 1]);
        const bool wordEnd = pos + 4 == lower.size() || IsSpace(lower[pos + 4]);
        if (wordStart && wordEnd) return 1;
        pos += 4;
    }
    return 0;
}

}  // namespace

std::string FindPageIcon(std::string_view html, const std::string& pageUrl) {
    html = html.substr(0, PageHeadBytes);
    // Tags are searched in the lowered copy, but values are cut from html at the same offsets,
    // because addresses may depend on case. Lowering must therefore keep the length.
    const std::string lower = ascii::Lower(std::string(html));
    std::string best;
    int bestRank = 0;
    // The next tag is looked for after this one's end: each byte is read once.
    for (size_t at = lower.find("<link"), end = 0; at != std::string::npos; at = lower.find("<link", end)) {
        end = lower.find('>', at);
        if (end == std::string::npos) break;
        std::string rel, href;
        for (auto& [name, value] : TagAttributes(html.substr(at + 5, end - at - 5))) {
            if (name == "rel") rel = value;
            if (name == "href") href = value;
        }
        const int rank = IconRank(rel);
        // Only a better rank replaces the choice, so the first of equals stays, and a touch icon
        // beats a plain icon in either order. An address that cannot be resolved leaves the rank
        // alone, so a later link can still win.
        if (rank <= bestRank || href.empty()) continue;
        const std::string address = ResolveWebAddress(pageUrl, href);
        if (address.empty()) continue;
        best = address;
        bestRank = rank;
    }
    return best;
}

// The bytes are looked at as well, because a server may send a page under another type or under
// none.
bool LooksLikePage(std::string_view bytes, const std::string& contentType) {
    if (ascii::Lower(contentType).find("html") != std::string::npos) return true;
    const std::string head = ascii::Lower(std::string(bytes.substr(0, 1024)));
    return head.find("<html") != std::string::npos || head.find("<!doctype html") != std::string::npos;
}

TLogoFetcher::TLogoFetcher(TLogoCache cache, TLogoDecoder decode, TOnLogo onLogo, TLogoLimits limits)
    : FCache(std::move(cache)), Decode(std::move(decode)), OnLogo(std::move(onLogo)), Limits(limits) {
    // Must come before the threads start, as HttpGet does not prepare curl itself.
    EnsureCurlReady();
    for (int i = 0; i < Workers; ++i) Threads.emplace_back([this] { Run(); });
}

// Stopping is set under the lock so that a worker about to wait cannot miss it. Fetches under way
// see it through Superseded and abort; join waits for them. A worker may still be inside OnLogo
// until then, so whatever the callback uses must outlive this destructor.
TLogoFetcher::~TLogoFetcher() {
    {
        std::lock_guard lock(Lock);
        Stopping = true;
        Waiting.clear();
    }
    Wake.notify_all();
    for (std::thread& t : Threads) t.join();
}

// The newest request goes to the front and replaces a waiting one for the same key, which gets no
// answer. A fetch already running for that key is cancelled by the new token in Latest.
uint64_t TLogoFetcher::Request(const std::string& key, const std::string& source) {
    uint64_t token;
    std::vector<TJob> dropped;
    {
        std::lock_guard lock(Lock);
        token = ++NextToken;
        Latest[key] = token;
        std::erase_if(Waiting, [&](const TJob& j) { return j.Key == key; });
        Waiting.push_front({key, source, token});
        // The oldest requests fall off the back; they are answered below without a file, so their
        // askers do not wait in vain.
        while (Waiting.size() > MaxWaiting) {
            dropped.push_back(std::move(Waiting.back()));
            Waiting.pop_back();
            Latest.erase(dropped.back().Key);
        }
    }
    Wake.notify_one();
    // Called after the lock is released, so a callback may call Request again without a deadlock.
    // Here it runs on the caller's thread, in Fetch on a worker.
    for (TJob& job : dropped)
        if (OnLogo) OnLogo({std::move(job.Key), job.Token, {}, true});
    return token;
}

// Asked by curl's progress callback during a transfer; it takes the lock, so the caller must not
// hold it. If token 7 is being fetched and a new request stores 8, the fetch of 7 stops. A missing
// entry counts as superseded too.
bool TLogoFetcher::Superseded(const TJob& job) const {
    std::lock_guard lock(Lock);
    if (Stopping) return true;
    const auto latest = Latest.find(job.Key);
    return latest == Latest.end() || latest->second != job.Token;
}

// The newest waiting job of a station that is not being fetched already.
bool TLogoFetcher::NextJob(TJob& job) {
    std::unique_lock lock(Lock);
    for (;;) {
        if (Stopping) return false;
        // Waiting is ordered newest first, so the first match is the newest. Skipping keys in
        // Running means that no station is fetched by two workers at once.
        const auto free = std::find_if(Waiting.begin(), Waiting.end(),
                                       [this](const TJob& j) { return Running.count(j.Key) == 0; });
        if (free != Waiting.end()) {
            job = std::move(*free);
            Waiting.erase(free);
            Running[job.Key] = job.Token;
            return true;
        }
        // After any wake-up the search starts over, since another worker may have taken the job.
        Wake.wait(lock);
    }
}

void TLogoFetcher::Run() {
    TJob job;
    while (NextJob(job)) {
        // An exception leaving a thread would end the program, and the key would stay in Running,
        // blocking further requests for that station.
        try {
            Fetch(job);
        } catch (const std::exception& e) {
            PLAYER_LOG("logos", "%s: %s", job.Source.c_str(), e.what());
        }
        {
            std::lock_guard lock(Lock);
            // The entry in Latest goes only if it still holds this job's token; erasing a newer
            // one would make the waiting request look superseded.
            Running.erase(job.Key);
            // Done with: a station asked for once is not remembered for the whole session.
            if (const auto latest = Latest.find(job.Key); latest != Latest.end() && latest->second == job.Token)
                Latest.erase(latest);
        }
        Wake.notify_all();  // a waiting request of the same station may go now
    }
}

// The cache is keyed by the logo's address, not by the station, so stations with the same address
// share a file. A failed fetch also reaches OnLogo, with an empty path.
void TLogoFetcher::Fetch(const TJob& job) {
    std::string file = FCache.Find(job.Source);
    if (file.empty()) {
        if (const std::optional<std::string> png = FetchImage(job)) file = FCache.Store(job.Source, *png);
    }
    {
        std::lock_guard lock(Lock);
        if (Stopping) return;
    }
    if (OnLogo) OnLogo({job.Key, job.Token, file});
}

std::optional<std::string> TLogoFetcher::FetchImage(const TJob& job) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(Limits.TimeLimitMs);
    // curl takes 0 seconds as no stall test, so short limits are raised to one: 800 ms would
    // divide to 0 and becomes 1, while 6500 gives 6.
    const THttpLimits limits{Limits.TimeLimitMs, std::max(1L, Limits.TimeLimitMs / 1000), Limits.MaxBytes,
                             Limits.MaxRedirects};
    const auto cancelled = [this, &job] { return Superseded(job); };
    TGetAnswer answer = HttpGet(job.Source, limits, MsUntil(deadline), cancelled, "logos");
    // HttpGet also reports Ok for a 404, so the status needs its own test.
    if (answer.Outcome != TGetOutcome::Ok || answer.Status != 200) return std::nullopt;
    if (LooksLikePage(answer.Body, answer.ContentType)) {
        // A home page: the icon it names, else the site's usual one.
        const std::string page = answer.EffectiveUrl.empty() ? job.Source : answer.EffectiveUrl;
        std::string icon = FindPageIcon(answer.Body, page);
        if (icon.empty()) icon = ResolveWebAddress(page, "/favicon.ico");
        // Both requests share one deadline: if the page took 7000 of 10000 ms, the icon gets 3000.
        // Nothing left must end here, because 0 would lift curl's limit.
        const long remaining = MsUntil(deadline);
        if (icon.empty() || remaining <= 0) return std::nullopt;
        answer = HttpGet(icon, limits, remaining, cancelled, "logos");
        if (answer.Outcome != TGetOutcome::Ok || answer.Status != 200) return std::nullopt;
        // Only one step is followed: a site that answers a request for a missing icon with a page
        // yields no logo.
        if (LooksLikePage(answer.Body, answer.ContentType)) return std::nullopt;
    }
    // What gets cached is the decoder's output, not the bytes the server sent.
    std::optional<std::string> png = Decode ? Decode(answer.Body, Limits.MaxPixels) : std::nullopt;
    if (!png) PLAYER_LOG("logos", "%s: no usable image", job.Source.c_str());
    return png;
}
