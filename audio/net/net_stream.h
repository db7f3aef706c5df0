#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>
#include "base/title_text.h"
#include "kwaudio.h"
#include "net/byte_pipe.h"
namespace kw {
// An HLS playlist met while opening: the address itself or an entry of a .pls/.m3u.
struct HlsPlaylistFound {
    std::string url;                        // its effective address, for resolving its entries
    std::string body;
    std::vector<std::string> header_lines;  // the response, status line first
};
struct NetConfig {
    int timeout_ms = 8000;        // connect and read time-out (config 11)
    bool follow_playlists = true; // config 21: resolve .pls / .m3u addresses
    // Open as a whole (every playlist entry and redirect) gives up with TIMEOUT at this point.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};
namespace net {
// A tag list: "line\0line\0\0".
std::string TagBlock(const std::vector<std::string>& lines);
}
class NetStream;
// Why an address gave no stream: a KW_ERROR_* code of kwaudio.h and what the network said.
struct OpenFailure {
    int code = KW_ERROR_UNKNOWN;
    std::string detail;
    std::string cause;  // what the server answered, see KW_TAG_OPEN_FAILURE; empty: no answer told
};
// What an address turned out to be: an audio stream, an HLS playlist, or an error.
using NetOpenResult = std::variant<std::unique_ptr<NetStream>, HlsPlaylistFound, OpenFailure>;

// Connects (HTTP/HTTPS, "ICY 200 OK" servers, redirects; with follow_playlists a .pls/.m3u
// address is fetched, parsed and its entries tried in order) and blocks until it is known what
// the address holds: for an audio stream until the response headers are in and its download
// thread runs; for an HLS playlist (the address itself or a playlist entry) until the playlist
// is read whole. `proc` (may be null) gets every block of an audio stream's raw bytes (ICY
// metadata removed) on the download thread, as downloaded; at the end of the download it is
// called once with (nullptr, 0).
NetOpenResult OpenNetAddress(const std::string& url, const NetConfig& config, kw_download_proc* proc, void* user);

class NetStream {
public:
    // An audio stream only, as OpenNetAddress (an HLS playlist is no stream: KW_ERROR_FILEFORM,
    // and a playlist's HLS entries are passed over). Null with `error` set on failure.
    static std::unique_ptr<NetStream> Open(const std::string& url, const NetConfig& config,
                                           kw_download_proc* proc, void* user, int& error);
    ~NetStream();  // aborts the transfer, joins the download thread
    // Blocking read of audio bytes (ICY metadata removed): waits until at least one byte is
    // buffered, the download ended, Abort() was called, or timeout_ms passed. Returns the
    // number of bytes copied; 0 means end of stream/failure (check Ended()) or time-out.
    size_t Read(uint8_t* buf, size_t n, int timeout_ms);
    size_t Buffered() const;       // bytes waiting to be read
    bool Ended() const;            // the download finished or failed (buffer may still hold data)
    int Error() const;             // KW_ERROR_* once the download ended with a failure, else KW_OK
    // NUL-separated header lines ending with an empty line ("line\0line\0\0"); the status line
    // first. HttpTags for HTTP responses, IcyTags for "ICY 200 OK" responses; empty when not that kind.
    std::string HttpTags() const;
    std::string IcyTags() const;
    std::string MetaTag() const;   // last ICY metadata text (e.g. "StreamTitle='..';"), "" if none yet
    // Moves the ICY titles downloaded since the last call to `out`, each at the offset in the
    // audio bytes Read() hands out where it was sent.
    void TakeTitles(std::vector<TitleAt>& out);
    std::string ContentType() const;
    void Abort();                  // Read returns 0 promptly, the download stops
    net::BytePipe& Pipe();         // the audio bytes, for a reader with the pipe's time-out rules

    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

private:
    friend NetOpenResult OpenNetAddress(const std::string&, const NetConfig&, kw_download_proc*, void*);
    // `hls` null: an HLS playlist is no stream.
    static NetOpenResult OpenWith(const std::string& url, const NetConfig& config, kw_download_proc* proc,
                                  void* user, HlsPlaylistFound* hls);
    struct Impl;
    explicit NetStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
}
