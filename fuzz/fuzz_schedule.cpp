// The schedule reader (termine.txt) on any bytes; every entry read can be
// described and tested for activity, and the file written back reads the same.
#include "fuzz_input.h"
#include "ucore_clock.h"
#include "ucore_schedule.h"

namespace {

// Compares with exact equality, Start included, so a start time that moves by the smallest
// fraction in a rewrite fails the check.
bool SameEntry(const TTermin& a, const TTermin& b) {
    return a.Start == b.Start && a.DurationMin == b.DurationMin && a.Repeat == b.Repeat && a.Done == b.Done &&
           a.StationName == b.StationName && a.StationUrl == b.StationUrl && a.Kind == b.Kind &&
           a.AlarmVolume == b.AlarmVolume && a.FadeInSeconds == b.FadeInSeconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = kwfuzz::PrivateFolder();
    // Pins the clock once per process, so that an input gives the same result on whatever day it
    // is replayed.
    static const bool ready = [] {
        SetNowProvider([] { return EncodeDateTime(2026, 12, 17, 16, 0, 0); });
        return true;
    }();
    (void)ready;
    kwfuzz::WriteInput("termine.txt", {reinterpret_cast<const char*>(data), size});
    TTerminArray list;
    LoadSchedule(folder, list);
    for (const TTermin& entry : list) {
        kwfuzz::Check(entry.DurationMin > 0, "an entry lasts");
        kwfuzz::Check(!DescribeTermin(entry).empty(), "an entry has a description");
        TDateTime end = 0;
        // Offsets count in days from the entry's start: 0.5 is twelve hours later, 7.25 a week and
        // six hours, 400 more than a year.
        for (double offset : {-1.0, 0.0, 0.5, 1.0, 7.25, 400.0})
            if (ActiveOccurrence(entry, entry.Start + offset, end))
                kwfuzz::Check(end > entry.Start + offset, "an active occurrence ends later");
    }
    kwfuzz::Check(SaveSchedule(folder, list), "the schedule can be written");
    // A fresh list, so that nothing from the first reading can stand in for an entry lost in the
    // file.
    TTerminArray again;
    LoadSchedule(folder, again);
    kwfuzz::Check(again.size() == list.size(), "every entry survives a rewrite");
    for (size_t i = 0; i < list.size() && i < again.size(); ++i)
        kwfuzz::Check(SameEntry(list[i], again[i]), "an entry reads the same after a rewrite");
    return 0;
}
