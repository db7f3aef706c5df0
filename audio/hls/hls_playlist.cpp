#include "hls/hls_playlist.h"

#include <algorithm>
#include <cstdlib>

#include "net/playlist.h"

namespace kw::hls {
namespace {

constexpr unsigned long long kMaxSequence = 1ULL << 62;

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::vector<std::string_view> Lines(std::string_view s) {
    if (StartsWith(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '\n' && s[i] != '\r') continue;
        std::string_view line = Trim(s.substr(start, i - start));
        if (!line.empty()) lines.push_back(line);
        start = i + 1;
    }
    return lines;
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
    key.uri = net::ResolveEntry(base_url, Attribute(attributes, "URI"));
    std::string iv = Attribute(attributes, "IV");
    if (!iv.empty()) {
        key.iv = ParseIv(iv);
        if (!key.iv) key.method = Key::Method::Other;  // unreadable: treat as unplayable
    }
    return key;
}

bool HasHeader(const std::vector<std::string_view>& lines) { return !lines.empty() && lines[0] == "#EXTM3U"; }

}  // namespace

bool IsMasterPlaylist(std::string_view body) { return body.find("#EXT-X-STREAM-INF") != std::string_view::npos; }

std::optional<MasterPlaylist> ParseMaster(std::string_view body, const std::string& base_url) {
    std::vector<std::string_view> lines = Lines(body);
    if (!HasHeader(lines)) return std::nullopt;
    MasterPlaylist master;
    std::optional<Variant> pending;
    for (std::string_view line : lines) {
        if (StartsWith(line, "#EXT-X-STREAM-INF:")) {
            Variant v;
            v.bandwidth = std::atol(Attribute(TagValue(line), "BANDWIDTH").c_str());
            v.codecs = Attribute(TagValue(line), "CODECS");
            pending = v;
        } else if (line.front() != '#' && pending) {
            pending->uri = net::ResolveEntry(base_url, std::string(line));
            if (!pending->uri.empty()) master.variants.push_back(*pending);
            pending.reset();
        }
    }
    return master;
}

std::optional<MediaPlaylist> ParseMedia(std::string_view body, const std::string& base_url) {
    std::vector<std::string_view> lines = Lines(body);
    if (!HasHeader(lines)) return std::nullopt;
    MediaPlaylist media;
    uint64_t sequence = 0;
    double duration = 0;
    Key key;
    std::string map_uri;
    for (std::string_view line : lines) {
        if (StartsWith(line, "#EXT-X-TARGETDURATION:")) {
            media.target_duration = std::atof(std::string(TagValue(line)).c_str());
        } else if (StartsWith(line, "#EXT-X-MEDIA-SEQUENCE:") && media.segments.empty()) {
            // Only in front of the segments; far below the end of the numbers so that they keep rising.
            sequence = std::min(std::strtoull(std::string(TagValue(line)).c_str(), nullptr, 10), kMaxSequence);
        } else if (StartsWith(line, "#EXTINF:")) {
            duration = std::atof(std::string(TagValue(line)).c_str());
        } else if (StartsWith(line, "#EXT-X-KEY:")) {
            key = ParseKey(TagValue(line), base_url);
        } else if (StartsWith(line, "#EXT-X-MAP:")) {
            map_uri = net::ResolveEntry(base_url, Attribute(TagValue(line), "URI"));
        } else if (line == "#EXT-X-ENDLIST") {
            media.ended = true;
        } else if (line.front() != '#') {
            Segment s{sequence++, duration, net::ResolveEntry(base_url, std::string(line)), key, map_uri};
            duration = 0;
            if (!s.uri.empty()) media.segments.push_back(std::move(s));
        }
    }
    if (media.target_duration <= 0) media.target_duration = 6;  // the playlist failed to say
    return media;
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
