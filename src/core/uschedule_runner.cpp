// The schedule and its runner; see uschedule_runner.h.
#include "uschedule_runner.h"

#include <cmath>
#include <utility>

namespace {

bool SameMoment(TDateTime a, TDateTime b) { return std::fabs(a - b) < OneSecond; }

// Connecting takes a moment after the occurrence began; the recording runs
// its whole length from its own start. A start much later (the player was
// started during the occurrence) records the rest of the occurrence only.
constexpr double MaxLateStart = 30 * OneSecond;
// The encoder is fed what is decoded, which runs up to a second ahead of
// what is heard and less so after a stall: a second more keeps the file
// from falling short of the scheduled length.
constexpr double SpareSeconds = 1.0;

// Seconds a timer recording that began at `begun` (wall clock) runs for the
// occurrence of `minutes` ending at `end`.
double TimerLengthSeconds(TDateTime begun, TDateTime end, int32_t minutes) {
    const double late = begun - (end - minutes * OneMinute);
    const double length = late <= MaxLateStart ? minutes * 60.0 : (end - begun) * 86400.0;
    return length + SpareSeconds;
}

}  // namespace

// ---- TSchedule -----------------------------------------------------------------

void TSchedule::Load() { LoadSchedule(AppFolder, Entries); }

bool TSchedule::Save() const { return SaveSchedule(AppFolder, Entries); }

void TSchedule::Add(const TTermin& entry) {
    Entries.push_back(entry);
    SortSchedule(Entries);
    Save();
}

bool TSchedule::Delete(size_t row) {
    if (row >= Entries.size()) return false;
    Entries.erase(Entries.begin() + static_cast<std::ptrdiff_t>(row));
    Save();
    return true;
}

void TSchedule::MarkDone(const std::string& url, TDateTime start) {
    for (TTermin& entry : Entries)
        if (entry.Kind == tkRecording && entry.Repeat == rpOnce && entry.StationUrl == url &&
            SameMoment(entry.Start, start))
            entry.Done = true;
}

// ---- TScheduleRunner -----------------------------------------------------------

TScheduleRunner::TScheduleRunner(TRecording& recording, TSchedulePlayer player, std::string appFolder)
    : Schedule(std::move(appFolder)), Recording(recording), Player(std::move(player)) {}

void TScheduleRunner::Tick() {
    FinishTimerRecording();
    if (Recording.State.Kind != rkTimer) StartDueOccurrence();
}

// Measured on the steady clock: a clock set back or forward, by hand or for
// daylight saving, neither stretches nor cuts a running recording.
bool TScheduleRunner::TimerRecordingOver() const {
    return SteadySeconds() - State.TimerSteadyStart >= State.TimerSeconds;
}

// Phase 1: the timer recording's occurrence is over.
void TScheduleRunner::FinishTimerRecording() {
    if (Recording.State.Kind != rkTimer || !TimerRecordingOver()) return;
    Recording.Stop();
    State.FinishedEnd = State.TimerEnd;
    Schedule.MarkDone(State.TimerUrl, State.TimerStart);
    Schedule.Save();
    if (Player.ScheduleChanged) Player.ScheduleChanged();
    ReturnToPreviousState();
}

// After the timer recording the player goes back to what it did before the
// runner switched station: the other station, or silence.
void TScheduleRunner::ReturnToPreviousState() {
    if (!SameMoment(State.ReturnAfterEnd, State.TimerEnd)) return;
    State.ReturnAfterEnd = 0;
    if (Player.Station().Url != State.TimerUrl) return;  // the user has moved on
    const TStation station = State.ReturnStation;
    if (State.ReturnPlaying)
        Player.Play(station);
    else
        Player.Stop(station);
}

// Phase 2: the first due occurrence that the user has not overridden.
void TScheduleRunner::StartDueOccurrence() {
    for (size_t i = 0; i < Schedule.Entries.size(); ++i) {
        TDateTime end = 0;
        if (Schedule.Entries[i].Kind != tkRecording || !ActiveOccurrence(Schedule.Entries[i], Now(), end)) continue;
        if (SameMoment(end, State.DismissedEnd)) continue;
        // Recorded to its end already; the clock was set back into it.
        if (SameMoment(end, State.FinishedEnd)) continue;
        // A copy: a message box shown from here runs a nested main loop in
        // which the dialog may change the schedule.
        const TTermin entry = Schedule.Entries[i];
        ServeOccurrence(entry, end);
        return;
    }
}

// Acts on one due entry: record it when its station streams, wait while it
// connects, else switch to it.
void TScheduleRunner::ServeOccurrence(const TTermin& entry, TDateTime end) {
    const bool same = Player.Station().Url == entry.StationUrl;
    if (Player.Live() && same) {
        // A timer recording replaces one started by hand.
        if (Recording.State.Kind == rkInstant) Recording.Stop();
        State.TimerEnd = end;
        State.TimerStart = entry.Start;
        State.TimerUrl = entry.StationUrl;
        TRecordRequest request = Player.LiveRecording();
        request.Kind = rkTimer;
        request.End = end;
        std::string failure;
        if (!Recording.Start(request, failure)) {
            if (!failure.empty()) ReportStartFailure(failure);
            return;
        }
        State.TimerSteadyStart = SteadySeconds();
        State.TimerSeconds = TimerLengthSeconds(Recording.State.Start, end, entry.DurationMin);
    } else if (same && Player.PlayWanted()) {
        // Connecting or reconnecting; a later call sees its stream.
    } else {
        if (Recording.State.Kind == rkInstant) Recording.Stop();
        if (!SameMoment(State.ReturnAfterEnd, end)) {
            State.ReturnAfterEnd = end;
            State.ReturnStation = Player.Station();
            State.ReturnPlaying = Player.PlayWanted();
        }
        Player.Play(TStation{entry.StationName, entry.StationUrl, ""});
    }
}

void TScheduleRunner::ReportStartFailure(const std::string& text) {
    if (SameMoment(State.TimerEnd, State.ReportedFailureEnd)) return;
    State.ReportedFailureEnd = State.TimerEnd;
    if (Player.Message) Player.Message(text);
}

void TScheduleRunner::DismissActiveOccurrence(const std::string& stationUrl) {
    for (const TTermin& entry : Schedule.Entries) {
        TDateTime end = 0;
        if (entry.Kind != tkRecording || !ActiveOccurrence(entry, Now(), end)) continue;
        if (stationUrl.empty() || entry.StationUrl != stationUrl) State.DismissedEnd = end;
        return;
    }
}

bool TScheduleRunner::OccurrenceDue() const {
    const TDateTime now = Now();
    TDateTime end = 0;
    for (const TTermin& entry : Schedule.Entries)
        if (entry.Kind == tkRecording && ActiveOccurrence(entry, now, end)) return true;
    return false;
}
