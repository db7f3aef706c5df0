// Recording the live stream: the window's side of it. The core's TRecording
// (urecording.h) starts, stops and completes the files and hears of the
// connection and the titles; here the user starts and stops it, and its
// state is shown on the record line. The recording follows LiveChannel, so timeshift (which only
// mutes that channel) does not touch it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "usleepcontrol.h"
#include "ucontrols.h"
#include "udialogs.h"
#include "ulabels.h"
#include "umain.h"
#include "urecorder_trouble.h"

namespace {

constexpr const char* WaitingText = "Aufnahme wartet auf Verbindung \u2026";
constexpr const char* NoStationText = "Zum Aufnehmen bitte zuerst einen Sender starten.";

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RunningLine(::RecordKind kind, double elapsedDays, const std::string& file) {
    double rounded = std::nearbyint(elapsedDays * 86400.0);  // halves to even
    if (!(rounded > 0)) rounded = 0;
    rounded = std::min(rounded, 1e15);  // a clock gone wild must not overflow
    const long long seconds = static_cast<long long>(rounded);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "\u25CF %s  %.2lld:%.2lld:%.2lld  \u2013  ",
                  kind == rkTimer ? "Timer-Aufnahme" : "Aufnahme", seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return buffer + file;
}

bool FinishedLineIsBad(TFinishOutcome outcome) {
    return outcome == TFinishOutcome::Failed || outcome == TFinishOutcome::Empty;
}

// What the line says of the last finished file: "Gespeichert" only for one
// that holds audio.
std::string FinishedLine(TFinishOutcome outcome, const std::string& file) {
    switch (outcome) {
    case TFinishOutcome::Saved:
        return "Gespeichert in AUFNAHME: " + file;
    case TFinishOutcome::SavedWithoutTags:
        return "Ohne Tags gespeichert in AUFNAHME: " + file;
    case TFinishOutcome::Empty:
        return "Nichts gespeichert: die Aufnahme enthielt keine Audiodaten";
    case TFinishOutcome::Failed:
        break;
    }
    return "Aufnahme fehlgeschlagen: " + file;
}

}  // namespace

void TMainForm::StartRecording(::RecordKind kind) {
    TRecordRequest request = Core.LiveRecordRequest(kind);
    if (kind == rkTimer) request.End = ScheduleRunner.State.TimerEnd;
    LookbackRecordArgs(request);  // from the running title's start when the look-back holds it
    std::string failure;
    if (Recording.Start(request, failure) || failure.empty()) return;
    if (kind == rkTimer)
        ScheduleRunner.ReportStartFailure(failure);
    else
        ShowMessage(failure);
}

void TMainForm::StopRecording() { Recording.Stop(); }

void TMainForm::UpdateRecordLine() {
    if (!RecordingLabel) return;
    const TRecordingState& state = Recording.State;
    if (state.Kind != rkNone && state.Waiting) {
        SetLabelColour(RecordingLabel, ColAccent);
        FitCaption(RecordingLabel, WaitingText);
    } else if (state.Kind != rkNone && !state.Trouble.empty()) {
        SetLabelColour(RecordingLabel, ColRed);
        FitCaption(RecordingLabel, RecordingFailedText(state.Trouble));
    } else if (state.Kind != rkNone) {
        SetLabelColour(RecordingLabel, ColRed);
        std::string line = RunningLine(state.Kind, Now() - state.Start, FileNamePart(state.File));
        if (Sleep && Sleep->SilencedForRecording())
            line += " · Wiedergabe schlummert, Aufnahme läuft weiter";
        else if (Sleep && !Sleep->Text().empty())
            line += " · läuft nach dem Schlummer weiter";
        FitCaption(RecordingLabel, line);
    } else if (!state.FinishingFile.empty()) {
        SetLabelColour(RecordingLabel, ColMuted);
        FitCaption(RecordingLabel, "Aufnahme wird abgeschlossen: " + state.FinishingFile);
    } else if (!state.LastFile.empty()) {
        SetLabelColour(RecordingLabel, FinishedLineIsBad(state.LastOutcome) ? ColRed : ColMuted);
        FitCaption(RecordingLabel, FinishedLine(state.LastOutcome, state.LastFile));
    } else {
        FitCaption(RecordingLabel, "");
    }
}

void TMainForm::ToggleRecording() {
    if (Recording.State.Kind == rkNone) {
        if (Core.Connection().LiveChannel() != 0)
            StartRecording(rkInstant);
        else
            ShowMessage(NoStationText);
        return;
    }
    // The user ended a timer recording: the runner must not start it again.
    if (Recording.State.Kind == rkTimer) DismissActiveOccurrence("");
    StopRecording();
    UpdateButtons();
}

void TMainForm::DismissActiveOccurrence(const std::string& stationUrl) {
    ScheduleRunner.DismissActiveOccurrence(stationUrl);
}
