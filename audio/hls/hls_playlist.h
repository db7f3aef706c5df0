#pragma once
// Reading HLS playlists (.m3u8): a master playlist lists variants of one
// stream, a media playlist lists its segments. Pure parsing, no I/O.
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Bounds on what a playlist may make us keep: addresses longer than this are
// dropped, and of a longer list only the last segments are kept.
constexpr size_t kMaxUriBytes = 8192;
constexpr size_t kMaxSegments = 4096;
// Target durations outside these bounds (or not numbers) give the default.
constexpr double kMinTargetDuration = 1, kMaxTargetDuration = 60, kDefaultTargetDuration = 6;

struct Segment {
    uint64_t sequence = 0;
    double duration = 0;  // finite, 0 up to an hour
    std::string uri;      // resolved
    // Shared by the segments one #EXT-X-KEY or #EXT-X-MAP line covers; never null.
    std::shared_ptr<const Key> key;
    std::shared_ptr<const std::string> map_uri;  // resolved #EXT-X-MAP (fMP4 init section), "" if none
};

struct MediaPlaylist {
    double target_duration = kDefaultTargetDuration;  // within the bounds above
    bool ended = false;                               // #EXT-X-ENDLIST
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

// About how many bytes of memory a parsed playlist holds (for bounds checks).
size_t ParsedBytes(const MediaPlaylist& media);

// The audio variant to play: the highest bandwidth not above `max_bandwidth`,
// else the lowest. Null when there is none.
const Variant* ChooseVariant(const MasterPlaylist& master, long max_bandwidth);

}  // namespace kw::hls
