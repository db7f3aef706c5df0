// Data types, data files and text helpers of the player: program folder,
// text lists, station list, favourites, settings and the schedule.
// All texts are byte strings holding UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utf8_text.h"

// ---- Program folder ---------------------------------------------------------

// Folder of the running executable as the kernel reports it, with a trailing
// "/". The program folder: found once at start and handed to whoever keeps
// files in it.
std::string ExecutableFolder();
// appFolder + "AUFNAHME", no trailing "/". Neither checked nor created.
std::string RecordingsFolder(const std::string& appFolder);

// ---- Clock ------------------------------------------------------------------

// Date-time values: days since 1899-12-30 00:00, local time.
using TDateTime = double;
constexpr double OneSecond = 1.0 / 86400.0;
constexpr double OneMinute = 1.0 / 1440.0;
// Current local date-time; tests may replace the clock.
TDateTime Now();
void SetNowProvider(std::function<TDateTime()> provider);  // empty = real clock
// The steady tick that drives time-based work (retries, the schedule): in
// the program it comes from GLib's main loop; a test ticks by hand instead.
class TTickSource {
public:
    virtual ~TTickSource() = default;
    // `tick` runs once per interval on the main loop's thread until the
    // source is destroyed.
    virtual void Start(std::function<void()> tick) = 0;
};
// Ticks every `intervalMs` from GLib's default main context.
std::unique_ptr<TTickSource> MainLoopTicks(unsigned intervalMs = 1000);
// Seconds on a clock that never jumps (not the time of day); for lengths.
// A test clock set with SetNowProvider drives it too, unless a steady one of
// its own is set.
double SteadySeconds();
void SetSteadyProvider(std::function<double()> provider);  // empty = as above
// Conversions between TDateTime and local calendar fields.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second);
void DecodeDateTime(TDateTime t, int& year, int& month, int& day, int& hour, int& minute,
                    int& second);
// Weekday of a date-time: 1 = Sunday … 7 = Saturday.
int DayOfWeek(TDateTime t);
// A proleptic Gregorian date with year 1..9999.
bool IsValidDate(int year, int month, int day);
// "yyyy-mm-dd_hh-nn-ss", as used in recording and buffer file names.
std::string FormatFileTimeStamp(TDateTime t);
// "hh:mm" of `t`.
std::string FormatClockTime(TDateTime t);

// ---- Text helpers -----------------------------------------------------------

std::string Trim(const std::string& s);  // removes bytes <= 32 at both ends
// Without the characters that turn the direction of the text around it
// (U+202A..U+202E, U+2066..U+2069, U+200E, U+200F, U+061C): a name or title
// must not reverse a list row or a file name.
std::string WithoutBidiControls(std::string_view text);
std::string SafeFileName(const std::string& name);
std::string HostOfUrl(const std::string& url);
// Longest station address the player takes from any source (bus, lists,
// settings); longer ones are refused or dropped.
constexpr size_t MaxAddressLength = 8 * 1024;
std::string XmlUnescape(const std::string& s);
std::string TagValue(std::string_view block, std::string_view name);

// Lines of a text file; remembers the byte-order mark it was read with and
// writes back in the same encoding.
enum class TTextEncoding { Utf8, Utf8Bom, Utf16LeBom, Utf16BeBom };
struct TTextLines {
    std::vector<std::string> Lines;
    TTextEncoding Encoding = TTextEncoding::Utf8;
    // Writes all lines, each followed by LF, atomically (temporary file and
    // rename; a symbolic link is followed to its target). False on failure.
    bool SaveToFile(const std::string& path) const;
};
bool ReadTextLines(const std::string& path, TTextLines& lines);
// The same text as ReadTextLines gives, its lines joined, each followed by LF.
bool ReadTextJoined(const std::string& path, std::string& text);

// Data files are read only when they are regular files of at most this size;
// anything else reads as missing and is never replaced.
constexpr int64_t MaxDataFileBytes = 64 * 1024 * 1024;
struct stat;
bool IsDataFile(const struct stat& st);

// Writes `data` to `path` atomically: temporary file beside the target, then
// rename; a symbolic link is followed so the link itself survives. An
// existing target is replaced only when it is a data file the user may write
// (its own write permission for the effective ids; root, who may write
// anything, only with the owner's write bit), and the new file keeps its
// owner, group and mode; otherwise it stays as it is and the result is false.
bool WriteFileAtomic(const std::string& path, const std::string& data);
// Removes temporary files that a rewrite of `path` by WriteFileAtomic left
// behind when it was killed (".<name>.tmp-XXXXXX" beside the target).
void DeleteStaleTempFiles(const std::string& path);

// ---- Stations ---------------------------------------------------------------

struct TStation {
    std::string Name;
    std::string Url;
    std::string Bitrate;
};
using TStationArray = std::vector<TStation>;

void LoadStations(const std::string& appFolder, TStationArray& stations);
bool ContainsUrl(const TStationArray& stations, const std::string& url);
// The row of `url` in `list`: `preferred` when that row has it, else its first
// (or, with `last`, its last) row; -1 when it is not listed.
int RowOfUrl(const TStationArray& list, const std::string& url, int preferred, bool last);
void AddStationUnique(TStationArray& stations, const TStation& station);
TStationArray MergeStations(const TStationArray& first, const TStationArray& second);

// ---- Favourites -------------------------------------------------------------

bool ParseStationLine(const std::string& line, TStation& station);
void EnsureFavouritesFile(const std::string& appFolder);
void LoadFavourites(const std::string& appFolder, TStationArray& favourites);
void AddFavourite(const std::string& appFolder, const std::string& name, const std::string& url);
void RemoveFavourite(const std::string& appFolder, const std::string& url);

// ---- Settings ---------------------------------------------------------------

// How a recording is divided and what it stores; kept in player.ini.
enum class TRecordSplit { Session = 0, PerTitle = 1 };    // "Ganze Sendung", "Ein Titel je Datei"
enum class TRecordFormat { Lame = 0, Original = 1 };      // "MP3 (lame)", "Original (ohne Umwandlung)"
struct TRecordOptions {
    TRecordSplit Split = TRecordSplit::Session;
    TRecordFormat Format = TRecordFormat::Lame;
};

// Look-back ("Rueckblick"): minutes of the live stream kept while live; 0 = off.
constexpr int32_t MaxLookbackMinutes = 240;

// What player.ini (section "Player" in the program folder) holds, read once
// at start and handed to the core and the window.
struct TSettings {
    int32_t Volume = 80;             // "Lautstaerke", 0..100
    bool AutoStart = true;           // "AutoStart": the last station plays at start
    bool TitelEinblenden = true;     // "TitelEinblenden": a new title is announced on the desktop
    TStation LastStation;            // "LetzterSender", "LetzteAdresse"
    TRecordOptions RecordOptions;    // "AufnahmeModus", "AufnahmeFormat"
    int32_t LookbackMinutes = 0;     // "Rueckblick", 0..MaxLookbackMinutes
    std::string DirectoryServer;     // "Verzeichnis": the station directory's base address; empty: find its servers
};

// Values missing or unreadable keep their defaults.
TSettings LoadSettings(const std::string& appFolder);
// Writes what changes as the player runs: volume, AutoStart,
// TitelEinblenden and the last station. The record options and the
// look-back length are written on their own when the user changes them.
void SaveSettings(const std::string& appFolder, const TSettings& settings);
int32_t LoadLookbackMinutes(const std::string& appFolder);
bool SaveLookbackMinutes(const std::string& appFolder, int32_t minutes);
// Keys AufnahmeModus and AufnahmeFormat (0 or 1 each).
TRecordOptions LoadRecordOptions(const std::string& appFolder);
// False when the file could not be written.
bool SaveRecordOptions(const std::string& appFolder, const TRecordOptions& options);

// Writes all of `data` to `fd`, going on after an interrupted write; false on
// an error (errno says which).
bool WriteAll(int fd, const void* data, size_t length);
inline bool WriteAll(int fd, const std::string& data) { return WriteAll(fd, data.data(), data.size()); }

// ---- Schedule ---------------------------------------------------------------

enum TRepeat : int32_t { rpOnce = 0, rpDaily = 1, rpWeekdays = 2, rpWeekly = 3 };
extern const char* const RepeatNames[4];

struct TTermin {
    TDateTime Start = 0;
    int32_t DurationMin = 0;
    TRepeat Repeat = rpOnce;
    bool Done = false;
    std::string StationName;
    std::string StationUrl;
};
using TTerminArray = std::vector<TTermin>;

void LoadSchedule(const std::string& appFolder, TTerminArray& list);
bool SaveSchedule(const std::string& appFolder, const TTerminArray& list);
void SortSchedule(TTerminArray& list);
std::string DescribeTermin(const TTermin& entry);
// True when an occurrence of the entry runs at `now`, with its end.
bool ActiveOccurrence(const TTermin& entry, TDateTime now, TDateTime& occurrenceEnd);
