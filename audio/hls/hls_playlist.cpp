#include "hls/hls_playlist.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>

#include "net/playlist.h"

namespace kw::hls {
namespace {

constexpr unsigned long long kMaxSequence = 1ULL << 62;
constexpr double kMaxSegmentDuration = 3600;
constexpr size_t kMaxVariants = 256;
constexpr size_t kMaxCodecsBytes = 256;

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Calls `line` for each non-blank line, trimmed; stops early when it returns false.
template <typename F>
void ForEachLine(std::string_view s, F&& line) {
    if (StartsWith(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '\n' && s[i] != '\r') continue;
        std::string_view text = Trim(s.substr(start, i - start));
        if (!text.empty() && !line(text)) return;
        start = i + 1;
    }
}

// The first non-blank line is #EXTM3U.
bool HasHeader(std::string_view body) {
    bool header = false;
    ForEachLine(body, [&](std::string_view line) {
        header = line == "#EXTM3U";
        return false;
    });
    return header;
}

// An entry resolved against the playlist's address; "" when it is too long or no address.
std::string Resolve(const std::string& base_url, std::string_view entry) {
    if (entry.size() > kMaxUriBytes) return {};
    std::string uri = net::ResolveEntry(base_url, std::string(entry));
    return uri.size() > kMaxUriBytes ? std::string() : uri;
}

// A number of seconds from a playlist: finite values only, else `fallback`.
double Seconds(std::string_view text, double fallback) {
    double value = std::strtod(std::string(text.substr(0, 64)).c_str(), nullptr);
    return std::isfinite(value) ? value : fallback;
}

double TargetDuration(std::string_view text) {
    double value = Seconds(text, 0);
    return value >= kMinTargetDuration && value <= kMaxTargetDuration ? value : kDefaultTargetDuration;
}

// Value of NAME in an attribute list (NAME=value,NAME="quoted"), "" if absent.
std::string Attribute(std::string_view list, std::string_view name) {
    size_t pos = 0;
    while (pos < list.size()) {
        size_t eq = list.find('=', pos);
        if (eq == std::string_view::npos) return {};
        std::string_view key = Trim(list.substr(pos, eq - pos));
        size_t value_start = eq + 1;
        size_t value_end;
        std::string_view value;
        if (value_start < list.size() && list[value_start] == '"') {
            value_end = list.find('"', value_start + 1);
            if (value_end == std::string_view::npos) value_end = list.size();
            value = list.substr(value_start + 1, value_end - value_start - 1);
            value_end = list.find(',', value_end);
        } else {
            value_end = list.find(',', value_start);
            value = Trim(list.substr(
                value_start, value_end == std::string_view::npos ? std::string_view::npos : value_end - value_start));
        }
        if (key == name) return std::string(value);
        if (value_end == std::string_view::npos) return {};
        pos = value_end + 1;
    }
    return {};
}

std::string_view TagValue(std::string_view line) {
    size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x" followed by 32 hex digits.
std::optional<std::vector<uint8_t>> ParseIv(std::string_view text) {
    if (text.size() != 34 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    std::vector<uint8_t> iv(16);
    for (size_t i = 0; i < 16; ++i) {
        int hi = HexDigit(text[2 + 2 * i]), lo = HexDigit(text[3 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        iv[i] = uint8_t(hi * 16 + lo);
    }
    return iv;
}

Key ParseKey(std::string_view attributes, const std::string& base_url) {
    Key key;
    std::string method = Attribute(attributes, "METHOD");
    if (method == "NONE") return key;
    key.method = method == "AES-128" ? Key::Method::Aes128 : Key::Method::Other;
    key.uri = Resolve(base_url, Attribute(attributes, "URI"));
    if (key.uri.empty()) key.method = Key::Method::Other;  // no key we could fetch
    std::string iv = Attribute(attributes, "IV");
    if (!iv.empty()) {
        key.iv = ParseIv(iv);
        if (!key.iv) key.method = Key::Method::Other;  // unreadable: treat as unplayable
    }
    return key;
}

}  // namespace

bool IsMasterPlaylist(std::string_view body) { return body.find("#EXT-X-STREAM-INF") != std::string_view::npos; }

std::optional<MasterPlaylist> ParseMaster(std::string_view body, const std::string& base_url) {
    if (!HasHeader(body)) return std::nullopt;
    MasterPlaylist master;
    std::optional<Variant> pending;
    ForEachLine(body, [&](std::string_view line) {
        if (StartsWith(line, "#EXT-X-STREAM-INF:")) {
            Variant v;
            v.bandwidth = std::atol(Attribute(TagValue(line), "BANDWIDTH").c_str());
            v.codecs = Attribute(TagValue(line), "CODECS").substr(0, kMaxCodecsBytes);
            pending = v;
        } else if (line.front() != '#' && pending) {
            pending->uri = Resolve(base_url, line);
            if (!pending->uri.empty()) master.variants.push_back(*pending);
            pending.reset();
        }
        return master.variants.size() < kMaxVariants;
    });
    return master;
}

std::optional<MediaPlaylist> ParseMedia(std::string_view body, const std::string& base_url) {
    if (!HasHeader(body)) return std::nullopt;
    MediaPlaylist media;
    // Segment lines are resolved once the list is read, and only the last ones kept.
    struct Entry {
        uint64_t sequence;
        double duration;
        std::string_view uri;
        std::shared_ptr<const Key> key;
        std::shared_ptr<const std::string> map_uri;
    };
    std::deque<Entry> entries;
    uint64_t sequence = 0;
    double duration = 0;
    auto key = std::make_shared<const Key>();
    auto map_uri = std::make_shared<const std::string>();
    ForEachLine(body, [&](std::string_view line) {
        if (StartsWith(line, "#EXT-X-TARGETDURATION:")) {
            media.target_duration = TargetDuration(TagValue(line));
        } else if (StartsWith(line, "#EXT-X-MEDIA-SEQUENCE:") && entries.empty()) {
            // Only in front of the segments; far below the end of the numbers so that they keep rising.
            sequence =
                std::min(std::strtoull(std::string(TagValue(line).substr(0, 32)).c_str(), nullptr, 10), kMaxSequence);
        } else if (StartsWith(line, "#EXTINF:")) {
            duration = std::clamp(Seconds(TagValue(line), 0), 0.0, kMaxSegmentDuration);
        } else if (StartsWith(line, "#EXT-X-KEY:")) {
            key = std::make_shared<const Key>(ParseKey(TagValue(line), base_url));
        } else if (StartsWith(line, "#EXT-X-MAP:")) {
            map_uri = std::make_shared<const std::string>(Resolve(base_url, Attribute(TagValue(line), "URI")));
        } else if (line == "#EXT-X-ENDLIST") {
            media.ended = true;
        } else if (line.front() != '#') {
            entries.push_back(Entry{sequence++, duration, line, key, map_uri});
            if (entries.size() > kMaxSegments) entries.pop_front();
            duration = 0;
        }
        return true;
    });
    media.segments.reserve(entries.size());
    for (Entry& e : entries) {
        Segment s{e.sequence, e.duration, Resolve(base_url, e.uri), std::move(e.key), std::move(e.map_uri)};
        if (!s.uri.empty()) media.segments.push_back(std::move(s));
    }
    return media;
}

size_t ParsedBytes(const MediaPlaylist& media) {
    size_t bytes = sizeof(media) + media.segments.capacity() * sizeof(Segment);
    const Key* last_key = nullptr;
    const std::string* last_map = nullptr;
    for (const Segment& s : media.segments) {
        bytes += s.uri.capacity();
        if (s.key.get() != last_key) bytes += sizeof(Key) + s.key->uri.capacity() + 16;
        if (s.map_uri.get() != last_map) bytes += sizeof(std::string) + s.map_uri->capacity();
        last_key = s.key.get();
        last_map = s.map_uri.get();
    }
    return bytes;
}

const Variant* ChooseVariant(const MasterPlaylist& master, long max_bandwidth) {
    const Variant* best = nullptr;
    const Variant* lowest = nullptr;
    for (const Variant& v : master.variants) {
        if (!lowest || v.bandwidth < lowest->bandwidth) lowest = &v;
        if (v.bandwidth <= max_bandwidth && (!best || v.bandwidth > best->bandwidth)) best = &v;
    }
    return best ? best : lowest;
}

}  // namespace kw::hls
