// The station list (stations.xml, read only) and the favourites file
// (favoriten.txt, edited by the user and by the star button).
#include "ucore_files.h"
#include "ucore_stations.h"
#include "ucore_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "ascii_text.h"

// ---- Station list -----------------------------------------------------------

namespace {

constexpr std::string_view StationOpenTag = "<station>", StationCloseTag = "</station>";

size_t CountOf(std::string_view text, std::string_view what) {
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string_view::npos;
         pos = text.find(what, pos + what.size()))
        ++count;
    return count;
}

// A block without an address is no station.
void AddStationFromBlock(TStationArray& stations, std::string_view block) {
    TStation station;
    station.Url = TagValue(block, "Url");
    if (station.Url.empty() || station.Url.size() > MaxAddressLength) return;
    station.Name = TagValue(block, "Name");
    if (station.Name.empty()) station.Name = HostOfUrl(station.Url);
    station.Bitrate = TagValue(block, "Bitrate");
    std::string logo = TagValue(block, "Logo");
    if (ascii::StartsWithNoCase(logo, "http://") || ascii::StartsWithNoCase(logo, "https://")) station.Logo = std::move(logo);
    stations.push_back(std::move(station));
}

}  // namespace

// The list can hold a hundred thousand stations: the text is held once and
// the blocks are only looked at, never copied.
void LoadStations(const std::string& appFolder, TStationArray& stations) {
    stations.clear();
    std::string content;
    if (!ReadTextJoined(appFolder + "stations.xml", content)) return;
    const std::string_view text = content;
    stations.reserve(CountOf(text, StationOpenTag));
    size_t pos = 0;
    for (;;) {
        const size_t open = text.find(StationOpenTag, pos);
        if (open == std::string_view::npos) return;
        const size_t close = text.find(StationCloseTag, open);
        if (close == std::string_view::npos) return;
        AddStationFromBlock(stations, text.substr(open, close - open));
        pos = close + StationCloseTag.size();
    }
}

int RowOfUrl(const TStationArray& list, const std::string& url, int preferred, bool last) {
    if (url.empty()) return -1;
    if (preferred >= 0 && preferred < int(list.size()) && list[size_t(preferred)].Url == url) return preferred;
    int row = -1;
    for (int i = 0; i < int(list.size()); ++i) {
        if (list[size_t(i)].Url != url) continue;
        row = i;
        if (!last) break;
    }
    return row;
}

bool ContainsUrl(const TStationArray& stations, const std::string& url) {
    return std::any_of(stations.begin(), stations.end(),
                       [&](const TStation& s) { return s.Url == url; });
}

void AddStationUnique(TStationArray& stations, const TStation& station) {
    if (!ContainsUrl(stations, station.Url)) stations.push_back(station);
}

// Linear in the number of stations: the addresses taken are hashed. The
// views point into the inputs, which stay put while the result grows.
TStationArray MergeStations(const TStationArray& first, const TStationArray& second) {
    TStationArray merged;
    merged.reserve(first.size() + second.size());
    std::unordered_set<std::string_view> taken(first.size() + second.size());
    for (const TStationArray* list : {&first, &second})
        for (const TStation& s : *list)
            if (taken.insert(s.Url).second) merged.push_back(s);
    return merged;
}

// ---- Favourites -------------------------------------------------------------

namespace {

std::string FavouritesPath(const std::string& appFolder) { return appFolder + "favoriten.txt"; }

// An address ends at the first blank, tab or control character.
std::string AddressAt(std::string_view text) {
    const auto* end = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    return std::string(text.begin(), end);
}

// One line of the file may never hold a line break.
std::string OneLine(std::string s) {
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// The reader takes the first "http://" or "https://" on a line for the
// address, so a name must hold no "://": a blank goes after each colon
// before "//". Nothing can form a new one, since no ":" is followed by "//".
std::string WithoutScheme(const std::string& name) {
    std::string out;
    out.reserve(name.size() + 8);
    for (size_t i = 0; i < name.size(); ++i) {
        out += name[i];
        if (name[i] == ':' && name.compare(i + 1, 2, "//") == 0) out += ' ';
    }
    return out;
}

// A name as a line of the file can hold it: one line, no address, no
// control characters and never starting like a comment ("#1 Hits"), which
// would hide the whole line. Invalid UTF-8 is taken as ISO-8859-1 here, as
// the reader would take the whole line, address included.
std::string WritableName(const std::string& name) {
    std::string n = IsValidUtf8(name) ? name : Latin1ToUtf8(name);
    for (char& c : n)
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = ' ';
    n = Trim(WithoutScheme(n));
    // A byte-order mark at the start of a file is no part of its first line.
    for (;;) {
        if (n.rfind("\xEF\xBB\xBF", 0) == 0) n.erase(0, 3);
        else if (!n.empty() && (n[0] == '#' || n[0] == ';' || n[0] == ' ')) n.erase(0, 1);
        else break;
    }
    return Trim(n);
}

// The name a new favourite is written with; without one of its own, its
// host's, which must be writable too ("http://#…" has the host "#").
std::string FavouriteName(const std::string& name, const std::string& address) {
    std::string n = WritableName(name);
    if (n.empty()) n = WritableName(HostOfUrl(address));
    return n.empty() ? "Sender" : n;
}

constexpr std::string_view LogoKey = "logo=";

bool IsWebAddress(std::string_view text) {
    return ascii::StartsWithNoCase(text, "http://") || ascii::StartsWithNoCase(text, "https://");
}

// The logo's address among the words after a station's address; empty: none.
std::string LogoAfterAddress(std::string_view rest) {
    size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && static_cast<unsigned char>(rest[pos]) <= ' ') ++pos;
        const std::string word = AddressAt(rest.substr(pos));
        pos += word.size();
        if (!ascii::StartsWithNoCase(word, LogoKey)) continue;
        const std::string address = word.substr(LogoKey.size());
        if (IsWebAddress(address) && address.size() <= MaxAddressLength) return address;
    }
    return {};
}

// " logo=<address>" for a line, or nothing when the address would not
// survive on one line as one word.
std::string LogoSuffix(const std::string& logo) {
    const bool oneWord = std::none_of(logo.begin(), logo.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    if (logo.empty() || !oneWord || !IsWebAddress(logo) || logo.size() > MaxAddressLength) return {};
    return "  " + std::string(LogoKey) + logo;
}

const std::vector<std::string>& DefaultFavourites() {
    static const std::vector<std::string> lines = {
        "# Klangwerft Player - Favoriten",
        "#",
        "# Eine Zeile pro Sender:    Name = Adresse",
        "# Zeilen, die mit # beginnen, werden ignoriert.",
        "# Erlaubt sind direkte Stream-Adressen (MP3/AAC) sowie .pls- und .m3u-Playlisten.",
        "# Nach dem Speichern im Player auf \"Favoriten\" klicken, um die Liste neu zu laden.",
        "",
        "Deutschlandfunk = https://st01.sslstream.dlf.de/dlf/01/128/mp3/stream.mp3",
        "Deutschlandfunk Kultur = https://st02.sslstream.dlf.de/dlf/02/128/mp3/stream.mp3",
        "",
        "# Weitere Beispiele (# am Anfang entfernen):",
        "# Mein Lieblingssender = https://radio.example.org/stream.mp3",
    };
    return lines;
}

}  // namespace

bool ParseStationLine(const std::string& line, TStation& station) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') return false;
    const std::string lower = ascii::Lower(trimmed);
    const size_t https = lower.find("https://"), http = lower.find("http://");
    const size_t at = std::min(https, http);
    if (at == std::string::npos) return false;

    std::string name = Trim(trimmed.substr(0, at));
    std::string url = AddressAt(std::string_view(trimmed).substr(at));
    if (url.size() > MaxAddressLength) return false;
    station.Logo = LogoAfterAddress(std::string_view(trimmed).substr(at + url.size()));
    // Separators and blanks of any kind, in any order, so that the name
    // written back as "name = address" reads the same.
    auto separator = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '=' || c == '|'; };
    while (!name.empty() && separator(name.back())) name.pop_back();
    if (name.empty()) name = HostOfUrl(url);

    station.Name = std::move(name);
    station.Url = std::move(url);
    station.Bitrate.clear();
    return true;
}

void EnsureFavouritesFile(const std::string& appFolder) {
    struct stat st {};
    if (stat(FavouritesPath(appFolder).c_str(), &st) == 0) return;  // follows links
    TTextLines lines;
    lines.Lines = DefaultFavourites();
    lines.SaveToFile(FavouritesPath(appFolder));
}

void LoadFavourites(const std::string& appFolder, TStationArray& favourites) {
    favourites.clear();
    EnsureFavouritesFile(appFolder);
    TTextLines lines;
    if (!ReadTextLines(FavouritesPath(appFolder), lines)) return;
    TStation station;
    for (const std::string& line : lines.Lines)
        if (ParseStationLine(line, station)) favourites.push_back(station);
}

void AddFavourite(const std::string& appFolder, const std::string& name, const std::string& url) {
    AddFavourites(appFolder, {TStation{name, url, {}, {}}});
}

bool AddFavourites(const std::string& appFolder, const TStationArray& stations) {
    EnsureFavouritesFile(appFolder);
    TTextLines lines;
    if (!ReadTextLines(FavouritesPath(appFolder), lines)) return false;
    for (const TStation& station : stations) {
        // An address with a line break would otherwise split into two lines.
        const std::string address = OneLine(station.Url);
        lines.Lines.push_back(FavouriteName(station.Name, address) + " = " + address + LogoSuffix(station.Logo));
    }
    return lines.SaveToFile(FavouritesPath(appFolder));
}

void RemoveFavourite(const std::string& appFolder, const std::string& url) {
    TTextLines lines;
    if (!ReadTextLines(FavouritesPath(appFolder), lines)) return;
    TStation station;
    std::erase_if(lines.Lines, [&](const std::string& line) {
        return ParseStationLine(line, station) && station.Url == url;
    });
    lines.SaveToFile(FavouritesPath(appFolder));
}
