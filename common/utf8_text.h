// UTF-8 checks for text from files and the network, which may come in
// ISO-8859-1 instead. Header-only, shared by the engine and the player; pure
// functions, any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace utf8_detail {

// Whole files are checked at once; their long ASCII runs go eight bytes a step.
inline size_t SkipAscii(std::string_view s, size_t i) {
    for (uint64_t word; i + 8 <= s.size(); i += 8) {
        std::memcpy(&word, s.data() + i, sizeof word);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace utf8_detail

inline bool IsValidUtf8(std::string_view s) {
    using utf8_detail::SkipAscii;
    const size_t n = s.size();
    for (size_t i = SkipAscii(s, 0); i < n; i = SkipAscii(s, i)) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        size_t follow;
        if (lead < 0x80) follow = 0;
        else if ((lead & 0xE0) == 0xC0) follow = 1;
        else if ((lead & 0xF0) == 0xE0) follow = 2;
        else if ((lead & 0xF8) == 0xF0) follow = 3;
        else return false;
        if (follow > n - i - 1) return false;
        for (size_t k = 1; k <= follow; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += follow + 1;
    }
    return true;
}

inline std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char c : s) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}
