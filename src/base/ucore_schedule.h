// The schedule of timer recordings (termine.txt). A "Termin" is one entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ucore_clock.h"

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
