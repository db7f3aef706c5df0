// The schedule of timer recordings: its file termine.txt, the list line of
// the schedule dialog and the test whether an entry is recording right now.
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

// Turns the bar-separated lines of termine.txt into a list of entries and back, words an entry for
// the user and tells whether an occurrence runs at a given moment. Loading trims, splits and
// checks a line, drops it when a needed field fails, and sorts what remains by start; saving
// formats the caller's list behind a header line. Names pass through the same cleaning in both
// directions. No list is kept between calls. RepeatNames must stay in the order of the TRepeat
// values 0 to 3.
const char* const RepeatNames[4] = {"Einmalig", "Täglich", "Montag bis Freitag", "Wöchentlich"};

namespace {

const char* const HeaderLine = "# Klangwerft Player - Aufnahme-Termine (wird vom Player verwaltet)";
// Rebuilding a start from day plus time of day can round to slightly below the stored value; this
// slack keeps the first occurrence from being dropped.
constexpr double StartTolerance = 0.00001;  // about 0.86 s

std::string SchedulePath(const std::string& appFolder) { return appFolder + "termine.txt"; }

// Decimal integer with optional leading blanks and sign, nothing after the digits.
std::optional<int32_t> FieldInt(const std::string& field) {
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
    const char* begin = field.c_str() + i;
    const char* digits = begin + ((*begin == '+' || *begin == '-') ? 1 : 0);
    // Asking for a digit here turns away empty fields and a lone sign, and keeps strtoll from
    // skipping further white space.
    if (*digits < '0' || *digits > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (*end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// Empty fields count, so positions stay fixed: "a||b" gives three fields, a line without a bar
// gives one.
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
    // FieldInt accepts a sign, so "-1" arrives here as a number and the lower bounds matter.
    if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
    return EncodeDateTime(*year, *month, *day, *hour, *minute, 0);
}

// A name must neither split the line nor the fields, and holds no control
// characters. Invalid UTF-8 is taken as ISO-8859-1 here: the reader would
// take the whole line so, the address included.
std::string NameField(const std::string& name) {
    std::string s = IsValidUtf8(name) ? name : Latin1ToUtf8(name);
    for (char& c : s) {
        // The cast keeps UTF-8 bytes from 0x80 up intact; as signed chars they would be negative
        // and count as below a blank.
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = ' ';
        if (c == '|') c = '/';
    }
    return s;
}

std::optional<TTermin> ParseTerminLine(const std::string& rawLine) {
    const std::string line = Trim(rawLine);
    if (line.empty() || line[0] == '#') return std::nullopt;
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.size() < 6) return std::nullopt;
    TTermin entry;
    const auto start = ParseStart(fields[0]);
    if (!start) return std::nullopt;
    entry.Start = *start;
    // An unreadable length becomes 0 and drops the line, whereas an unreadable repeat or done
    // field merely falls back to once and not done.
    entry.DurationMin = FieldInt(fields[1]).value_or(0);
    if (entry.DurationMin <= 0) return std::nullopt;
    const int32_t repeat = FieldInt(fields[2]).value_or(0);
    entry.Repeat = repeat >= rpDaily && repeat <= rpWeekly ? static_cast<TRepeat>(repeat) : rpOnce;
    entry.Done = FieldInt(fields[3]).value_or(0) != 0;
    entry.StationName = NameField(fields[4]);  // read as it is written back
    entry.StationUrl = Trim(fields[5]);  // an address has no blanks around it
    if (entry.StationUrl.size() > MaxAddressLength) return std::nullopt;
    return entry;
}

// An address must not split the line.
std::string AddressField(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// For 7 March 2025, 20:15, 90 minutes, weekly and not done, the line begins
// "202503072015|90|3|0|". Seconds are left out, so a reloaded start lies on a full minute.
std::string FormatTerminLine(const TTermin& e) {
    int y, mo, d, h, mi, s;
    DecodeDateTime(e.Start, y, mo, d, h, mi, s);
    char head[64];
    std::snprintf(head, sizeof head, "%04d%02d%02d%02d%02d|%d|%d|%d|", y, mo, d, h, mi,
                  static_cast<int>(e.DurationMin), static_cast<int>(e.Repeat), e.Done ? 1 : 0);
    return head + NameField(e.StationName) + "|" + AddressField(e.StationUrl);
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

// 59 gives "59 min", 60 gives "1 h 0 min" and 135 gives "2 h 15 min".
std::string LengthPart(int32_t minutes) {
    char text[48];
    if (minutes < 60) std::snprintf(text, sizeof text, "%d min", static_cast<int>(minutes));
    else std::snprintf(text, sizeof text, "%d h %d min", static_cast<int>(minutes / 60),
                       static_cast<int>(minutes % 60));
    return text;
}

bool IsWeekend(TDateTime t) {
    const int weekday = DayOfWeek(t);
    return weekday == 1 || weekday == 7;
}

}  // namespace

void LoadSchedule(const std::string& appFolder, TTerminArray& list) {
    // Cleared before reading, so a failed read leaves an empty list instead of the old entries.
    list.clear();
    TTextLines lines;
    if (!ReadTextLines(SchedulePath(appFolder), lines)) return;
    for (const std::string& line : lines.Lines)
        if (auto entry = ParseTerminLine(line)) list.push_back(std::move(*entry));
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
    std::string text = DatePart(entry) + "  " + time + " Uhr  (" + LengthPart(entry.DurationMin) +
                       ")  " + entry.StationName;
    if (entry.Repeat == rpOnce) {
        // Done takes precedence over expired; repeating entries get neither mark, as a later
        // occurrence may follow.
        if (entry.Done) text += "  [erledigt]";
        else if (Now() >= entry.Start + entry.DurationMin * OneMinute) text += "  [abgelaufen]";
    }
    return text;
}

// Sets occurrenceEnd only when it returns true. The start belongs to the occurrence, the end does
// not. A daily entry at 22:30 for 120 minutes, asked at 00:15, fails for today's 22:30, then
// matches yesterday's and ends at 00:30.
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
    // An occurrence can have begun as many days back as its length spans, plus one for crossing
    // midnight: 120 minutes give -1, 3000 minutes give -3. A first day two or more days ahead
    // makes lastK positive, so the loop does not run.
    const double lastK = std::max(-static_cast<double>(entry.DurationMin / 1440 + 1), firstDay);
    // Going from today backwards, the latest start wins when long occurrences overlap.
    for (double k = 0; k >= lastK; --k) {
        const double c = today + k + timeOfDay;
        if (c < entry.Start - StartTolerance) continue;
        // The day of the start decides, so a Friday 23:00 recording goes on into Saturday.
        if (entry.Repeat == rpWeekdays && IsWeekend(c)) continue;
        if (entry.Repeat == rpWeekly && DayOfWeek(c) != DayOfWeek(entry.Start)) continue;
        if (c > now || c + length <= now) continue;
        occurrenceEnd = c + length;
        return true;
    }
    return false;
}
