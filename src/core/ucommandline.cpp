// Command-line arguments and the playlist files they may name.
#include "ucommandline.h"
#include "ucore_text.h"
#include "ucore_files.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

// Turns the argument list into one command: play an address, play the first station of a playlist
// file, import or export favourites, show help or version, or report an error. Import and export
// are settled first, by the first argument alone; otherwise options are sorted from operands, and
// the single operand is tried as a web address, then as a file URI or path with a playlist ending.
// An address from the command line and one found in a playlist pass the same check. Problems come
// back as a result holding the message, so the caller has one type to handle.
constexpr size_t MaxNameBytes = 256;

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    // Folds ASCII letters only, whatever the locale. A text shorter than the prefix differs at its
    // terminating zero, so it needs no length check.
    return g_ascii_strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    // The length is tested first: without that, the pointer would start before the text.
    return text.size() >= n && g_ascii_strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

std::string Trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A title from a playlist: one line of valid UTF-8, bounded.
std::string CleanName(const std::string& raw) {
    std::string name;
    // The cast keeps the bytes of UTF-8 sequences: where char is signed they are negative and
    // would be dropped as control characters.
    for (char c : Trimmed(raw))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
    if (!IsValidUtf8(name)) return {};
    return CutUtf8(std::move(name), MaxNameBytes);
}

// "File3=…" / "Title3=…" of a .pls: the key's word and number.
bool PlsEntry(const std::string& line, const char* word, std::string& number, std::string& value) {
    if (!StartsWithNoCase(line, word)) return false;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    // What stands between the word and "=" must be digits: "File3=x" gives "3", while "Filename=x"
    // gives "name" and "File=x" nothing, and both are refused.
    number = Trimmed(line.substr(strlen(word), eq - strlen(word)));
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    value = Trimmed(line.substr(eq + 1));
    return true;
}

bool FirstOfPls(const std::vector<std::string>& lines, TStation& station) {
    std::string number, value;
    for (const std::string& line : lines) {
        if (PlsEntry(Trimmed(line), "File", number, value) && IsPlayableAddress(value)) {
            station.Url = value;
            // The inner loop reuses number and value, so the number of the chosen entry is set
            // aside first.
            const std::string wanted = number;
            // The search starts again at the top because a title may stand before its address.
            // Numbers are compared as text, so "03" does not match "3"; of several matching titles
            // the last one stays.
            for (const std::string& other : lines)
                if (PlsEntry(Trimmed(other), "Title", number, value) && number == wanted)
                    station.Name = CleanName(value);
            return true;
        }
    }
    return false;
}

bool FirstOfM3u(const std::vector<std::string>& lines, TStation& station, bool& segments) {
    std::string title;
    for (const std::string& raw : lines) {
        const std::string line = Trimmed(raw);
        // This tag marks an HLS media playlist, whose entries are pieces of one stream and not
        // stations. The flag also tells the caller which error to show.
        if (StartsWithNoCase(line, "#EXT-X-TARGETDURATION")) segments = true;
        if (StartsWithNoCase(line, "#EXTINF:")) {
            const size_t comma = line.find(',');
            // Only the first comma divides: "#EXTINF:-1,Jazz, live" gives "Jazz, live".
            title = comma == std::string::npos ? "" : line.substr(comma + 1);
        } else if (!line.empty() && line[0] != '#') {
            if (segments) return false;
            if (IsPlayableAddress(line)) {
                station.Url = line;
                station.Name = CleanName(title);
                return true;
            }
            // An entry that cannot be played uses up its title; otherwise the next address without
            // one would inherit it.
            title.clear();
        }
    }
    return false;
}

// "file:///home/a%20b/x.pls" as the desktop passes it for %U.
bool PathOfFileUri(const std::string& uri, std::string& path) {
    // The path is assigned only after the conversion, so callers may pass the same string for both
    // parameters. On failure it keeps its old value, which they still need for the message.
    char* filename = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!filename) return false;
    path = filename;
    g_free(filename);
    return true;
}

TCommandLine Failure(const std::string& text) {
    TCommandLine result;
    result.Kind = ckError;
    result.Error = text;
    return result;
}

}  // namespace

bool IsPlayableAddress(const std::string& address) {
    if (address.size() > MaxAddressBytes) return false;
    if (!StartsWithNoCase(address, "http://") && !StartsWithNoCase(address, "https://")) return false;
    const size_t hostStart = address.find("//") + 2;
    if (address.size() == hostStart || address[hostStart] == '/') return false;
    // Blanks, control characters and bytes outside ASCII fail, whether char is signed or not, so
    // other characters must arrive already encoded.
    return std::all_of(address.begin(), address.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Every false return sets the error text; the station is touched only once the file has been read.
bool ReadPlaylistFile(const std::string& path, TStation& station, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "Die Datei „" + path + "“ gibt es nicht.";
        return false;
    }
    // Tested before opening: a folder has no lines to read, and opening a pipe could block until
    // something writes to it.
    if (!S_ISREG(st.st_mode)) {
        error = "„" + path + "“ ist keine Wiedergabeliste.";
        return false;
    }
    // The size is checked before the lines are loaded into memory.
    if (st.st_size > MaxPlaylistBytes) {
        error = "„" + path + "“ ist zu groß für eine Wiedergabeliste (höchstens " +
                std::to_string(MaxPlaylistBytes / (1024 * 1024)) + " MB).";
        return false;
    }
    TTextLines text;
    if (!ReadTextLines(path, text)) {
        error = "Die Datei „" + path + "“ lässt sich nicht lesen.";
        return false;
    }
    station = TStation{};
    bool segments = false;
    // Only the .pls ending picks the PLS reader; any other file is read as M3U. With PLS the
    // segments flag stays false.
    const bool found = EndsWithNoCase(path, ".pls") ? FirstOfPls(text.Lines, station)
                                                      : FirstOfM3u(text.Lines, station, segments);
    if (found) return true;
    error = segments ? "„" + path + "“ ist die Liste eines einzelnen HLS-Datenstroms; bitte die Adresse des Senders angeben."
                     : "„" + path + "“ enthält keine Senderadresse (http oder https).";
    return false;
}

namespace {

// "--import FILE" / "--export FILE" stand alone: nothing else on the line.
TCommandLine FavouritesCommand(const std::vector<std::string>& args, TCommandKind kind) {
    if (args.size() != 2 || args[1].empty()) return Failure("„" + args[0] + "“ braucht genau eine Datei und sonst nichts.");
    TCommandLine result;
    result.Kind = kind;
    result.File = args[1];
    // The file is rewritten in place from URI to path; the message quotes the untouched argument.
    if (StartsWithNoCase(result.File, "file:") && !PathOfFileUri(result.File, result.File))
        return Failure("„" + CleanName(args[1]) + "“ ist keine gültige Dateiadresse.");
    return result;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    // Recognised only as the first argument; further along the line it is refused as an unknown
    // option.
    if (!args.empty() && args[0] == "--import") return FavouritesCommand(args, ckImport);
    if (!args.empty() && args[0] == "--export") return FavouritesCommand(args, ckExport);
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--") {
            // Later arguments are operands even with a leading dash, so "-- -x.pls" names a file.
            // A second "--" is an operand too.
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            // Returns at once, so arguments after it go unchecked, while an unknown option before
            // it has already failed.
            return TCommandLine{ckHelp, {}, {}, {}};
        } else if (!optionsEnded && arg == "--version") {
            return TCommandLine{ckVersion, {}, {}, {}};
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return Failure("Unbekannte Option „" + CleanName(arg.substr(0, 64)) + "“.");
        } else {
            // Operands are counted after the loop, so options may also follow them. A lone "-"
            // lands here as well and is later refused for lacking a playlist ending.
            operands.push_back(arg);
        }
    }
    TCommandLine result;
    if (operands.empty()) return result;
    if (operands.size() > 1) return Failure("Bitte nur eine Adresse oder eine Wiedergabeliste angeben.");
    std::string target = operands[0];
    // Applies to file names too, as the kind of target is not yet known.
    if (target.size() > MaxAddressBytes) return Failure("Die Adresse ist zu lang (höchstens 8 KB).");
    if (StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "https://")) {
        if (!IsPlayableAddress(target)) return Failure("„" + CleanName(target) + "“ ist keine gültige Adresse.");
        result.Station.Url = target;
        return result;
    }
    if (StartsWithNoCase(target, "file:") && !PathOfFileUri(target, target))
        return Failure("„" + CleanName(target) + "“ ist keine gültige Dateiadresse.");
    // Tested after a file URI has become a path, so the ending is that of the real file name.
    if (!EndsWithNoCase(target, ".pls") && !EndsWithNoCase(target, ".m3u") && !EndsWithNoCase(target, ".m3u8"))
        return Failure("„" + CleanName(target) +
                       "“ ist weder eine Adresse (http oder https) noch eine Wiedergabeliste (.pls, .m3u, .m3u8).");
    std::string error;
    if (!ReadPlaylistFile(target, result.Station, error)) return Failure(error);
    return result;
}

std::string UsageText() {
    return "Aufruf: klangwerft-player [ADRESSE | DATEI.pls | DATEI.m3u | DATEI.m3u8]\n"
           "       klangwerft-player --import DATEI | --export DATEI\n"
           "       klangwerft-player --help | --version\n"
           "Internetradio hören, aufnehmen und zeitversetzt wiedergeben.\n"
           "\n"
           "Eine Adresse (http oder https) oder eine Wiedergabeliste wird sofort gespielt;\n"
           "läuft der Player mit denselben eigenen Dateien schon, spielt er sie und kommt\n"
           "nach vorn.\n"
           "\n"
           "      --import DATEI  Sender aus DATEI (.m3u, .m3u8, .pls, .xspf, .opml) zu den\n"
           "                      Favoriten hinzufügen\n"
           "      --export DATEI  die Favoriten in DATEI schreiben (Format nach der Endung)\n"
           "  -h, --help     diese Hilfe zeigen und beenden\n"
           "      --version  die Versionsnummer zeigen und beenden\n"
           "\n"
           "Rückgabewert: 0 bei Erfolg, 1 wenn der laufende Player nicht binnen 10 s\n"
           "antwortet, 2 bei einem unbrauchbaren Argument, 4 wenn die Datei für --import\n"
           "oder --export nicht gelesen, verstanden oder geschrieben werden kann.\n"
           "\n"
           "Umgebung: KLANGWERFT_LOG=all (oder net,hls,engine,decode,output,player,api,enc)\n"
           "schreibt ein Diagnoseprotokoll auf die Standardfehlerausgabe.\n"
           "\n"
           "Dateien: alle im Ordner des Programms, solange er beschreibbar ist; sonst\n"
           "(installiert) Favoriten, Einstellungen und Termine in\n"
           "$XDG_CONFIG_HOME/klangwerft-player, Suchergebnisse und Puffer in\n"
           "$XDG_DATA_HOME/klangwerft-player, Aufnahmen im Musikordner unter Klangwerft.\n"
           "Mehr in „man klangwerft-player“.\n";
}

std::string VersionText() { return std::string("klangwerft-player ") + KW_VERSION + "\n"; }
