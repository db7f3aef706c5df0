#include "hls/hls_id3.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/title_text.h"

namespace kw::hls {
namespace {

constexpr size_t kId3Header = 10;
constexpr size_t kTsPacket = 188;
constexpr uint8_t kTsSync = 0x47;

uint32_t SyncSafe(const uint8_t* p) {
    return (p[0] & 0x7Fu) << 21 | (p[1] & 0x7Fu) << 14 | (p[2] & 0x7Fu) << 7 | (p[3] & 0x7Fu);
}
uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string Utf16ToUtf8(const uint8_t* p, size_t n, bool big_endian) {
    std::string out;
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t unit = big_endian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < n) {
            uint32_t low = big_endian ? (p[i + 2] << 8 | p[i + 3]) : (p[i + 3] << 8 | p[i + 2]);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, unit);
    }
    return out;
}

// A text frame's body: an encoding byte, then the text (no more of it than a title can keep).
std::string FrameText(const uint8_t* p, size_t n) {
    if (n < 1) return {};
    n = std::min(n, 1 + 2 * kMaxTitleBytes);
    const uint8_t* text = p + 1;
    size_t len = n - 1;
    std::string out;
    switch (p[0]) {
        case 0:  // Latin-1
            for (size_t i = 0; i < len && text[i]; ++i) AppendUtf8(out, text[i]);
            return out;
        case 1: {  // UTF-16 with byte order mark
            bool big = !(len >= 2 && text[0] == 0xFF && text[1] == 0xFE);
            bool bom = len >= 2 && ((text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF));
            return bom ? Utf16ToUtf8(text + 2, len - 2, big) : Utf16ToUtf8(text, len, true);
        }
        case 2:
            return Utf16ToUtf8(text, len, true);
        case 3:
            for (size_t i = 0; i < len && text[i]; ++i) out += char(text[i]);
            return out;
        default:
            return {};
    }
}

// The payload of the PES packet starting in `payload`, or null when it is not a PES start.
const uint8_t* PesPayload(const uint8_t* payload, size_t size, size_t& payload_size) {
    if (size < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) return nullptr;
    size_t header = 9 + payload[8];
    if (header > size) return nullptr;
    payload_size = size - header;
    return payload + header;
}

}  // namespace

size_t Id3TagSize(const uint8_t* data, size_t size) {
    if (size < kId3Header || data[0] != 'I' || data[1] != 'D' || data[2] != '3' || data[3] == 0xFF) return 0;
    size_t total = kId3Header + SyncSafe(data + 6) + ((data[5] & 0x10) ? kId3Header : 0);
    return total;
}

std::string Id3Title(const uint8_t* tag, size_t size) {
    size_t total = Id3TagSize(tag, size);
    if (total == 0) return {};
    int version = tag[3];
    size_t end = std::min(size, kId3Header + SyncSafe(tag + 6));
    size_t pos = kId3Header;
    if (tag[5] & 0x40 && pos + 4 <= end) {  // extended header
        uint32_t ext = version == 4 ? SyncSafe(tag + pos) : BigEndian32(tag + pos) + 4;
        pos += ext;
    }
    std::string title, artist;
    while (pos + 10 <= end && tag[pos] != 0 && version >= 3) {
        std::string id(reinterpret_cast<const char*>(tag + pos), 4);
        size_t frame = version == 4 ? SyncSafe(tag + pos + 4) : BigEndian32(tag + pos + 4);
        pos += 10;
        if (frame > end - pos) break;
        if (id == "TIT2") title = FrameText(tag + pos, frame);
        if (id == "TPE1") artist = FrameText(tag + pos, frame);
        pos += frame;
    }
    if (title.empty()) return {};
    return BoundedTitle(artist.empty() ? title : artist + " - " + title);
}

std::string TsId3Title(const uint8_t* data, size_t size) {
    std::map<unsigned, std::vector<uint8_t>> tags;  // PID -> ID3 tag being collected
    std::string title;
    for (size_t pos = 0; pos + kTsPacket <= size; pos += kTsPacket) {
        const uint8_t* p = data + pos;
        if (p[0] != kTsSync) continue;
        bool unit_start = p[1] & 0x40;
        unsigned pid = (p[1] & 0x1Fu) << 8 | p[2];
        int adaptation = (p[3] >> 4) & 3;
        if (!(adaptation & 1)) continue;  // no payload
        size_t offset = 4 + ((adaptation & 2) ? 1 + size_t(p[4]) : 0);
        if (offset >= kTsPacket) continue;
        const uint8_t* payload = p + offset;
        size_t payload_size = kTsPacket - offset;
        if (unit_start) {
            tags.erase(pid);
            size_t n = 0;
            const uint8_t* pes = PesPayload(payload, payload_size, n);
            if (!pes || n < 3 || pes[0] != 'I' || pes[1] != 'D' || pes[2] != '3') continue;
            tags[pid].assign(pes, pes + n);
        } else if (auto it = tags.find(pid); it != tags.end()) {
            it->second.insert(it->second.end(), payload, payload + payload_size);
        } else {
            continue;
        }
        std::vector<uint8_t>& tag = tags[pid];
        size_t need = Id3TagSize(tag.data(), tag.size());
        if (need > 0 && tag.size() >= need) {
            std::string t = Id3Title(tag.data(), need);
            if (!t.empty()) title = t;
            tags.erase(pid);
        }
    }
    return title;
}

}  // namespace kw::hls
