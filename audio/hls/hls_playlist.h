#pragma once
// Reading HLS playlists (.m3u8): a master playlist lists variants of one
// stream, a media playlist lists its segments. Pure parsing, no I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::hls {

struct Variant {
    std::string uri;     // resolved against the playlist's address
    long bandwidth = 0;  // bit/s, 0 when not given
    std::string codecs;
};

// How segments are encrypted (#EXT-X-KEY).
struct Key {
    enum class Method { None, Aes128, Other } method = Method::None;
    std::string uri;                         // resolved
    std::optional<std::vector<uint8_t>> iv;  // 16 bytes; absent: the media sequence number
};

struct Segment {
    uint64_t sequence = 0;
    double duration = 0;
    std::string uri;  // resolved
    Key key;
    std::string map_uri;  // resolved #EXT-X-MAP (fMP4 init section), "" if none
};

struct MediaPlaylist {
    double target_duration = 0;
    bool ended = false;  // #EXT-X-ENDLIST
    std::vector<Segment> segments;
};

struct MasterPlaylist {
    std::vector<Variant> variants;
};

// True when the playlist lists variants (#EXT-X-STREAM-INF) rather than segments.
bool IsMasterPlaylist(std::string_view body);
// Null when the text is not a playlist (#EXTM3U missing).
std::optional<MasterPlaylist> ParseMaster(std::string_view body, const std::string& base_url);
std::optional<MediaPlaylist> ParseMedia(std::string_view body, const std::string& base_url);

// The audio variant to play: the highest bandwidth not above `max_bandwidth`,
// else the lowest. Null when there is none.
const Variant* ChooseVariant(const MasterPlaylist& master, long max_bandwidth);

}  // namespace kw::hls
