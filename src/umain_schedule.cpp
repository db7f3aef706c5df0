// The schedule runner: ends timer recordings whose occurrence is over and
// starts the first due occurrence, switching station when needed. Called by
// the one-second timer and right after a successful connect. No timer or
// thread of its own; every action changes the player state so that a second
// call within the same second does not repeat it.
#include <cmath>

#include "umain.h"
#include "utermine.h"

namespace {

bool SameMoment(TDateTime a, TDateTime b) { return std::fabs(a - b) < OneSecond; }

// Connecting takes a moment after the occurrence began; the recording runs
// that much longer so that it holds the occurrence's whole length. A start
// much later (the player was started during the occurrence) is not made up.
constexpr double MaxLateStart = 30 * OneSecond;

TDateTime RecordingEnd(const TMainForm& form) {
    const double late = form.RecordStart - form.TimerRecordStart;
    return late > 0 && late <= MaxLateStart ? form.TimerRecordEnd + late : form.TimerRecordEnd;
}

// After the timer recording the player goes back to what it did before the
// runner switched station: the other station, or silence.
void ReturnToPreviousState(TMainForm& form) {
    if (!SameMoment(form.ReturnAfterTimerEnd, form.TimerRecordEnd)) return;
    form.ReturnAfterTimerEnd = 0;
    if (form.Core.CurrentStation.Url != form.TimerRecordUrl) return;  // the user has moved on
    if (!form.ReturnPlaying) {
        form.Core.StopPlayback();
        if (form.ReturnStation.Url.empty()) return;
        form.Core.CurrentStation = form.ReturnStation;
        form.FitCaption(form.StationLabel, form.Core.CurrentStation.Name);
        form.StoreSettings();
        return;
    }
    const TStation station = form.ReturnStation;
    form.Core.PlayStation(station, true);
}

void MarkOnceOnlyEntriesDone(const std::string& url, TDateTime start) {
    for (TTermin& entry : Schedule)
        if (entry.Repeat == rpOnce && entry.StationUrl == url && SameMoment(entry.Start, start))
            entry.Done = true;
}

// Phase 1: the timer recording's occurrence is over.
void FinishTimerRecording(TMainForm& form) {
    if (form.RecordKind != rkTimer || Now() < RecordingEnd(form)) return;
    form.StopRecording();
    MarkOnceOnlyEntriesDone(form.TimerRecordUrl, form.TimerRecordStart);
    SaveSchedule(Schedule);
    if (form.ScheduleDialog && form.ScheduleDialog->Visible())
        form.ScheduleDialog->FillTerminList();
    ReturnToPreviousState(form);
}

// Acts on one due entry: record it when its station streams, wait while it
// connects, else switch to it.
void ServeOccurrence(TMainForm& form, const TTermin& entry, TDateTime end) {
    const bool same = form.Core.CurrentStation.Url == entry.StationUrl;
    if (form.Core.LiveChannel != 0 && same) {
        // A timer recording replaces one started by hand.
        if (form.RecordKind == rkInstant) form.StopRecording();
        form.TimerRecordEnd = end;
        form.TimerRecordStart = entry.Start;
        form.TimerRecordUrl = entry.StationUrl;
        form.StartRecording(rkTimer);
    } else if (same && form.Core.PlayWanted) {
        // Connecting or reconnecting; a later call sees its stream.
    } else {
        if (form.RecordKind == rkInstant) form.StopRecording();
        if (!SameMoment(form.ReturnAfterTimerEnd, end)) {
            form.ReturnAfterTimerEnd = end;
            form.ReturnStation = form.Core.CurrentStation;
            form.ReturnPlaying = form.Core.PlayWanted;
        }
        form.Core.CurrentStation = TStation{entry.StationName, entry.StationUrl, ""};
        const TStation station = form.Core.CurrentStation;
        form.Core.PlayStation(station, true);
    }
}

// Phase 2: the first due occurrence that the user has not overridden.
void StartDueOccurrence(TMainForm& form) {
    for (size_t i = 0; i < Schedule.size(); ++i) {
        TDateTime end = 0;
        if (!ActiveOccurrence(Schedule[i], Now(), end)) continue;
        if (SameMoment(end, form.DismissedOccurrenceEnd)) continue;
        // A copy: a message box shown from here runs a nested main loop in
        // which the dialog may change Schedule.
        const TTermin entry = Schedule[i];
        ServeOccurrence(form, entry, end);
        return;
    }
}

}  // namespace

void TMainForm::ScheduleTick() {
    FinishTimerRecording(*this);
    if (RecordKind != rkTimer) StartDueOccurrence(*this);
}

void TMainForm::ScheduleClick() {
    if (!ScheduleDialog) ScheduleDialog = CreateTermineForm(Window);
    ScheduleDialog->SetStations(Core.Favourites, Core.Stations, Core.PlayWanted ? Core.CurrentStation.Url : "");
    ScheduleDialog->ShowAndRaise();
}
