// Local date-time values and their calendar fields; tests may replace the clock.
#pragma once

#include <functional>
#include <memory>
#include <string>

// Date-time values: days since 1899-12-30 00:00, local time.
using TDateTime = double;
constexpr double OneSecond = 1.0 / 86400.0;
constexpr double OneMinute = 1.0 / 1440.0;
// Current local date-time; tests may replace the clock.
TDateTime Now();
void SetNowProvider(std::function<TDateTime()> provider);  // empty = real clock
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
