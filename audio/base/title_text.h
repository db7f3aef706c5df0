// Titles from a stream's own tags (ID3, Vorbis comments), bounded like the
// longest ICY metadata text and cleaned of control characters.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kw {

constexpr size_t kMaxTitleBytes = 255 * 16;  // an ICY metadata block at its largest

// `text` without control characters, cut to kMaxTitleBytes at a character boundary.
inline std::string BoundedTitle(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxTitleBytes));
    for (char c : text) {
        if (out.size() >= kMaxTitleBytes) break;
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) out += c;
    }
    if (out.size() >= kMaxTitleBytes) {  // do not end inside a UTF-8 sequence
        size_t end = out.size();
        while (end > 0 && (static_cast<unsigned char>(out[end - 1]) & 0xC0) == 0x80) --end;
        if (end > 0 && static_cast<unsigned char>(out[end - 1]) >= 0xC0) out.resize(end - 1);
    }
    return out;
}

}  // namespace kw
