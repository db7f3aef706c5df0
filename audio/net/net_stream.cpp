/*
 * Turns an address into a running audio download, an HLS playlist or a failure. OpenAddress starts
 * a transfer, waits for its headers and classifies the body, then hands the transfer back or
 * passes it to FollowPlaylist, which calls OpenAddress again for the entries. One OpenState
 * travels through this recursion with the visited addresses, the attempt count and the last
 * failure. A null transfer can mean a failure or a found HLS playlist, so hls_found has to be
 * checked first. Once open, a NetStream mostly forwards to its transfer.
 */
#include "net/net_stream.h"

#include <algorithm>
#include <new>
#include <set>
#include <vector>

#include "ascii_text.h"
#include "base/log.h"
#include "net/http_transfer.h"
#include "net/playlist.h"

namespace kw {

using net::BodyKind;
using net::Clock;
using net::HttpTransfer;

// The strings are filled once while opening and not changed afterwards; one of the two tag blocks
// stays empty, depending on the kind of status line.
struct NetStream::Impl {
    std::unique_ptr<HttpTransfer> transfer;
    std::string http_tags;
    std::string icy_tags;
    std::string content_type;
};

namespace {

constexpr int kMaxPlaylistDepth = 3;      // playlist -> playlist -> playlist -> stream
// The first address and nested playlists count too: a playlist given as the address leaves 11
// tries for its entries.
constexpr int kMaxAttempts = 12;          // addresses tried per Open, mirrors included
constexpr size_t kSniffBytes = 4096;
constexpr size_t kMaxPlaylistBytes = 64 * 1024;
constexpr size_t kMaxHlsPlaylistBytes = 1024 * 1024;  // long live windows list many segments

// Passed by reference through the recursion, so its limits hold for the open as a whole and not
// for each playlist.
struct OpenState {
    const NetConfig& config;
    // Holds requested addresses and the ones redirects led to; this is what breaks cycles between
    // playlists.
    std::set<std::string> visited;
    int attempts = 0;
    HlsPlaylistFound* hls = nullptr;  // null: HLS is an error
    bool hls_found = false;
    std::string detail;  // why the last address tried failed
    std::string cause;   // what its server answered, when that tells why (KW_TAG_OPEN_FAILURE)
};

// Sets the error of an address that gave no stream, with what went wrong there.
std::nullptr_t Failed(OpenState& state, int& error, int code, std::string detail, std::string cause = {}) {
    error = code;
    state.detail = std::move(detail);
    // Overwritten even when empty, so the answer of an earlier address cannot be reported with a
    // later failure.
    state.cause = std::move(cause);
    // Converts to an empty unique_ptr, which lets callers record a failure and return in one
    // statement.
    return nullptr;
}


bool IsHttpUrl(const std::string& url) {
    return ascii::StartsWithNoCase(url, "http://") || ascii::StartsWithNoCase(url, "https://");
}

// `ms` from now, but never beyond the deadline of the whole open.
Clock::time_point Within(const NetConfig& config, long long ms) {
    // A zero or negative `ms` counts as 1. With ms = 8000 and 3 s left until the deadline, the
    // result is 3 s from now.
    return std::min(Clock::now() + std::chrono::milliseconds(std::max(ms, 1LL)), config.deadline);
}

// Keeps the whole HLS playlist for the caller. False when it cannot be read whole.
bool TakeHlsPlaylist(HttpTransfer& transfer, const net::HttpResponse& response, const std::string& url,
                     OpenState& state) {
    transfer.WaitForBytes(kMaxHlsPlaylistBytes, Within(state.config, state.config.timeout_ms));
    // A list still downloading, because it is too long or too slow, is refused: cut short, it
    // would pass for a complete one with fewer segments.
    if (!transfer.Ended() || transfer.Error() != KW_OK) return false;
    state.hls->body = transfer.Peek(kMaxHlsPlaylistBytes);
    state.hls->url = response.effective_url.empty() ? url : response.effective_url;
    state.hls->header_lines = response.lines;
    state.hls_found = true;
    return true;
}

// What the response body is, looking at its first bytes only when the headers leave doubt.
BodyKind ClassifyBody(HttpTransfer& transfer, const net::HttpResponse& response, const NetConfig& config) {
    BodyKind by_type = net::KindFromContentType(response.content_type);
    if (by_type == BodyKind::Unknown && response.icy) by_type = BodyKind::Audio;
    // With playlists switched off, a playlist's content type is treated as audio too; only a web
    // page is still told apart.
    if (!config.follow_playlists) return by_type == BodyKind::Html ? BodyKind::Html : BodyKind::Audio;
    BodyKind by_name = net::KindFromUrl(response.effective_url);
    // Saves the wait for body bytes when the headers say audio and the address does not suggest a
    // kind.
    if (by_type == BodyKind::Audio && by_name == BodyKind::Unknown) return BodyKind::Audio;
    transfer.WaitForBytes(kSniffBytes, Within(config, config.timeout_ms));
    // Peek leaves the bytes in the pipe, so FollowPlaylist or the stream's reader still gets the
    // body from its start.
    BodyKind sniffed = net::SniffBody(transfer.Peek(kSniffBytes));
    // The bytes outrank the content type, which outranks the address. Without any evidence the
    // body counts as audio, so Unknown is never returned.
    if (sniffed != BodyKind::Unknown) return sniffed;
    if (by_type != BodyKind::Unknown) return by_type;
    return by_name == BodyKind::Unknown ? BodyKind::Audio : by_name;
}

std::unique_ptr<HttpTransfer> OpenAddress(const std::string& url, int depth, OpenState& state, int& error);

// Reads the (small) playlist body and tries its entries in order.
std::unique_ptr<HttpTransfer> FollowPlaylist(HttpTransfer& transfer, BodyKind kind, const std::string& base,
                                             int depth, OpenState& state, int& error) {
    // The opened address has depth 0, so playlists at depths 0, 1 and 2 are followed. At depth 3 a
    // stream is still accepted, but another playlist is refused.
    if (depth >= kMaxPlaylistDepth) {
        KW_LOG("net", "%s: a playlist nested deeper than %d levels", base.c_str(), kMaxPlaylistDepth);
        return Failed(state, error, KW_ERROR_FILEFORM, "playlists nested too deep");
    }
    transfer.WaitForBytes(kMaxPlaylistBytes, Within(state.config, state.config.timeout_ms));
    std::string body = transfer.Peek(kMaxPlaylistBytes);
    // "a\nb" becomes "a\n". Without any line end, npos + 1 wraps to 0 and the whole body is
    // dropped.
    if (!transfer.Ended()) body.erase(body.find_last_of("\r\n") + 1);  // drop a cut-off last line
    // The body is copied by now. The caller keeps the transfer object until this method returns,
    // so without the abort its download could run on while the entries are tried.
    transfer.Abort();
    if (kind == BodyKind::M3u && body.find("#EXT-X-") != std::string::npos) {  // HLS, not a list of streams
        KW_LOG("net", "%s: an HLS playlist where a list of streams was expected", base.c_str());
        return Failed(state, error, KW_ERROR_FILEFORM, "an HLS playlist where a stream was asked for");
    }
    std::vector<std::string> entries = kind == BodyKind::Pls ? net::ParsePls(body) : net::ParseM3u(body);
    KW_LOG("net", "%s: a playlist of %zu entries", base.c_str(), entries.size());
    // Set in advance as the result for a list whose entries are all unresolvable or already
    // visited; an entry that is tried and fails replaces it.
    Failed(state, error, KW_ERROR_HTTP, "a playlist without a usable entry");
    for (const std::string& entry : entries) {
        std::string address = net::ResolveEntry(base, entry);
        // Skipped entries cost no attempt. This also covers duplicates and a list that names
        // itself.
        if (address.empty() || state.visited.count(address)) continue;
        if (state.attempts >= kMaxAttempts) {
            KW_LOG("net", "no more entries tried after %d addresses", kMaxAttempts);
            // The failure of the last address tried stays as the result.
            break;
        }
        // Past the deadline Within leaves no time to wait, so further entries would start a
        // transfer just to time out.
        if (Clock::now() >= state.config.deadline) {
            KW_LOG("net", "no more entries tried: the time for opening is up");
            Failed(state, error, KW_ERROR_TIMEOUT, "the time for opening ran out among the playlist's entries");
            break;
        }
        KW_LOG("net", "trying the playlist entry %s", address.c_str());
        auto stream = OpenAddress(address, depth + 1, state, error);
        // Null with hls_found set ends the search as well: the playlist is already stored for the
        // caller.
        if (stream || state.hls_found) return stream;
    }
    return nullptr;
}

// Gives the running transfer, or null with either `error` set or state.hls_found true. On a null
// return the local transfer is destroyed, which stops its download.
std::unique_ptr<HttpTransfer> OpenAddress(const std::string& url, int depth, OpenState& state, int& error) {
    // Tested before the attempt is counted, so playlist entries with other schemes do not use up
    // the tries.
    if (!IsHttpUrl(url)) {
        KW_LOG("net", "%s: not an http or https address", url.c_str());
        return Failed(state, error, KW_ERROR_FILEOPEN, "not an http or https address");
    }
    ++state.attempts;
    KW_LOG("net", "connecting to %s", url.c_str());
    state.visited.insert(url);
    auto transfer = HttpTransfer::Start(url, state.config.timeout_ms, error);
    if (!transfer) return Failed(state, error, error, "no transfer could be started");
    // Connect plus the first response: each step is bounded by curl's own time-outs, the
    // deadline also catches servers that trickle their headers.
    if (!transfer->WaitForHeaders(Within(state.config, 2LL * state.config.timeout_ms + 1000))) {
        // With timeout_ms = 8000 the wait lasts up to 2 * 8000 + 1000 = 17000 ms, or until the
        // deadline if that is sooner. A transfer still running then is a time-out; one that has
        // ended brings its own error.
        if (!transfer->Ended()) return Failed(state, error, KW_ERROR_TIMEOUT, "no response in time");
        error = transfer->Error();
        if (error == KW_OK) error = KW_ERROR_HTTP;  // closed without a response
        KW_LOG("net", "%s: no response headers (error %d)", url.c_str(), error);
        return Failed(state, error, error, "no response (error " + std::to_string(error) + ")",
                      transfer->EndedInRedirects() ? "redirects" : "");
    }
    net::HttpResponse response = transfer->Response();
    // Other success codes, such as 204 or 206, are refused as well.
    if (response.status != 200) {
        KW_LOG("net", "%s: HTTP status %d (%s)", url.c_str(), response.status,
               response.lines.empty() ? "" : response.lines.front().c_str());
        return Failed(state, error, KW_ERROR_HTTP, "HTTP status " + std::to_string(response.status),
                      "http " + std::to_string(response.status));
    }
    // A later playlist entry that names the redirect's target directly is then not opened a second
    // time.
    if (!response.effective_url.empty()) state.visited.insert(response.effective_url);
    BodyKind kind = ClassifyBody(*transfer, response, state.config);
    // The first look covered at most 4096 bytes. This one takes up to 64 KiB of what is buffered
    // by now, without waiting, to catch HLS tags further down.
    if (kind == BodyKind::M3u && state.hls && net::SniffBody(transfer->Peek(kMaxPlaylistBytes)) == BodyKind::Hls)
        kind = BodyKind::Hls;
    if (kind == BodyKind::Hls && state.hls) {
        if (!TakeHlsPlaylist(*transfer, response, url, state)) {
            KW_LOG("net", "%s: the HLS playlist could not be read whole", url.c_str());
            return Failed(state, error, KW_ERROR_FILEFORM, "an HLS playlist that could not be read whole");
        }
        error = KW_OK;
        return nullptr;
    }
    switch (kind) {
    case BodyKind::Pls:
    case BodyKind::M3u: {
        std::string base = response.effective_url.empty() ? url : response.effective_url;
        return FollowPlaylist(*transfer, kind, base, depth, state, error);
    }
    case BodyKind::Hls:
        return Failed(state, error, KW_ERROR_FILEFORM, "an HLS playlist where a stream was asked for");
    case BodyKind::Html:
        KW_LOG("net", "%s: a web page instead of audio (%s)", url.c_str(), response.content_type.c_str());
        return Failed(state, error, KW_ERROR_FILEFORM, "a web page, not a stream", "web page");
    case BodyKind::Audio:
    case BodyKind::Unknown:
        break;
    }
    // Clears the code that an earlier playlist entry may have left behind.
    error = KW_OK;
    return transfer;
}

}  // namespace

// {"a", "b"} gives the 5 bytes "a\0b\0\0", and an empty list gives a single NUL. The result has to
// be handled by its size, as a C string would end after the first line.
std::string net::TagBlock(const std::vector<std::string>& lines) {
    std::string block;
    for (const std::string& line : lines) block.append(line).push_back('\0');
    block.push_back('\0');
    return block;
}

NetStream::NetStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because destroying unique_ptr<Impl> needs the complete Impl, which the header
// only declares.
NetStream::~NetStream() = default;

NetOpenResult NetStream::OpenWith(const std::string& url, const NetConfig& config, kw_download_proc* proc,
                                  void* user, HlsPlaylistFound* hls) {
    try {
        int error = KW_OK;
        OpenState state{config, {}, 0, hls, false, {}, {}};
        auto impl = std::make_unique<Impl>();
        impl->transfer = OpenAddress(url, 0, state, error);
        // Tested before the transfer, which is null in this case too. `hls` cannot be null here,
        // since hls_found is set only when the caller passed one.
        if (state.hls_found) return std::move(*hls);
        if (!impl->transfer) return OpenFailure{error != KW_OK ? error : KW_ERROR_UNKNOWN, state.detail, state.cause};
        net::HttpResponse response = impl->transfer->Response();
        (response.icy ? impl->icy_tags : impl->http_tags) = net::TagBlock(response.lines);
        impl->content_type = response.content_type;
        // Done last, so `proc` hears nothing of playlists and rejected addresses; bytes that
        // arrived during classification are still delivered to it.
        impl->transfer->Accept(proc, user);
        // The constructor is private, so make_unique cannot be used.
        return std::unique_ptr<NetStream>(new NetStream(std::move(impl)));
    } catch (const std::bad_alloc&) {
        return OpenFailure{KW_ERROR_MEM, "out of memory", {}};
    } catch (const std::exception& e) {
        KW_LOG("net", "opening failed: %s", e.what());
        return OpenFailure{KW_ERROR_UNKNOWN, e.what(), {}};  // e.g. no thread could be started
    }
}

NetOpenResult OpenNetAddress(const std::string& url, const NetConfig& config, kw_download_proc* proc, void* user) {
    HlsPlaylistFound hls;
    return NetStream::OpenWith(url, config, proc, user, &hls);
}

// Passes on just the error code; the detail and cause texts are available through OpenNetAddress.
std::unique_ptr<NetStream> NetStream::Open(const std::string& url, const NetConfig& config, kw_download_proc* proc,
                                           void* user, int& error) {
    NetOpenResult result = OpenWith(url, config, proc, user, nullptr);  // never an HLS playlist then
    if (auto* stream = std::get_if<std::unique_ptr<NetStream>>(&result)) {
        error = KW_OK;
        return std::move(*stream);
    }
    auto* failure = std::get_if<OpenFailure>(&result);
    error = failure ? failure->code : KW_ERROR_FILEFORM;
    return nullptr;
}

// These calls rely on impl_->transfer being set, which holds because OpenWith builds a NetStream
// only around a transfer that opened.
size_t NetStream::Read(uint8_t* buf, size_t n, int timeout_ms) { return impl_->transfer->Read(buf, n, timeout_ms); }
size_t NetStream::Buffered() const { return impl_->transfer->Buffered(); }
bool NetStream::Ended() const { return impl_->transfer->Ended(); }
int NetStream::Error() const { return impl_->transfer->Error(); }
std::string NetStream::HttpTags() const { return impl_->http_tags; }
std::string NetStream::IcyTags() const { return impl_->icy_tags; }
std::string NetStream::MetaTag() const { return impl_->transfer->MetaTag(); }
void NetStream::TakeTitles(std::vector<TitleAt>& out) { impl_->transfer->TakeTitles(out); }
std::string NetStream::ContentType() const { return impl_->content_type; }
// The transfer object stays in place, so Ended, Error and the other calls remain usable
// afterwards.
void NetStream::Abort() { impl_->transfer->Abort(); }
net::BytePipe& NetStream::Pipe() { return impl_->transfer->Pipe(); }

}  // namespace kw
