// One bounded HTTP(S) GET through libcurl, for the station directory and the
// station logos: only http and https (redirects included, their number
// bounded), a size cap, time limits and a cancel test asked while it runs.
// Thread: any; each call has its own handle.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

enum class TGetOutcome { Ok, Unreachable, TooBig, Cancelled };

struct THttpLimits {
    long ConnectMs = 6000;
    long LowSpeedSeconds = 8;  // below one byte a second for this long: stalled
    size_t MaxBytes = 0;       // of the body as it arrives unpacked
    long MaxRedirects = 5;
};

struct TGetAnswer {
    TGetOutcome Outcome = TGetOutcome::Unreachable;  // Ok: an answer below 500, whatever its status
    long Status = 0;
    std::string Body;
    std::string EffectiveUrl;  // after the redirects
    std::string ContentType;   // as the server named it, empty: none
};

// Once per process, before the first transfer (any thread).
void EnsureCurlReady();
// `remainingMs`: the whole request's time limit; `module`: the log's name
// for what went wrong.
TGetAnswer HttpGet(const std::string& url, const THttpLimits& limits, long remainingMs,
                   std::function<bool()> cancelled, const char* module);
// `relative` (an attribute of a page) made absolute against `base`; empty
// when it is no http or https address then.
std::string ResolveWebAddress(const std::string& base, const std::string& relative);
