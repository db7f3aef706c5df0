#include "net/net_stream.h"

#include <algorithm>
#include <new>
#include <set>
#include <vector>

#include "ascii_text.h"
#include "net/http_transfer.h"
#include "net/playlist.h"

namespace kw {

using net::BodyKind;
using net::Clock;
using net::HttpTransfer;

struct NetStream::Impl {
    std::unique_ptr<HttpTransfer> transfer;
    std::string http_tags;
    std::string icy_tags;
    std::string content_type;
};

namespace {

constexpr int kMaxPlaylistDepth = 3;      // playlist -> playlist -> playlist -> stream
constexpr int kMaxAttempts = 12;          // addresses tried per Open, mirrors included
constexpr size_t kSniffBytes = 4096;
constexpr size_t kMaxPlaylistBytes = 64 * 1024;
constexpr size_t kMaxHlsPlaylistBytes = 1024 * 1024;  // long live windows list many segments

struct OpenState {
    const NetConfig& config;
    std::set<std::string> visited;
    int attempts = 0;
    HlsPlaylistFound* hls = nullptr;  // null: HLS is an error
    bool hls_found = false;
};


bool IsHttpUrl(const std::string& url) {
    return ascii::StartsWithNoCase(url, "http://") || ascii::StartsWithNoCase(url, "https://");
}

// `ms` from now, but never beyond the deadline of the whole open.
Clock::time_point Within(const NetConfig& config, long long ms) {
    return std::min(Clock::now() + std::chrono::milliseconds(std::max(ms, 1LL)), config.deadline);
}

// Keeps the whole HLS playlist for the caller. False when it cannot be read whole.
bool TakeHlsPlaylist(HttpTransfer& transfer, const net::HttpResponse& response, const std::string& url,
                     OpenState& state) {
    transfer.WaitForBytes(kMaxHlsPlaylistBytes, Within(state.config, state.config.timeout_ms));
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
    if (!config.follow_playlists) return by_type == BodyKind::Html ? BodyKind::Html : BodyKind::Audio;
    BodyKind by_name = net::KindFromUrl(response.effective_url);
    if (by_type == BodyKind::Audio && by_name == BodyKind::Unknown) return BodyKind::Audio;
    transfer.WaitForBytes(kSniffBytes, Within(config, config.timeout_ms));
    BodyKind sniffed = net::SniffBody(transfer.Peek(kSniffBytes));
    if (sniffed != BodyKind::Unknown) return sniffed;
    if (by_type != BodyKind::Unknown) return by_type;
    return by_name == BodyKind::Unknown ? BodyKind::Audio : by_name;
}

std::unique_ptr<HttpTransfer> OpenAddress(const std::string& url, int depth, OpenState& state, int& error);

// Reads the (small) playlist body and tries its entries in order.
std::unique_ptr<HttpTransfer> FollowPlaylist(HttpTransfer& transfer, BodyKind kind, const std::string& base,
                                             int depth, OpenState& state, int& error) {
    if (depth >= kMaxPlaylistDepth) {
        error = KW_ERROR_FILEFORM;
        return nullptr;
    }
    transfer.WaitForBytes(kMaxPlaylistBytes, Within(state.config, state.config.timeout_ms));
    std::string body = transfer.Peek(kMaxPlaylistBytes);
    if (!transfer.Ended()) body.erase(body.find_last_of("\r\n") + 1);  // drop a cut-off last line
    transfer.Abort();
    if (kind == BodyKind::M3u && body.find("#EXT-X-") != std::string::npos) {
        error = KW_ERROR_FILEFORM;  // HLS (read whole by the caller), not a list of streams
        return nullptr;
    }
    std::vector<std::string> entries = kind == BodyKind::Pls ? net::ParsePls(body) : net::ParseM3u(body);
    error = KW_ERROR_HTTP;  // a playlist without usable entries
    for (const std::string& entry : entries) {
        std::string address = net::ResolveEntry(base, entry);
        if (address.empty() || state.visited.count(address)) continue;
        if (state.attempts >= kMaxAttempts) break;
        if (Clock::now() >= state.config.deadline) {
            error = KW_ERROR_TIMEOUT;
            break;
        }
        auto stream = OpenAddress(address, depth + 1, state, error);
        if (stream || state.hls_found) return stream;
    }
    return nullptr;
}

std::unique_ptr<HttpTransfer> OpenAddress(const std::string& url, int depth, OpenState& state, int& error) {
    if (!IsHttpUrl(url)) {
        error = KW_ERROR_FILEOPEN;
        return nullptr;
    }
    ++state.attempts;
    state.visited.insert(url);
    auto transfer = HttpTransfer::Start(url, state.config.timeout_ms, error);
    if (!transfer) return nullptr;
    // Connect plus the first response: each step is bounded by curl's own time-outs, the
    // deadline also catches servers that trickle their headers.
    if (!transfer->WaitForHeaders(Within(state.config, 2LL * state.config.timeout_ms + 1000))) {
        error = transfer->Ended() ? transfer->Error() : KW_ERROR_TIMEOUT;
        if (error == KW_OK) error = KW_ERROR_HTTP;  // closed without a response
        return nullptr;
    }
    net::HttpResponse response = transfer->Response();
    if (response.status != 200) {
        error = KW_ERROR_HTTP;
        return nullptr;
    }
    if (!response.effective_url.empty()) state.visited.insert(response.effective_url);
    BodyKind kind = ClassifyBody(*transfer, response, state.config);
    if (kind == BodyKind::M3u && state.hls && net::SniffBody(transfer->Peek(kMaxPlaylistBytes)) == BodyKind::Hls)
        kind = BodyKind::Hls;
    if (kind == BodyKind::Hls && state.hls) {
        error = TakeHlsPlaylist(*transfer, response, url, state) ? KW_OK : KW_ERROR_FILEFORM;
        return nullptr;
    }
    switch (kind) {
    case BodyKind::Pls:
    case BodyKind::M3u: {
        std::string base = response.effective_url.empty() ? url : response.effective_url;
        return FollowPlaylist(*transfer, kind, base, depth, state, error);
    }
    case BodyKind::Hls:
    case BodyKind::Html:
        error = KW_ERROR_FILEFORM;
        return nullptr;
    case BodyKind::Audio:
    case BodyKind::Unknown:
        break;
    }
    error = KW_OK;
    return transfer;
}

}  // namespace

std::string net::TagBlock(const std::vector<std::string>& lines) {
    std::string block;
    for (const std::string& line : lines) block.append(line).push_back('\0');
    block.push_back('\0');
    return block;
}

NetStream::NetStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NetStream::~NetStream() = default;

std::unique_ptr<NetStream> NetStream::Open(const std::string& url, const NetConfig& config,
                                           kw_download_proc* proc, void* user, int& error,
                                           HlsPlaylistFound* hls) {
    try {
        error = KW_OK;
        OpenState state{config, {}, 0, hls};
        auto impl = std::make_unique<Impl>();
        impl->transfer = OpenAddress(url, 0, state, error);
        if (state.hls_found) {
            error = KW_OK;
            return nullptr;
        }
        if (!impl->transfer) {
            if (error == KW_OK) error = KW_ERROR_UNKNOWN;
            return nullptr;
        }
        net::HttpResponse response = impl->transfer->Response();
        (response.icy ? impl->icy_tags : impl->http_tags) = net::TagBlock(response.lines);
        impl->content_type = response.content_type;
        impl->transfer->Accept(proc, user);
        return std::unique_ptr<NetStream>(new NetStream(std::move(impl)));
    } catch (const std::bad_alloc&) {
        error = KW_ERROR_MEM;
    } catch (const std::exception&) {
        error = KW_ERROR_UNKNOWN;  // e.g. no thread could be started
    }
    return nullptr;
}

size_t NetStream::Read(uint8_t* buf, size_t n, int timeout_ms) { return impl_->transfer->Read(buf, n, timeout_ms); }
size_t NetStream::Buffered() const { return impl_->transfer->Buffered(); }
bool NetStream::Ended() const { return impl_->transfer->Ended(); }
int NetStream::Error() const { return impl_->transfer->Error(); }
std::string NetStream::HttpTags() const { return impl_->http_tags; }
std::string NetStream::IcyTags() const { return impl_->icy_tags; }
std::string NetStream::MetaTag() const { return impl_->transfer->MetaTag(); }
void NetStream::TakeTitles(std::vector<TitleAt>& out) { impl_->transfer->TakeTitles(out); }
std::string NetStream::ContentType() const { return impl_->content_type; }
void NetStream::Abort() { impl_->transfer->Abort(); }

}  // namespace kw
