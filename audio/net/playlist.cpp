/*
 * Judges whether a response is audio, a playlist or a web page, from its content type, its address
 * or its first bytes, and turns playlist text into absolute addresses. The three classifiers do
 * not consult each other and answer Unknown when their own evidence does not decide. The parsers
 * copy entries out of the body as written, and ResolveEntry then completes each one against the
 * playlist's address. The helpers return views into the text they are given, so that text must
 * outlive them.
 */
#include "net/playlist.h"

#include <algorithm>
#include <map>

#include "ascii_text.h"
#include "net/curl_handles.h"

namespace kw::net {
namespace {

std::string_view Trim(std::string_view s) {
    // Control characters count as blank along with the space. Without the cast, bytes from 0x80 up
    // would be negative where char is signed, and UTF-8 text would be trimmed away.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr clamps to the length of s, so a text shorter than the prefix just compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

std::string_view StripBom(std::string_view s) {
    return StartsWith(s, "\xEF\xBB\xBF") ? s.substr(3) : s;
}

// Splits at LF, CR LF or CR.
std::vector<std::string_view> Lines(std::string_view s) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\n' && s[i] != '\r') continue;
        lines.push_back(s.substr(start, i - start));
        // Steps over the LF of a CR LF pair, so "a\r\nb" gives two lines, not three with an empty
        // one between.
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // The last line may lack a terminator; a text that ends with one adds no empty line.
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

bool IsHttpAddress(std::string_view line) {
    return ascii::StartsWithNoCase(line, "http://") || ascii::StartsWithNoCase(line, "https://");
}

bool LooksLikeAudio(std::string_view h) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(h[i]); };
    if (StartsWith(h, "ID3") || StartsWith(h, "OggS") || StartsWith(h, "fLaC")) return true;
    // MPEG audio and ADTS frame sync: 0xFF then 0xE0..0xFF.
    return h.size() >= 2 && byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0;
}

// "host:8000/mount" or "host:8000": a scheme-less address that URL parsers take for a scheme.
bool IsHostPortAddress(std::string_view entry) {
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = entry.substr(0, colon);
    bool host_ok = std::all_of(host.begin(), host.end(), [](char c) {
        return ascii::IsAlnum(c) || c == '.' || c == '-';
    });
    std::string_view rest = entry.substr(colon + 1);
    size_t digits = 0;
    while (digits < rest.size() && ascii::IsDigit(rest[digits])) ++digits;
    return host_ok && digits > 0 && (digits == rest.size() || rest[digits] == '/');
}

}  // namespace

BodyKind KindFromContentType(std::string_view content_type) {
    // Without a semicolon find gives npos, and substr then takes the whole value.
    std::string type = std::string(Trim(content_type.substr(0, content_type.find(';'))));
    type = ascii::Lower(type);
    // The playlist types must be tested before the general "audio/" prefix below, which would
    // claim several of them as a stream.
    if (type == "audio/x-scpls") return BodyKind::Pls;
    if (type == "audio/x-mpegurl" || type == "audio/mpegurl" || type == "application/x-mpegurl")
        return BodyKind::M3u;
    if (type == "application/vnd.apple.mpegurl") return BodyKind::Hls;
    if (type == "text/html") return BodyKind::Html;
    if (StartsWith(type, "audio/") || type == "application/ogg") return BodyKind::Audio;
    return BodyKind::Unknown;
}

BodyKind KindFromUrl(std::string_view url) {
    // The query and fragment are cut off first, so "list.pls?id=1" still ends with .pls.
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto ends = [&](std::string_view ext) { return ascii::EndsWithNoCase(name, ext); };
    if (ends(".pls")) return BodyKind::Pls;
    // The .m3u8 ending alone does not give Hls; that takes the content type or the tags in the
    // body.
    if (ends(".m3u") || ends(".m3u8")) return BodyKind::M3u;
    return BodyKind::Unknown;
}

BodyKind SniffBody(std::string_view head) {
    head = StripBom(head);
    if (LooksLikeAudio(head)) return BodyKind::Audio;
    std::string_view text = Trim(head);
    if (ascii::StartsWithNoCase(text, "[playlist]")) return BodyKind::Pls;
    if (ascii::StartsWithNoCase(text, "<!doctype") || ascii::StartsWithNoCase(text, "<html")) return BodyKind::Html;
    bool extended = StartsWith(text, "#EXTM3U");
    // Only the tags inside head count: if it is cut off before the first one, the answer is M3u.
    if (extended && text.find("#EXT-X-") != std::string_view::npos) return BodyKind::Hls;
    if (extended) return BodyKind::M3u;
    for (std::string_view line : Lines(text)) {
        line = Trim(line);
        if (line.empty() || line.front() == '#') continue;
        // The first line that is neither empty nor a comment decides; later lines are not looked
        // at.
        return IsHttpAddress(line) ? BodyKind::M3u : BodyKind::Unknown;
    }
    return BodyKind::Unknown;
}

std::vector<std::string> ParsePls(std::string_view body) {
    std::map<long, std::string> files;  // grouped by entry number, not by line order
    for (std::string_view line : Lines(StripBom(body))) {
        line = Trim(line);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = Trim(line.substr(0, eq));
        // A bare "File" has no number to convert. The limit of 12 characters leaves at most 8
        // digits, which fit any long, so stol below cannot overflow.
        if (!ascii::StartsWithNoCase(key, "file") || key.size() == 4 || key.size() > 12) continue;
        std::string_view number = key.substr(4);
        if (!std::all_of(number.begin(), number.end(), ascii::IsDigit)) continue;
        std::string_view value = Trim(line.substr(eq + 1));
        // emplace keeps the first entry when a number repeats, and "File01" repeats "File1".
        if (!value.empty()) files.emplace(std::stol(std::string(number)), std::string(value));
    }
    std::vector<std::string> entries;
    // The map runs in ascending numeric order, so File10 comes after File2.
    for (auto& [number, file] : files) entries.push_back(std::move(file));
    return entries;
}

std::vector<std::string> ParseM3u(std::string_view body) {
    std::vector<std::string> entries;
    for (std::string_view line : Lines(StripBom(body))) {
        line = Trim(line);
        if (!line.empty() && line.front() != '#') entries.emplace_back(line);
    }
    return entries;
}

std::string ResolveEntry(const std::string& base_url, const std::string& entry) {
    std::string target = entry;
    if (target.find("://") == std::string::npos && IsHostPortAddress(target)) target = "http://" + target;
    CurlUrl url(curl_url());
    if (!url) return {};
    // A failed set keeps the old base, so every step is checked.
    if (curl_url_set(url.get(), CURLUPART_URL, base_url.c_str(), 0) != CURLUE_OK) return {};
    // Setting a second URL on a handle that already holds one resolves it relative to the first:
    // "a.mp3" against "dir/list.m3u" becomes "dir/a.mp3".
    if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) return {};
    char* scheme = nullptr;
    char* full = nullptr;
    std::string result;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_URL, &full, 0) == CURLUE_OK) {
        if (ascii::EqualNoCase(scheme, "http") || ascii::EqualNoCase(scheme, "https")) result = full;
    }
    // Both strings are allocated by libcurl and must be freed with its own function; a null from a
    // failed get is accepted.
    curl_free(scheme);
    curl_free(full);
    return result;
}

}  // namespace kw::net
