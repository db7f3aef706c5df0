// Reading text files in whatever encoding an editor saved them, and writing
// them back in the same encoding.
#include "ucore_files.h"
#include "ucore_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;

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
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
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
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t follow = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
                                : (lead & 0xF8) == 0xF0 ? 3 : 4;
    if (follow == 0 || follow == 4 || follow > s.size() - i - 1) {
        ++i;
        return lead;
    }
    char32_t cp = lead & (0x3F >> follow);
    for (size_t k = 1; k <= follow; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return lead;
        }
        cp = cp << 6 | (b & 0x3F);
    }
    i += follow + 1;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return ReplacementChar;
    return cp;
}

void AppendUnit(std::string& out, char32_t unit, bool bigEndian) {
    const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
}

std::string Utf8ToUtf16(const std::string& text, bool bigEndian) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    AppendUnit(out, 0xFEFF, bigEndian);
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = NextCodePoint(text, i);
        if (cp >= 0x10000) {
            AppendUnit(out, 0xD800 + ((cp - 0x10000) >> 10), bigEndian);
            AppendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), bigEndian);
        } else {
            AppendUnit(out, cp, bigEndian);
        }
    }
    return out;
}

// Only a regular file of sane size is read: a FIFO would block the GUI
// thread in open(), a device such as /dev/zero would never end. Anything
// else reads as missing.
bool ReadWholeFile(const std::string& path, std::string& data) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !IsDataFile(st)) {
        close(fd);
        return false;
    }
    // Room for the whole file and one more byte, so that neither reading nor
    // a final line end added by ReadTextJoined has to move the text.
    data.reserve(static_cast<size_t>(st.st_size) + 1);
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
        if (data.size() > MaxDataFileBytes) {  // grew while being read
            ok = false;
            break;
        }
    }
    close(fd);
    if (!ok) data.clear();
    return ok;
}

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Decodes in place by the byte-order mark; the UTF-8 text is left without it.
void DecodeByMark(std::string& text, TTextEncoding& encoding) {
    if (StartsWith(text, Utf8Mark)) {
        encoding = TTextEncoding::Utf8Bom;
        text.erase(0, Utf8Mark.size());
    } else if (StartsWith(text, "\xFF\xFE")) {
        encoding = TTextEncoding::Utf16LeBom;
        text = Utf16ToUtf8(text, 2, false);
    } else if (StartsWith(text, "\xFE\xFF")) {
        encoding = TTextEncoding::Utf16BeBom;
        text = Utf16ToUtf8(text, 2, true);
    } else {
        encoding = TTextEncoding::Utf8;
    }
}

bool ReadDecodedText(const std::string& path, std::string& text, TTextEncoding& encoding) {
    text.clear();
    encoding = TTextEncoding::Utf8;
    if (!ReadWholeFile(path, text)) return false;
    DecodeByMark(text, encoding);
    return true;
}

// Calls visit(line) for each line; lines end with CR LF, LF or CR, and a
// last line without an end counts when it is not empty. Further marks at the
// very start (editors adding their own) are no part of the first line, so a
// rewrite gives the same lines; their bytes are no CR or LF, so they always
// lie inside that line.
// `visit` may overwrite the text up to and including the line's end.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
    const size_t n = text.size();
    size_t start = 0;
    size_t skip = 0;
    while (StartsWith(text.substr(skip), Utf8Mark)) skip += Utf8Mark.size();
    auto emit = [&](size_t end) {
        visit(text.substr(start + skip, end - start - skip));
        skip = 0;
    };
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        const bool crLf = text[i] == '\r' && i + 1 < n && text[i + 1] == '\n';
        emit(i);
        if (crLf) ++i;
        start = i + 1;
    }
    if (start < n) emit(n);
}

// Valid UTF-8 throughout: only the line ends change, and the text never
// grows before its last line, so the lines are moved down in place.
void JoinLinesInPlace(std::string& text) {
    char* const data = text.data();
    const size_t capacityEnd = text.size();
    size_t written = 0;
    bool finalEndMissing = false;
    ForEachLine(text, [&](std::string_view line) {
        std::memmove(data + written, line.data(), line.size());
        written += line.size();
        if (written < capacityEnd) data[written++] = '\n';
        else finalEndMissing = true;  // last line without an end and nothing removed
    });
    text.resize(written);
    if (finalEndMissing) text += '\n';
}

// Some lines in ISO-8859-1: those grow when converted, so build a new text.
void JoinLinesConverted(std::string& text) {
    std::string joined;
    joined.reserve(text.size() + text.size() / 4 + 1);
    ForEachLine(text, [&](std::string_view line) {
        if (IsValidUtf8(line)) joined += line;
        else joined += Latin1ToUtf8(line);
        joined += '\n';
    });
    text.swap(joined);
}

}  // namespace

bool ReadTextLines(const std::string& path, TTextLines& lines) {
    lines.Lines.clear();
    std::string text;
    if (!ReadDecodedText(path, text, lines.Encoding)) return false;
    // CR and LF never occur inside a UTF-8 sequence, so a text that is valid
    // as a whole is valid line by line.
    const bool allUtf8 = IsValidUtf8(text);
    ForEachLine(text, [&](std::string_view line) {
        if (allUtf8 || IsValidUtf8(line)) lines.Lines.emplace_back(line);
        else lines.Lines.push_back(Latin1ToUtf8(line));
    });
    return true;
}

bool ReadTextJoined(const std::string& path, std::string& text) {
    TTextEncoding encoding;
    if (!ReadDecodedText(path, text, encoding)) return false;
    if (IsValidUtf8(text)) JoinLinesInPlace(text);
    else JoinLinesConverted(text);
    return true;
}

bool TTextLines::SaveToFile(const std::string& path) const {
    size_t total = 0;
    for (const std::string& line : Lines) total += line.size() + 1;
    std::string text;
    text.reserve(total + 3);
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
