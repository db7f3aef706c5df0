// The tests' own reading of Ogg pages, independent of the engine's: the
// 27-byte page header, its segment table and granule position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kwtest {

struct OggPage {
    size_t Start, Size;
    uint64_t Granule;
};

// Pages of a well-formed Ogg byte string, up to the first byte that starts none.
inline std::vector<OggPage> OggPages(std::string_view s) {
    std::vector<OggPage> pages;
    size_t pos = 0;
    while (pos + 27 <= s.size() && s.substr(pos, 4) == "OggS") {
        auto byte = [&](size_t i) { return static_cast<uint8_t>(s[pos + i]); };
        const size_t segments = byte(26);
        if (pos + 27 + segments > s.size()) break;
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments; ++i) size += byte(27 + i);
        if (pos + size > s.size()) break;
        uint64_t granule = 0;
        for (int i = 7; i >= 0; --i) granule = (granule << 8) | byte(6 + size_t(i));
        pages.push_back({pos, size, granule});
        pos += size;
    }
    return pages;
}

// Bytes of the header pages of a single-chain file: all before the first audio page.
inline size_t OggHeaderPagesSize(std::string_view s) {
    for (const OggPage& p : OggPages(s))
        if (p.Granule != 0 && p.Granule != ~uint64_t{0}) return p.Start;
    return s.size();
}

}  // namespace kwtest
