// Builds a channel: an address opens as the kind of byte source it holds
// (one table), then the container is recognised from the first bytes, the
// decoder opened and decoding started until the first audio is out.
#pragma once
#include <memory>
#include <string>

#include "kwaudio.h"
#include "net/net_stream.h"
#include "source/byte_source.h"

namespace kw {

class Channel;

// What an address needs to open as a byte source.
struct UrlRequest {
    std::string url;
    NetConfig net;
    kw_download_proc* proc = nullptr;
    void* user = nullptr;
};

// Blocks while the address is resolved (playlists, redirects, an HLS variant).
// Null with `error` set (a KW_ERROR_* code) when it holds nothing playable,
// and `cause` set when the server's answer tells why (KW_TAG_OPEN_FAILURE).
std::unique_ptr<ByteSource> OpenUrlSource(const UrlRequest& request, int& error, std::string& cause);

// Blocks while the start of the data is read. On failure returns nullptr with
// `error` set (KW_ERROR_FILEFORM, _CODEC, _DECODE, _TIMEOUT); the source is
// released then (a user stream's close callback runs). An Ogg stream must
// begin with its chain's header pages: whoever starts one in the middle of a
// chain (the timeshift buffer) puts them in front.
std::shared_ptr<Channel> OpenChannel(std::unique_ptr<ByteSource> source, int& error);

}  // namespace kw
