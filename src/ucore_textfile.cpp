// Reading text files in whatever encoding an editor saved them, and writing
// them back in the same encoding.
#include "ucore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;

// Expects a code point up to U+10FFFF that is no surrogate; it checks neither, and Utf16ToUtf8
// sees to both. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 bytes (mark already removed) to UTF-8. Unpaired surrogates become
// U+FFFD; an odd trailing byte is dropped.
std::string Utf16ToUtf8(const std::string& bytes, size_t start, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    auto unitAt = [&](size_t i) -> char32_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    };
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        const char32_t unit = unitAt(i);
        // The low half needs bytes i + 2 and i + 3. A high surrogate that ends the text fails this
        // test and becomes U+FFFD below.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00: (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Together with the loop's own step this passes both halves. When the second unit
                // is no low surrogate, only the first is used up and the second is decoded on its
                // own.
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? ReplacementChar : unit);
    }
    return out;
}

// Next code point of a UTF-8 text. A byte that starts no well-formed
// sequence is taken as ISO-8859-1, so nothing is lost on the way to UTF-16.
char32_t NextCodePoint(const std::string& s, size_t& i) {
    // The caller keeps i < s.size(); each call moves i on by at least one byte, so a loop over the
    // text ends.
    const auto lead = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes the lead asks for; 4 marks a byte that cannot lead,
    // 0x80..0xBF or 0xF8..0xFF.
    size_t follow = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
                                : (lead & 0xF8) == 0xF0 ? 3 : 4;
    if (follow == 0 || follow == 4 || follow > s.size() - i - 1) {
        ++i;
        return lead;
    }
    // Keeps the payload bits of the lead: mask 0x1F, 0x0F or 0x07 for 1, 2 or 3 following bytes.
    char32_t cp = lead & (0x3F >> follow);
    for (size_t k = 1; k <= follow; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead is used up; the bytes after it are looked at afresh by the next call.
            ++i;
            return lead;
        }
        cp = cp << 6 | (b & 0x3F);
    }
    i += follow + 1;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return ReplacementChar;
    return cp;
}

// Takes one 16-bit unit; Utf8ToUtf16 splits larger code points before they get here.
void AppendUnit(std::string& out, char32_t unit, bool bigEndian) {
    const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
}

std::string Utf8ToUtf16(const std::string& text, bool bigEndian) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    // The mark goes first, since DecodeByMark knows UTF-16 by nothing else when the file is read
    // again.
    AppendUnit(out, 0xFEFF, bigEndian);
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = NextCodePoint(text, i);
        if (cp >= 0x10000) {
            // The reverse of the joining in Utf16ToUtf8: 0x1F600 - 0x10000 = 0xF600, which gives
            // D83D and DE00.
            AppendUnit(out, 0xD800 + ((cp - 0x10000) >> 10), bigEndian);
            AppendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), bigEndian);
        } else {
            AppendUnit(out, cp, bigEndian);
        }
    }
    return out;
}

// Appends to `data`; after a read error the bytes read so far stay in it although the result is
// false.
bool ReadWholeFile(const std::string& path, std::string& data) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

bool StartsWith(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && std::string_view(s).substr(0, prefix.size()) == prefix;
}

// Decodes by the byte-order mark and returns the UTF-8 text without it.
std::string DecodeByMark(const std::string& raw, TTextEncoding& encoding) {
    if (StartsWith(raw, "\xEF\xBB\xBF")) {
        encoding = TTextEncoding::Utf8Bom;
        return raw.substr(3);
    }
    if (StartsWith(raw, "\xFF\xFE")) {
        encoding = TTextEncoding::Utf16LeBom;
        return Utf16ToUtf8(raw, 2, false);
    }
    if (StartsWith(raw, "\xFE\xFF")) {
        encoding = TTextEncoding::Utf16BeBom;
        return Utf16ToUtf8(raw, 2, true);
    }
    encoding = TTextEncoding::Utf8;
    return raw;
}

// CR, LF and CR LF each end one line, so "a\r\n\nb" gives "a", "" and "b". An end at the very end
// of the text adds no empty line, and empty text gives none.
void SplitLines(const std::string& text, std::vector<std::string>& lines) {
    size_t start = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text, start, i - start);
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.emplace_back(text, start, n - start);
}

}  // namespace

// On failure `lines` is left empty with encoding Utf8, whatever it held before.
bool ReadTextLines(const std::string& path, TTextLines& lines) {
    lines.Lines.clear();
    lines.Encoding = TTextEncoding::Utf8;
    std::string raw;
    if (!ReadWholeFile(path, raw)) return false;
    SplitLines(DecodeByMark(raw, lines.Encoding), lines.Lines);
    // DecodeByMark removes one mark; a second one right behind it, also from UTF-16, would
    // otherwise stay as invisible bytes in the first line.
    if (!lines.Lines.empty() && StartsWith(lines.Lines.front(), "\xEF\xBB\xBF"))
        lines.Lines.front().erase(0, 3);
    // Judged line by line, so a single Latin-1 line is converted without touching valid UTF-8
    // lines beside it.
    for (std::string& line : lines.Lines)
        if (!IsValidUtf8(line)) line = Latin1ToUtf8(line);
    return true;
}

bool TTextLines::SaveToFile(const std::string& path) const {
    size_t total = 0;
    for (const std::string& line : Lines) total += line.size() + 1;
    std::string text;
    text.reserve(total + 3);
    // Only the UTF-8 mark is put in here; Utf8ToUtf16 writes its own, and one in `text` as well
    // would double it.
    if (Encoding == TTextEncoding::Utf8Bom) text = "\xEF\xBB\xBF";
    for (const std::string& line : Lines) {
        text += line;
        text += '\n';
    }
    switch (Encoding) {
        case TTextEncoding::Utf16LeBom: return WriteFileAtomic(path, Utf8ToUtf16(text, false));
        case TTextEncoding::Utf16BeBom: return WriteFileAtomic(path, Utf8ToUtf16(text, true));
        default: return WriteFileAtomic(path, text);
    }
}
