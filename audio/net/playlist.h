#pragma once
// Recognising and reading .pls / .m3u playlists of stream addresses.
#include <string>
#include <string_view>
#include <vector>

namespace kw::net {

enum class BodyKind {
    Audio,    // a media stream
    Pls,      // [playlist] File1=...
    M3u,      // plain or extended M3U with addresses
    Hls,      // M3U with #EXT-X- tags: segmented streaming, played segment by segment
    Html,     // an error or status page
    Unknown,  // nothing recognisable (yet)
};

// What the Content-Type header says (parameters such as ";charset=" ignored, case-insensitive).
// Unknown means "look at the bytes".
BodyKind KindFromContentType(std::string_view content_type);

// What the address's path ends with (.pls, .m3u, .m3u8), else Unknown.
BodyKind KindFromUrl(std::string_view url);

// What the first bytes of the body look like.
BodyKind SniffBody(std::string_view head);

// Entries as written (not yet resolved): PLS ordered by their number, M3U in line order.
std::vector<std::string> ParsePls(std::string_view body);
std::vector<std::string> ParseM3u(std::string_view body);

// Resolves an entry against the playlist's own (effective) address. Only http and https
// results are returned; local paths, other schemes and malformed entries give "".
std::string ResolveEntry(const std::string& base_url, const std::string& entry);

}  // namespace kw::net
