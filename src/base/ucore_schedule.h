// The schedule (termine.txt): timer recordings and wake-up alarms. A
// "Termin" is one entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ucore_clock.h"

enum TRepeat : int32_t { rpOnce = 0, rpDaily = 1, rpWeekdays = 2, rpWeekly = 3 };
extern const char* const RepeatNames[4];

// What an entry does at its time: record the station, or wake the user
// with it ("Wecker").
enum TTerminKind : int32_t { tkRecording = 0, tkAlarm = 1 };
extern const char* const KindNames[2];

// An alarm is no span of time; it is due from its moment for this long, so
// that a player started (or a machine woken) a little late still rings.
constexpr int32_t AlarmWindowMinutes = 30;
constexpr int32_t DefaultAlarmVolume = 70;
constexpr int32_t DefaultFadeInSeconds = 60;
constexpr int32_t MaxFadeInSeconds = 600;

struct TTermin {
    TDateTime Start = 0;
    int32_t DurationMin = 0;
    TRepeat Repeat = rpOnce;
    bool Done = false;
    std::string StationName;
    std::string StationUrl;
    TTerminKind Kind = tkRecording;
    // Alarms only: the volume (0..100) reached after fading in from silence.
    int32_t AlarmVolume = DefaultAlarmVolume;
    int32_t FadeInSeconds = DefaultFadeInSeconds;
};
using TTerminArray = std::vector<TTermin>;

// A new alarm: due for AlarmWindowMinutes from `start`.
TTermin MakeAlarm(TDateTime start, TRepeat repeat, const std::string& name, const std::string& url,
                  int32_t volume = DefaultAlarmVolume, int32_t fadeInSeconds = DefaultFadeInSeconds);

// One line of termine.txt as this player reads it: a recording, or an
// alarm in its comment form (see FormatTerminLine).
std::optional<TTermin> ReadTerminLine(const std::string& line);
// One line as a player without alarms reads it: recordings only. Alarm
// lines are comments to it, so it never records them.
std::optional<TTermin> ReadRecordingLine(const std::string& line);
// The line of termine.txt for an entry, without its line end.
std::string FormatTerminLine(const TTermin& entry);

void LoadSchedule(const std::string& appFolder, TTerminArray& list);
bool SaveSchedule(const std::string& appFolder, const TTerminArray& list);
void SortSchedule(TTerminArray& list);
std::string DescribeTermin(const TTermin& entry);
// True when an occurrence of the entry runs at `now`, with its end.
bool ActiveOccurrence(const TTermin& entry, TDateTime now, TDateTime& occurrenceEnd);
