// Reading and writing station lists for the favourites' import and export.
// Files come from anywhere: every entry is checked and bounded, nothing in
// them is trusted to be well formed.
#include "ufavourites_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "ascii_text.h"
#include "ucommandline.h"
#include "ucore_files.h"
#include "ucore_text.h"
#include "utf8_text.h"

namespace {

constexpr size_t MaxNameBytes = 256;
constexpr size_t MaxSkipShown = 20;

// A name from a file: one line, valid UTF-8 (else read as Latin-1), bounded.
std::string CleanListName(std::string_view raw) {
    // The order matters. Invalid UTF-8 is converted first because the later steps work on UTF-8,
    // control bytes turn into blanks before Trim so that they vanish at the ends, and the cut
    // comes last because Latin-1 conversion can lengthen the text: a byte above 0x7F becomes two.
    std::string name(raw);
    if (!IsValidUtf8(name)) name = Latin1ToUtf8(name);
    // Bytes of a multi-byte UTF-8 character are 0x80 or higher and so pass untouched. The cast
    // keeps them from counting as negative, and thus below the blank, where char is signed.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = ' ';
    name = Trim(WithoutBidiControls(name));
    return CutUtf8(std::move(name), MaxNameBytes);
}

std::string Shortened(std::string_view text) { return CleanListName(text.substr(0, 80)); }

// Replaces byte by byte in one pass, so the ampersand of an entity just written is not escaped
// again: R&B gives R&amp;B. Quotes are replaced too, because WriteOpml puts the text inside
// attributes.
std::string XmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// Collects entries, refusing what no favourite may be.
class TListCollector {
public:
    // Holds a reference, so the result must outlive the collector.
    explicit TListCollector(TStationListRead& result) : Result(result) {}

    // True when the entry was taken.
    bool Add(std::string_view name, std::string_view address) {
        const std::string url = Trim(std::string(address));
        // The limit is tested before the address: once 5000 stations are taken, a further entry is
        // listed as skipped for that reason, whatever its address looks like.
        if (Result.Stations.size() >= MaxImportStations) {
            Skip(name.empty() ? url : name, "mehr als " + std::to_string(MaxImportStations) + " Einträge");
        } else if (!IsPlayableAddress(url)) {
            // The address stands in for a missing name so that the report can point at the entry.
            // If both are empty, What stays empty and TImportReport::Text puts a placeholder
            // there.
            Skip(name.empty() ? url : name, url.empty() ? "keine Adresse" : "keine gültige http- oder https-Adresse");
        } else {
            std::string n = CleanListName(name);
            // The name is tested after cleaning, so one that held nothing but blanks or control
            // characters is replaced by the host as well.
            Result.Stations.push_back({n.empty() ? HostOfUrl(url) : n, url, {}});
            return true;
        }
        return false;
    }

private:
    void Skip(std::string_view what, const std::string& why) { Result.Skipped.push_back({Shortened(what), why}); }
    TStationListRead& Result;
};

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// line break adds no empty line, while an empty line in the middle is kept.
std::vector<std::string_view> LinesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // The last line has no line break. Without this exit npos + 1 would wrap to 0, nothing
        // would be removed and the loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Cuts blanks and control bytes off both ends without copying. The casts keep bytes above 0x7F, as
// in umlauts, from being taken for something below a blank.
std::string_view TrimView(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// The comma before an #EXTINF title: the first one outside the quoted attributes.
size_t TitleComma(std::string_view line) {
    // In #EXTINF:-1 group="a,b",Name the comma between a and b is passed over and the one before
    // Name is returned. A quote left open hides the commas after it; ReadM3u then has no title and
    // the station is named by its host.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ',' && !quoted) return i;
    }
    return std::string_view::npos;
}

// "File3=…" / "Title3=…": the number after `word`, or empty.
std::string PlsNumber(std::string_view line, std::string_view word, std::string_view& value) {
    if (!ascii::StartsWithNoCase(line, word)) return {};
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    // The words passed in contain no '=', so the first one lies behind the word and the length
    // cannot drop below zero.
    const std::string_view number = TrimView(line.substr(word.size(), eq - word.size()));
    if (number.empty() || number.size() > 6 || !std::all_of(number.begin(), number.end(), ascii::IsDigit)) return {};
    value = TrimView(line.substr(eq + 1));
    return std::string(number);
}

void ReadPls(std::string_view text, TListCollector& list) {
    // Two passes over the lines, because a TitleN may stand before or after its FileN. Stations
    // come out in the order of the File lines, not by their numbers.
    const std::vector<std::string_view> lines = LinesOf(text);
    std::vector<std::pair<std::string, std::string_view>> titles;
    std::string_view value;
    for (std::string_view line : lines) {
        const std::string number = PlsNumber(TrimView(line), "Title", value);
        // The cap bounds the search below, which walks through the titles again for every File
        // line.
        if (!number.empty() && titles.size() < MaxImportStations) titles.emplace_back(number, value);
    }
    for (std::string_view line : lines) {
        const std::string number = PlsNumber(TrimView(line), "File", value);
        if (number.empty()) continue;
        std::string_view title;
        // Numbers are compared as text. The loop runs on after a match, so the last of several
        // titles with the same number counts.
        for (const auto& [n, t] : titles)
            if (n == number) title = t;
        list.Add(title, value);
    }
}

// The attribute `name="…"` (or '…') of an XML start tag; case is ignored in the name.
std::string AttributeOf(std::string_view tag, std::string_view name) {
    // The bound leaves at least one character behind the name, where the equals sign or a blank
    // has to follow.
    for (size_t at = 0; at + name.size() < tag.size(); ++at) {
        if (!ascii::EqualNoCase(tag.substr(at, name.size()), name)) continue;
        // The name must begin after a blank or control character. Otherwise a search for URL,
        // which ignores case, would also match the end of xmlUrl.
        if (at == 0 || static_cast<unsigned char>(tag[at - 1]) > ' ') continue;
        size_t eq = at + name.size();
        while (eq < tag.size() && tag[eq] == ' ') ++eq;
        if (eq >= tag.size() || tag[eq] != '=') continue;
        size_t quote = eq + 1;
        while (quote < tag.size() && tag[quote] == ' ') ++quote;
        if (quote >= tag.size() || (tag[quote] != '"' && tag[quote] != '\'')) continue;
        // The value ends at the same kind of quote that opened it, so an apostrophe may stand
        // inside double quotes. Entities are decoded after the end is found, so an escaped quote
        // does not cut the value short.
        const size_t end = tag.find(tag[quote], quote + 1);
        if (end == std::string_view::npos) return {};
        return XmlUnescape(std::string(tag.substr(quote + 1, end - quote - 1)));
    }
    return {};
}

void ReadM3u(std::string_view text, TListCollector& list, TStationIds& ids) {
    // Both carry over from an #EXTINF line to the next address line. Other lines beginning with #
    // and empty lines leave them alone; an address clears them even when it is refused, so that
    // they cannot attach to the station after it.
    std::string title, id;
    for (std::string_view raw : LinesOf(text)) {
        const std::string_view line = TrimView(raw);
        if (ascii::StartsWithNoCase(line, "#EXTINF:")) {
            const size_t comma = TitleComma(line);
            title = comma == std::string_view::npos ? "" : std::string(line.substr(comma + 1));
            // Only the part before the title's comma is searched, so text in a title is not read
            // as an attribute. Without a comma the whole line is searched.
            id = AttributeOf(line.substr(0, comma), M3uStationIdAttribute);
        } else if (!line.empty() && line[0] != '#') {
            // Add runs first, so an id is kept only for a station that was taken. The key is
            // trimmed as Add trims the address, which lets the id be found by the station's Url.
            if (list.Add(title, line) && IsStationId(id) && ids.size() < MaxImportStations)
                ids[Trim(std::string(line))] = id;
            title.clear();
            id.clear();
        }
    }
}

void ReadXspf(std::string_view text, TListCollector& list) {
    // The closing bracket is part of the search text, which keeps <trackList> from matching.
    for (size_t pos = text.find("<track>"); pos != std::string_view::npos; pos = text.find("<track>", pos)) {
        const size_t end = text.find("</track>", pos);
        // A track that is cut off ends the reading; the stations before it stay in the result.
        if (end == std::string_view::npos) return;
        // Searching within one track keeps a missing title from being filled with that of the next
        // track.
        const std::string_view block = text.substr(pos, end - pos);
        list.Add(TagValue(block, "title"), TagValue(block, "location"));
        pos = end;
    }
}

// Every <outline> with an address is a station; the folders around them are not.
void ReadOpml(std::string_view text, TListCollector& list) {
    // The search goes on just behind the start of this tag, not behind a closing tag, so outlines
    // nested in a folder are found too.
    for (size_t pos = text.find("<outline"); pos != std::string_view::npos; pos = text.find("<outline", pos + 1)) {
        const size_t end = text.find('>', pos);
        if (end == std::string_view::npos) return;
        const std::string_view tag = text.substr(pos, end - pos);
        std::string url = AttributeOf(tag, "URL");
        if (url.empty()) url = AttributeOf(tag, "xmlUrl");
        if (url.empty()) url = AttributeOf(tag, "htmlUrl");
        // A folder has no address and is passed over silently; it does not appear among the
        // skipped entries.
        if (url.empty()) continue;
        std::string name = AttributeOf(tag, "text");
        if (name.empty()) name = AttributeOf(tag, "title");
        list.Add(name, url);
    }
}

std::string WriteM3u(const TStationArray& stations, const TStationIds& ids) {
    std::string out = "#EXTM3U\n";
    for (const TStation& s : stations) {
        // Ids are looked up by the exact address. A valid one goes before the comma, where ReadM3u
        // looks for it on import.
        const auto id = ids.find(s.Url);
        out += "#EXTINF:-1";
        if (id != ids.end() && IsStationId(id->second))
            out += std::string(" ") + M3uStationIdAttribute + "=\"" + id->second + "\"";
        out += "," + s.Name + "\n" + s.Url + "\n";
    }
    return out;
}

std::string WritePls(const TStationArray& stations) {
    std::string out = "[playlist]\n";
    for (size_t i = 0; i < stations.size(); ++i) {
        // PLS entries count from 1: the station at index 0 becomes File1, Title1 and Length1.
        const std::string n = std::to_string(i + 1);
        out += "File" + n + "=" + stations[i].Url + "\nTitle" + n + "=" + stations[i].Name + "\nLength" + n + "=-1\n";
    }
    return out + "NumberOfEntries=" + std::to_string(stations.size()) + "\nVersion=2\n";
}

std::string WriteXspf(const TStationArray& stations) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
                      "  <title>Klangwerft Player - Favoriten</title>\n  <trackList>\n";
    // Escaping is needed for addresses as well, since a query such as ?a=1&b=2 would not be
    // well-formed XML.
    for (const TStation& s : stations)
        out += "    <track>\n      <location>" + XmlEscaped(s.Url) + "</location>\n      <title>" + XmlEscaped(s.Name) +
               "</title>\n    </track>\n";
    return out + "  </trackList>\n</playlist>\n";
}

std::string WriteOpml(const TStationArray& stations) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n"
                      "  <head><title>Klangwerft Player - Favoriten</title></head>\n  <body>\n";
    for (const TStation& s : stations)
        out += "    <outline type=\"audio\" text=\"" + XmlEscaped(s.Name) + "\" URL=\"" + XmlEscaped(s.Url) + "\"/>\n";
    return out + "  </body>\n</opml>\n";
}

// The file's text, or false with the reason; bounded like a playlist.
bool ReadListFile(const std::string& path, std::string& text, std::string& error) {
    // Type and size are checked before anything is read. stat follows symbolic links, so a link to
    // a regular file is accepted, while a folder or a pipe is not. A file of exactly 1048576 bytes
    // still passes.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "Die Datei „" + path + "“ gibt es nicht.";
    } else if (!S_ISREG(st.st_mode)) {
        error = "„" + path + "“ ist keine Datei.";
    } else if (st.st_size > MaxPlaylistBytes) {
        error = "„" + path + "“ ist zu groß (höchstens " + std::to_string(MaxPlaylistBytes / (1024 * 1024)) + " MB).";
    } else if (!ReadTextJoined(path, text)) {
        error = "Die Datei „" + path + "“ lässt sich nicht lesen.";
    } else {
        return true;
    }
    return false;
}

}  // namespace

bool ListFormatOfPath(const std::string& path, TListFormat& format) {
    // Case is ignored, so "Liste.M3U8" is M3u. For an unknown ending `format` keeps the value it
    // had.
    if (ascii::EndsWithNoCase(path, ".m3u") || ascii::EndsWithNoCase(path, ".m3u8")) format = TListFormat::M3u;
    else if (ascii::EndsWithNoCase(path, ".pls")) format = TListFormat::Pls;
    else if (ascii::EndsWithNoCase(path, ".xspf")) format = TListFormat::Xspf;
    else if (ascii::EndsWithNoCase(path, ".opml")) format = TListFormat::Opml;
    else return false;
    return true;
}

TStationListRead ParseStationList(std::string_view text, TListFormat format) {
    TStationListRead result;
    // The collector writes straight into `result`; the ids go past it, since ReadM3u is the one
    // reader that finds any.
    TListCollector list(result);
    switch (format) {
        case TListFormat::M3u: ReadM3u(text, list, result.Ids); break;
        case TListFormat::Pls: ReadPls(text, list); break;
        case TListFormat::Xspf: ReadXspf(text, list); break;
        case TListFormat::Opml: ReadOpml(text, list); break;
    }
    return result;
}

std::string WriteStationList(const TStationArray& stations, TListFormat format, const TStationIds& ids) {
    switch (format) {
        case TListFormat::M3u: return WriteM3u(stations, ids);
        case TListFormat::Pls: return WritePls(stations);
        case TListFormat::Xspf: return WriteXspf(stations);
        case TListFormat::Opml: return WriteOpml(stations);
    }
    // Reached only with a value outside the enumeration.
    return {};
}

std::string TImportReport::Text() const {
    if (!Ok) return Error;
    std::string text = std::to_string(Taken.size()) + " Sender übernommen";
    if (Skipped.empty()) return text + ".";
    text += ", " + std::to_string(Skipped.size()) + " übersprungen:";
    // With 25 skipped entries, 20 get a line of their own and the last line names the remaining 5.
    for (size_t i = 0; i < Skipped.size() && i < MaxSkipShown; ++i)
        text += "\n" + (Skipped[i].What.empty() ? std::string("(ohne Namen)") : Skipped[i].What) + ": " + Skipped[i].Why;
    if (Skipped.size() > MaxSkipShown) text += "\n… und " + std::to_string(Skipped.size() - MaxSkipShown) + " weitere";
    return text;
}

TImportReport ImportFavourites(const std::string& appFolder, const std::string& path) {
    TImportReport report;
    TListFormat format{};
    std::string text;
    if (!ListFormatOfPath(path, format)) {
        report.Error = "„" + path + "“ ist keine Senderliste (.m3u, .m3u8, .pls, .xspf, .opml).";
        return report;
    }
    if (!ReadListFile(path, text, report.Error)) return report;
    TStationListRead read = ParseStationList(text, format);
    // Entries refused while parsing come first; duplicates found below are appended to them.
    report.Skipped = std::move(read.Skipped);
    TStationArray favourites;
    LoadFavourites(appFolder, favourites);
    // One set covers both kinds of duplicate: it starts with the addresses of the favourites and
    // grows with every station taken, so a second entry in the same file fails to insert as well.
    std::unordered_set<std::string> known;
    for (const TStation& s : favourites) known.insert(s.Url);
    for (TStation& s : read.Stations) {
        if (!known.insert(s.Url).second) {
            report.Skipped.push_back({s.Name, "schon unter den Favoriten"});
            continue;
        }
        report.Taken.push_back(std::move(s));
    }
    // Moving stations out left the vector's length unchanged, so it still tells whether the file
    // had any. A file whose entries were all refused is not an error here; its report lists the
    // reasons.
    if (read.Stations.empty() && report.Skipped.empty()) {
        report.Error = "„" + path + "“ enthält keine Sender.";
        return report;
    }
    if (!report.Taken.empty() && !AddFavourites(appFolder, report.Taken)) {
        report.Error = "Die Favoriten lassen sich nicht speichern.";
        return report;
    }
    // Ids of favourites there were already are taken too.
    if (!read.Ids.empty() && !RememberStationIds(appFolder, read.Ids))
        report.Skipped.push_back({"sender-ids.txt", "Verzeichnis-IDs nicht gespeichert"});
    // Ids that could not be written add a skipped entry but do not fail the import, because new
    // favourites are stored by then.
    report.Ok = true;
    return report;
}

bool ExportFavourites(const std::string& appFolder, const std::string& path, std::string& error, size_t& count) {
    TListFormat format{};
    // The ending is checked before anything is loaded or written.
    if (!ListFormatOfPath(path, format)) {
        error = "„" + path + "“ hat keine bekannte Endung (.m3u, .m3u8, .pls, .xspf, .opml).";
        return false;
    }
    TStationArray favourites;
    LoadFavourites(appFolder, favourites);
    // Set before the write, so it holds the number of favourites even when writing fails. An empty
    // list is exported too, as a file without entries.
    count = favourites.size();
    if (!WriteFileAtomic(path, WriteStationList(favourites, format, LoadStationIds(appFolder)))) {
        error = "Die Datei „" + path + "“ lässt sich nicht schreiben.";
        return false;
    }
    return true;
}
