// Settings file player.ini, section "Player". Other sections, keys and
// comments of the file survive every rewrite.
#include "ucore_files.h"
#include "ucore_settings.h"
#include "ucore_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "ascii_text.h"

namespace {

// Reads and updates the keys of section "Player" in player.ini by working on the file's own text
// lines. A loader reads the file afresh and falls back to a default for a key that is missing or
// unreadable. A saver also reads it afresh, changes its own keys through TIniLines and writes all
// lines back, so savers called one after another keep each other's values. A saver gives up when
// the file exists but cannot be read; a missing file is created.
const char* const Section = "Player";

std::string SettingsPath(const std::string& appFolder) { return appFolder + "player.ini"; }

// Section name of a header line "[name]", or nothing for other lines.
std::optional<std::string> SectionOf(const std::string& rawLine) {
    const std::string line = Trim(rawLine);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return Trim(line.substr(1, line.size() - 2));
}

// Splits "key = value"; false for comments and lines without "=".
bool SplitKey(const std::string& rawLine, std::string& key, std::string& value) {
    const std::string line = Trim(rawLine);
    if (line.empty() || line[0] == ';') return false;
    // The first "=" splits, so a value may contain more of them: "a=b=c" gives key "a" and value
    // "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return !key.empty();
}

// The INI file as lines, with look-up and update of keys of one section.
class TIniLines {
public:
    // Refers to the caller's vector, which must outlive this object; Write changes that vector
    // directly, and the caller then saves it.
    std::vector<std::string>& Lines;
    explicit TIniLines(std::vector<std::string>& lines) : Lines(lines) {}

    // Index of the first line holding `key` in a section named `section`.
    std::optional<size_t> FindKey(const std::string& section, const std::string& key) const {
        bool inSection = false;
        std::string k, v;
        for (size_t i = 0; i < Lines.size(); ++i) {
            // Keys above the first header match no section. If the section name occurs twice, both
            // parts are searched and the first hit counts.
            if (auto name = SectionOf(Lines[i])) inSection = ascii::EqualNoCase(*name, section);
            else if (inSection && SplitKey(Lines[i], k, v) && ascii::EqualNoCase(k, key)) return i;
        }
        return std::nullopt;
    }

    // A key with nothing after "=" gives an empty string, a missing key gives no value, so callers
    // can tell them apart.
    std::optional<std::string> Read(const std::string& section, const std::string& key) const {
        const auto index = FindKey(section, key);
        if (!index) return std::nullopt;
        std::string k, v;
        SplitKey(Lines[*index], k, v);
        return v;
    }

    // Replaces the first matching line whole, in the spelling given here; a new key joins the end
    // of its section, and a missing section is appended with its header.
    void Write(const std::string& section, const std::string& key, const std::string& value) {
        const std::string line = key + "=" + value;
        if (const auto index = FindKey(section, key)) {
            Lines[*index] = line;
            return;
        }
        const auto end = EndOfSection(section);
        if (!end) {
            Lines.push_back("[" + section + "]");
            Lines.push_back(line);
            return;
        }
        Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(*end), line);
    }

private:
    // Position after the last non-empty line of the first such section.
    std::optional<size_t> EndOfSection(const std::string& section) const {
        std::optional<size_t> end;
        bool inSection = false;
        for (size_t i = 0; i < Lines.size(); ++i) {
            if (auto name = SectionOf(Lines[i])) {
                // The next header ends the search, even one of the same name. With "[Player]",
                // "AutoStart=1", a blank line and "[X]" the result is 2, so a new key goes above
                // the blank line.
                if (end) return end;
                inSection = ascii::EqualNoCase(*name, section);
                if (inSection) end = i + 1;
            } else if (inSection && !Trim(Lines[i]).empty()) {
                end = i + 1;
            }
        }
        return end;
    }
};

// A whole decimal integer with optional sign that fits 32 bits.
std::optional<int32_t> ParseInt32(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll would skip leading white space; this check does not let it.
    if (!(ascii::IsDigit(*begin) || *begin == '-' || *begin == '+'))
        return std::nullopt;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // end == begin catches a lone sign, the test for '\0' catches trailing text such as "80%".
    if (end == begin || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

int32_t ReadInt(const TIniLines& ini, const char* key, int32_t fallback) {
    const auto text = ini.Read(Section, key);
    if (!text) return fallback;
    return ParseInt32(*text).value_or(fallback);
}

// A value must stay on its own line, or it could plant keys of its own.
std::string OneLine(std::string s) {
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// Only the value 1 selects the other choice; anything else, such as 2 or text, leaves the default.
TRecordOptions ReadRecordOptions(const TIniLines& ini) {
    TRecordOptions options;
    if (ReadInt(ini, "AufnahmeModus", 0) == 1) options.Split = TRecordSplit::PerTitle;
    if (ReadInt(ini, "AufnahmeFormat", 0) == 1) options.Format = TRecordFormat::Original;
    return options;
}

int32_t ReadLookbackMinutes(const TIniLines& ini) {
    // 500 becomes 240 and -5 becomes 0; unreadable text counts as 0, which is off.
    return std::clamp<int32_t>(ReadInt(ini, "Rueckblick", 0), 0, MaxLookbackMinutes);
}

// Used after a failed read to tell an unreadable file from a missing one; a folder of that name
// counts as existing too.
bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

TSettings LoadSettings(const std::string& appFolder) {
    TSettings settings;
    TTextLines lines;
    if (!ReadTextLines(SettingsPath(appFolder), lines)) return settings;
    const TIniLines ini(lines.Lines);
    // A number outside the range is clamped, so 150 gives 100, but one that does not fit 32 bits
    // is unreadable and gives 80.
    settings.Volume = std::clamp<int32_t>(ReadInt(ini, "Lautstaerke", 80), 0, 100);
    settings.AutoStart = ReadInt(ini, "AutoStart", 1) != 0;
    settings.TitelEinblenden = ReadInt(ini, "TitelEinblenden", 1) != 0;
    settings.LautstaerkeAngleichen = ReadInt(ini, "LautstaerkeAngleichen", 0) != 0;
    settings.LastStation.Name = ini.Read(Section, "LetzterSender").value_or("");
    settings.LastStation.Url = ini.Read(Section, "LetzteAdresse").value_or("");
    // An overlong address is dropped whole, since a shortened one would point elsewhere; the name
    // stays.
    if (settings.LastStation.Url.size() > MaxAddressLength) settings.LastStation.Url.clear();
    settings.RecordOptions = ReadRecordOptions(ini);
    settings.LookbackMinutes = ReadLookbackMinutes(ini);
    settings.DirectoryServer = ini.Read(Section, "Verzeichnis").value_or("");
    return settings;
}

void SaveSettings(const std::string& appFolder, const TSettings& settings) {
    TTextLines lines;
    // A file that exists but cannot be read is left alone rather than replaced
    // by one that has lost everything but our keys.
    if (!ReadTextLines(SettingsPath(appFolder), lines) && FileExists(SettingsPath(appFolder))) return;
    TIniLines ini(lines.Lines);
    const std::string& lastAddress = settings.LastStation.Url;
    ini.Write(Section, "Lautstaerke", std::to_string(settings.Volume));
    ini.Write(Section, "AutoStart", settings.AutoStart ? "1" : "0");
    ini.Write(Section, "TitelEinblenden", settings.TitelEinblenden ? "1" : "0");
    ini.Write(Section, "LetzterSender", OneLine(settings.LastStation.Name));
    // The same limit as in LoadSettings. OneLine swaps characters one for one, so the length
    // tested is the length written.
    ini.Write(Section, "LetzteAdresse", lastAddress.size() > MaxAddressLength ? "" : OneLine(lastAddress));
    lines.SaveToFile(SettingsPath(appFolder));
}

TRecordOptions LoadRecordOptions(const std::string& appFolder) {
    TRecordOptions options;
    TTextLines lines;
    if (!ReadTextLines(SettingsPath(appFolder), lines)) return options;
    // The temporary refers to lines, which lives until the function returns; the options come back
    // by value.
    return ReadRecordOptions(TIniLines(lines.Lines));
}

// Both keys go out in one rewrite, so the file does not end up with a new mode beside an old
// format. False also means that an unreadable file was left untouched.
bool SaveRecordOptions(const std::string& appFolder, const TRecordOptions& options) {
    TTextLines lines;
    if (!ReadTextLines(SettingsPath(appFolder), lines) && FileExists(SettingsPath(appFolder))) return false;
    TIniLines ini(lines.Lines);
    ini.Write(Section, "AufnahmeModus", options.Split == TRecordSplit::PerTitle ? "1" : "0");
    ini.Write(Section, "AufnahmeFormat", options.Format == TRecordFormat::Original ? "1" : "0");
    return lines.SaveToFile(SettingsPath(appFolder));
}

bool SaveLevelling(const std::string& appFolder, bool on) {
    TTextLines lines;
    if (!ReadTextLines(SettingsPath(appFolder), lines) && FileExists(SettingsPath(appFolder))) return false;
    TIniLines ini(lines.Lines);
    // LoadSettings takes any number but 0 as on; written here are just 1 and 0.
    ini.Write(Section, "LautstaerkeAngleichen", on ? "1" : "0");
    return lines.SaveToFile(SettingsPath(appFolder));
}

int32_t LoadLookbackMinutes(const std::string& appFolder) {
    TTextLines lines;
    if (!ReadTextLines(SettingsPath(appFolder), lines)) return 0;
    return ReadLookbackMinutes(TIniLines(lines.Lines));
}

bool SaveLookbackMinutes(const std::string& appFolder, int32_t minutes) {
    TTextLines lines;
    if (!ReadTextLines(SettingsPath(appFolder), lines) && FileExists(SettingsPath(appFolder))) return false;
    TIniLines ini(lines.Lines);
    // Clamped on writing as well as on reading, so 300 is stored as 240.
    ini.Write(Section, "Rueckblick", std::to_string(std::clamp<int32_t>(minutes, 0, MaxLookbackMinutes)));
    return lines.SaveToFile(SettingsPath(appFolder));
}
