// The schedule of timer recordings and alarms: its file termine.txt, the
// list line of the schedule dialog and the test whether an entry is due
// right now.
//
// An alarm is written as a comment line of its own form,
//   #Wecker|yyyymmddhhnn|repeat|done|volume|fade-in seconds|name|address
// because a player without alarms skips every line that begins with "#":
// it must not take an alarm for a recording (an extra field after the six
// of a recording would be ignored, and the alarm recorded). Such a player
// drops the line when it next saves the file; the alarm is then lost, never
// recorded.
#include "ucore_clock.h"
#include "ucore_files.h"
#include "ucore_schedule.h"
#include "ucore_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

const char* const RepeatNames[4] = {"Einmalig", "Täglich", "Montag bis Freitag", "Wöchentlich"};
const char* const KindNames[2] = {"Aufnahme", "Wecker"};

namespace {

const char* const HeaderLine = "# Klangwerft Player - Aufnahme-Termine (wird vom Player verwaltet)";
constexpr double StartTolerance = 0.00001;  // about 0.86 s
const std::string AlarmPrefix = "#Wecker|";

std::string SchedulePath(const std::string& appFolder) { return appFolder + "termine.txt"; }

// Decimal integer with optional leading blanks and sign, nothing after the digits.
std::optional<int32_t> FieldInt(const std::string& field) {
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
    const char* begin = field.c_str() + i;
    const char* digits = begin + ((*begin == '+' || *begin == '-') ? 1 : 0);
    if (*digits < '0' || *digits > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (*end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(line.substr(start, bar - start));
    fields.push_back(line.substr(start));
    return fields;
}

// "yyyymmddhhnn" to a date-time; nothing for a malformed or impossible moment.
std::optional<TDateTime> ParseStart(const std::string& rawField) {
    const std::string field = Trim(rawField);
    if (field.size() != 12) return std::nullopt;
    auto part = [&](size_t pos, size_t len) { return FieldInt(field.substr(pos, len)); };
    const auto year = part(0, 4), month = part(4, 2), day = part(6, 2);
    const auto hour = part(8, 2), minute = part(10, 2);
    if (!year || !month || !day || !hour || !minute) return std::nullopt;
    if (!IsValidDate(*year, *month, *day)) return std::nullopt;
    if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
    return EncodeDateTime(*year, *month, *day, *hour, *minute, 0);
}

// A name must neither split the line nor the fields, and holds no control
// characters. Invalid UTF-8 is taken as ISO-8859-1 here: the reader would
// take the whole line so, the address included.
std::string NameField(const std::string& name) {
    std::string s = IsValidUtf8(name) ? name : Latin1ToUtf8(name);
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = ' ';
        if (c == '|') c = '/';
    }
    return s;
}

TRepeat RepeatField(const std::string& field) {
    const int32_t repeat = FieldInt(field).value_or(0);
    return repeat >= rpDaily && repeat <= rpWeekly ? static_cast<TRepeat>(repeat) : rpOnce;
}

// The station's name and address, the last two fields of either form.
bool ReadStation(const std::string& name, const std::string& url, TTermin& entry) {
    entry.StationName = NameField(name);  // read as it is written back
    entry.StationUrl = Trim(url);  // an address has no blanks around it
    return entry.StationUrl.size() <= MaxAddressLength;
}

// The fields after "#Wecker|": start, repeat, done, volume, fade-in, name, address.
std::optional<TTermin> ReadAlarmFields(const std::string& rest) {
    const std::vector<std::string> fields = SplitFields(rest);
    if (fields.size() < 7) return std::nullopt;
    const auto start = ParseStart(fields[0]);
    if (!start) return std::nullopt;
    TTermin entry = MakeAlarm(*start, RepeatField(fields[1]), "", "",
                              std::clamp(FieldInt(fields[3]).value_or(DefaultAlarmVolume), 0, 100),
                              std::clamp(FieldInt(fields[4]).value_or(DefaultFadeInSeconds), 0, MaxFadeInSeconds));
    entry.Done = FieldInt(fields[2]).value_or(0) != 0;
    if (!ReadStation(fields[5], fields[6], entry)) return std::nullopt;
    return entry;
}

// An address must not split the line.
std::string AddressField(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

std::string StartField(TDateTime start) {
    int y, mo, d, h, mi, s;
    DecodeDateTime(start, y, mo, d, h, mi, s);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d", y, mo, d, h, mi);
    return text;
}

const char* WeekdayAbbreviation(TDateTime t) {
    static const char* const names[7] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    return names[DayOfWeek(t) - 1];
}

std::string DatePart(const TTermin& e) {
    int y, mo, d, h, mi, s;
    DecodeDateTime(e.Start, y, mo, d, h, mi, s);
    char date[16];
    std::snprintf(date, sizeof date, "%02d.%02d.%04d", d, mo, y);
    const std::string day = WeekdayAbbreviation(e.Start);
    switch (e.Repeat) {
        case rpDaily: return std::string("täglich ab ") + date;
        case rpWeekdays: return std::string("Mo-Fr ab ") + date;
        case rpWeekly: return "jede Woche " + day + " ab " + date;
        default: return day + " " + date;
    }
}

std::string LengthPart(int32_t minutes) {
    char text[48];
    if (minutes < 60) std::snprintf(text, sizeof text, "%d min", static_cast<int>(minutes));
    else std::snprintf(text, sizeof text, "%d h %d min", static_cast<int>(minutes / 60),
                       static_cast<int>(minutes % 60));
    return text;
}

std::string AlarmPart(const TTermin& e) {
    char text[64];
    std::snprintf(text, sizeof text, "%d %%, %d s einblenden", static_cast<int>(e.AlarmVolume),
                  static_cast<int>(e.FadeInSeconds));
    return text;
}

bool IsWeekend(TDateTime t) {
    const int weekday = DayOfWeek(t);
    return weekday == 1 || weekday == 7;
}

}  // namespace

TTermin MakeAlarm(TDateTime start, TRepeat repeat, const std::string& name, const std::string& url,
                  int32_t volume, int32_t fadeInSeconds) {
    TTermin entry;
    entry.Start = start;
    entry.DurationMin = AlarmWindowMinutes;
    entry.Repeat = repeat;
    entry.StationName = name;
    entry.StationUrl = url;
    entry.Kind = tkAlarm;
    entry.AlarmVolume = volume;
    entry.FadeInSeconds = fadeInSeconds;
    return entry;
}

std::optional<TTermin> ReadRecordingLine(const std::string& rawLine) {
    const std::string line = Trim(rawLine);
    if (line.empty() || line[0] == '#') return std::nullopt;
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.size() < 6) return std::nullopt;
    TTermin entry;
    const auto start = ParseStart(fields[0]);
    if (!start) return std::nullopt;
    entry.Start = *start;
    entry.DurationMin = FieldInt(fields[1]).value_or(0);
    if (entry.DurationMin <= 0) return std::nullopt;
    entry.Repeat = RepeatField(fields[2]);
    entry.Done = FieldInt(fields[3]).value_or(0) != 0;
    if (!ReadStation(fields[4], fields[5], entry)) return std::nullopt;
    return entry;
}

std::optional<TTermin> ReadTerminLine(const std::string& rawLine) {
    const std::string line = Trim(rawLine);
    if (line.compare(0, AlarmPrefix.size(), AlarmPrefix) == 0) return ReadAlarmFields(line.substr(AlarmPrefix.size()));
    return ReadRecordingLine(line);
}

std::string FormatTerminLine(const TTermin& e) {
    const std::string station = NameField(e.StationName) + "|" + AddressField(e.StationUrl);
    char fields[96];
    if (e.Kind == tkAlarm) {
        std::snprintf(fields, sizeof fields, "|%d|%d|%d|%d|", static_cast<int>(e.Repeat), e.Done ? 1 : 0,
                      static_cast<int>(e.AlarmVolume), static_cast<int>(e.FadeInSeconds));
        return AlarmPrefix + StartField(e.Start) + fields + station;
    }
    std::snprintf(fields, sizeof fields, "|%d|%d|%d|", static_cast<int>(e.DurationMin), static_cast<int>(e.Repeat),
                  e.Done ? 1 : 0);
    return StartField(e.Start) + fields + station;
}

void LoadSchedule(const std::string& appFolder, TTerminArray& list) {
    list.clear();
    TTextLines lines;
    if (!ReadTextLines(SchedulePath(appFolder), lines)) return;
    for (const std::string& line : lines.Lines)
        if (auto entry = ReadTerminLine(line)) list.push_back(std::move(*entry));
    SortSchedule(list);
}

bool SaveSchedule(const std::string& appFolder, const TTerminArray& list) {
    TTextLines lines;
    lines.Lines.reserve(list.size() + 1);
    lines.Lines.push_back(HeaderLine);
    for (const TTermin& entry : list) lines.Lines.push_back(FormatTerminLine(entry));
    return lines.SaveToFile(SchedulePath(appFolder));
}

void SortSchedule(TTerminArray& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const TTermin& a, const TTermin& b) { return a.Start < b.Start; });
}

std::string DescribeTermin(const TTermin& entry) {
    int y, mo, d, h, mi, s;
    DecodeDateTime(entry.Start, y, mo, d, h, mi, s);
    char time[16];
    std::snprintf(time, sizeof time, "%.2d:%.2d", h, mi);
    const std::string detail = entry.Kind == tkAlarm ? AlarmPart(entry) : LengthPart(entry.DurationMin);
    std::string text = std::string(entry.Kind == tkAlarm ? "Wecker: " : "") + DatePart(entry) + "  " + time +
                       " Uhr  (" + detail + ")  " + entry.StationName;
    if (entry.Repeat == rpOnce) {
        if (entry.Done) text += "  [erledigt]";
        else if (Now() >= entry.Start + entry.DurationMin * OneMinute) text += "  [abgelaufen]";
    }
    return text;
}

bool ActiveOccurrence(const TTermin& entry, TDateTime now, TDateTime& occurrenceEnd) {
    if (entry.DurationMin <= 0) return false;
    const double length = entry.DurationMin / 1440.0;
    if (entry.Repeat == rpOnce) {
        if (entry.Done || !(entry.Start <= now && entry.Start + length > now)) return false;
        occurrenceEnd = entry.Start + length;
        return true;
    }
    const double today = std::floor(now);
    const double timeOfDay = entry.Start - std::floor(entry.Start);
    // Days before the first occurrence's day hold no candidate; stopping
    // there keeps very long entries cheap without changing the answer.
    const double firstDay = std::floor(entry.Start) - today - 1;
    const double lastK = std::max(-static_cast<double>(entry.DurationMin / 1440 + 1), firstDay);
    for (double k = 0; k >= lastK; --k) {
        const double c = today + k + timeOfDay;
        if (c < entry.Start - StartTolerance) continue;
        if (entry.Repeat == rpWeekdays && IsWeekend(c)) continue;
        if (entry.Repeat == rpWeekly && DayOfWeek(c) != DayOfWeek(entry.Start)) continue;
        if (c > now || c + length <= now) continue;
        occurrenceEnd = c + length;
        return true;
    }
    return false;
}
