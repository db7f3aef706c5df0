// Stations wrap their titles in tracking fields, repeat their own name as
// the artist or send it alone between songs. This unit finds the song.
#include "utitle_clean.h"

#include <array>

#include "ascii_text.h"

namespace {

constexpr std::string_view Separators[] = {" - ", " \u2013 ", " \u2014 "};

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string TrimmedText(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

size_t FindNoCase(std::string_view text, std::string_view what) {
    if (what.size() > text.size()) return std::string_view::npos;
    for (size_t i = 0; i + what.size() <= text.size(); ++i)
        if (ascii::EqualNoCase(text.substr(i, what.size()), what)) return i;
    return std::string_view::npos;
}

// The value of the field `key="…"` (or key='…') in `text`; `found` says whether it is there.
std::string QuotedValue(std::string_view text, std::string_view key, bool& found) {
    found = false;
    size_t at = FindNoCase(text, key);
    while (at != std::string_view::npos) {
        const size_t quote = at + key.size();
        const bool startsField = at == 0 || IsBlank(text[at - 1]) || text[at - 1] == ';';
        if (startsField && quote < text.size() && (text[quote] == '"' || text[quote] == '\'')) {
            // ICY values are not escaped: a ' inside ends the value only before a ;.
            size_t end = text[quote] == '\'' ? text.find("';", quote + 1) : text.find('"', quote + 1);
            if (end == std::string_view::npos && text[quote] == '\'') end = text.rfind('\'');
            if (end == quote) end = std::string_view::npos;
            found = true;
            return std::string(text.substr(quote + 1, end == std::string_view::npos ? end : end - quote - 1));
        }
        const size_t next = FindNoCase(text.substr(at + 1), key);
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return {};
}

// Only spaces, dashes and similar punctuation: a placeholder, no title.
bool OnlyFiller(std::string text) {
    for (std::string_view dash : {"\u2013", "\u2014"})
        for (size_t at = text.find(dash); at != std::string::npos; at = text.find(dash))
            text.erase(at, dash.size());
    for (char c : text)
        if (!IsBlank(c) && std::string_view("-_.|/*~:").find(c) == std::string_view::npos) return false;
    return true;
}

bool IsAdvertising(std::string_view text) {
    static constexpr std::array<std::string_view, 9> Whole = {
        "werbung", "advertisement", "advert", "commercial", "commercial break",
        "ad break", "adbreak", "spot block", "spot block end"};
    for (std::string_view word : Whole)
        if (ascii::EqualNoCase(text, word)) return true;
    return FindNoCase(text, "adw_ad=") != std::string_view::npos ||
           FindNoCase(text, "adContext=") != std::string_view::npos;
}

// The title inside tracking fields: iHeart-style `Artist - text="Title" song_spot=…`,
// a whole `StreamTitle='…';StreamUrl='…'` block, or a leftover StreamUrl field.
std::string Unwrapped(std::string_view raw) {
    bool found = false;
    std::string inner = QuotedValue(raw, "StreamTitle=", found);
    if (found) return inner;
    const std::string text = QuotedValue(raw, "text=", found);
    if (found) {
        const size_t at = FindNoCase(raw, "text=");
        std::string before = TrimmedText(raw.substr(0, at));
        while (!before.empty() && (before.back() == '-' || IsBlank(before.back()))) before.pop_back();
        return before.empty() || TrimmedText(text).empty() ? text : before + " - " + text;
    }
    const size_t url = FindNoCase(raw, "StreamUrl=");
    if (url != std::string_view::npos) {
        std::string before(raw.substr(0, url));
        while (!before.empty() && (before.back() == ';' || IsBlank(before.back()))) before.pop_back();
        return before;
    }
    return std::string(raw);
}

// Splits at the first separator; `found` false when there is none.
bool SplitAt(const std::string& text, std::string& left, std::string& right) {
    size_t best = std::string::npos, width = 0;
    for (std::string_view sep : Separators) {
        const size_t at = text.find(sep);
        if (at < best) best = at, width = sep.size();
    }
    if (best == std::string::npos) return false;
    left = TrimmedText(std::string_view(text).substr(0, best));
    right = TrimmedText(std::string_view(text).substr(best + width));
    return true;
}

// Drops the station's name where it stands as the first or last part.
std::string WithoutStationName(std::string text, std::string_view station) {
    if (station.empty()) return text;
    std::string left, right;
    if (SplitAt(text, left, right) && ascii::EqualNoCase(left, station) && !right.empty()) text = right;
    for (std::string_view sep : Separators) {
        const size_t at = text.rfind(sep);
        if (at != std::string::npos && ascii::EqualNoCase(TrimmedText(std::string_view(text).substr(at + sep.size())), station))
            return TrimmedText(std::string_view(text).substr(0, at));
    }
    return text;
}

}  // namespace

std::string TCleanTitle::Text() const { return Artist.empty() ? Title : Artist + " - " + Title; }

TCleanTitle CleanTitle(std::string_view raw, std::string_view stationName) {
    TCleanTitle clean;
    const std::string station = TrimmedText(stationName);
    std::string text = TrimmedText(Unwrapped(raw));
    // An empty title clears the running one as always; anything else that is no song is passed over.
    if (raw.empty()) return clean;
    if (IsAdvertising(raw) || IsAdvertising(text) || OnlyFiller(text) ||
        (!station.empty() && ascii::EqualNoCase(text, station))) {
        clean.Ignore = true;
        return clean;
    }
    text = WithoutStationName(text, station);
    std::string artist, title;
    if (SplitAt(text, artist, title) && !artist.empty() && !title.empty()) {
        clean.Artist = artist;
        clean.Title = title;
    } else {
        clean.Title = text;
    }
    return clean;
}
