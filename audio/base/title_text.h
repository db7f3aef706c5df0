// Titles from a stream's own tags (ID3, Vorbis comments), bounded like the
// longest ICY metadata text and cleaned of control characters.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utf8_text.h"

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

// A title as it travels from the source to the tags: the text of the title
// and, when it came over ICY, the station's own metadata text (which may carry
// more fields than the title, e.g. StreamUrl).
struct StreamTitle {
    std::string title;
    std::string icy_text;
    bool operator==(const StreamTitle&) const = default;
};

// A title and where it begins: a byte offset in a source's audio stream, or a
// frame of a channel's decoded audio, depending on who holds it.
struct TitleAt {
    uint64_t at = 0;
    StreamTitle title;
};

// The StreamTitle value of an ICY metadata text. Titles carry ' and ; unescaped:
// the value ends at a ' followed by ; or the end, else at the first '.
inline std::string IcyTitleValue(std::string_view text) {
    constexpr std::string_view kKey = "StreamTitle='";
    size_t key = text.find(kKey);
    if (key == std::string_view::npos) return {};
    std::string_view rest = text.substr(key + kKey.size());
    size_t end = rest.find('\'');
    for (size_t i = end; i != std::string_view::npos; i = rest.find('\'', i + 1)) {
        if (i + 1 == rest.size() || rest[i + 1] == ';') {
            end = i;
            break;
        }
    }
    if (end == std::string_view::npos) end = rest.size();
    return BoundedTitle(rest.substr(0, end));
}

inline StreamTitle IcyTitle(std::string_view icy_text) {
    return {IcyTitleValue(icy_text), BoundedTitle(icy_text)};
}

// The title as a listener reads it (the TITLE tag): valid UTF-8, an ICY title
// in ISO-8859-1 converted, without blanks at the ends.
inline std::string PlainTitle(std::string_view title) {
    size_t begin = 0, end = title.size();
    while (begin < end && static_cast<unsigned char>(title[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(title[end - 1]) <= 0x20) --end;
    title = title.substr(begin, end - begin);
    return IsValidUtf8(title) ? std::string(title) : Latin1ToUtf8(title);
}

// The text the META tag shows: the station's own ICY text, else one made from the title.
inline std::string MetaText(const StreamTitle& t) {
    if (!t.icy_text.empty()) return t.icy_text;
    if (t.title.empty()) return {};
    return "StreamTitle='" + t.title + "';";
}

}  // namespace kw
