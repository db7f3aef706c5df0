// Recording the live stream: the window's side of it. TRecorder (urecorder.h)
// writes the files; here it is started and stopped, told of the connection
// and the titles, and its state is shown on the record line. The recording
// follows LiveChannel, so timeshift (which only mutes that channel) does not
// touch it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ubass.h"
#include "ucontrols.h"
#include "udialogs.h"
#include "ulabels.h"
#include "umain.h"
#include "uthreads.h"

namespace {

constexpr const char* FolderFailedText = "Der Ordner AUFNAHME konnte nicht angelegt werden.";
constexpr const char* FileFailedText = "Die Aufnahmedatei konnte nicht angelegt werden.";
constexpr const char* WaitingText = "Aufnahme wartet auf Verbindung \u2026";
constexpr const char* NoStationText = "Zum Aufnehmen bitte zuerst einen Sender starten.";

std::string EncoderFailedText(int errorCode) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "Die Aufnahme konnte nicht gestartet werden (Fehler %d).\n"
                  "Liegt lame im Ordner des Players oder ist es installiert "
                  "(sudo apt install lame)?",
                  errorCode);
    return buffer;
}

bool EnsureFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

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

// Shows a failure of StartRecording. The schedule runner retries a failing
// timer recording at every tick while its occurrence is due; it is reported
// once per occurrence, so boxes do not pile up behind an open one.
void ReportStartFailure(TMainForm& form, ::RecordKind kind, const std::string& text) {
    if (kind == rkTimer) {
        if (std::fabs(form.TimerRecordEnd - form.ReportedFailureEnd) < OneSecond) return;
        form.ReportedFailureEnd = form.TimerRecordEnd;
    }
    ShowMessage(text);
}

}  // namespace

void TMainForm::StartRecording(::RecordKind kind) {
    if (LiveChannel == 0 || Recorder) return;
    if (!EnsureFolder(RecordingsFolder())) {
        ReportStartFailure(*this, kind, FolderFailedText);
        return;
    }
    TRecorderArgs args;
    args.Kind = kind;
    args.Station = CurrentStation;
    args.End = kind == rkTimer ? TimerRecordEnd : 0;
    args.Options = RecordOptions;
    args.Folder = RecordingsFolder();
    args.StreamExt = StreamExt;
    LookbackRecordArgs(args);  // from the running title's start when the look-back holds it
    auto recorder = std::make_unique<TRecorder>(args);
    int32_t error = 0;
    if (!recorder->Start(LiveChannel, StreamTitle, error)) {
        ReportStartFailure(*this, kind,
                           RecordOptions.Format == TRecordFormat::Lame ? EncoderFailedText(error) : FileFailedText);
        return;
    }
    Recorder = std::move(recorder);
    Encoder = Recorder->Encoder();
    RecordKind = kind;
    RecordFile = Recorder->CurrentFile();
    RecordStart = Recorder->StartedAt();
    LastRecordFile.clear();
    LastRecordFailed = false;
    FinishingRecordFile.clear();
    ++RecordStopToken;  // an earlier recording still finishing no longer shows
    UpdateRecordLine();
    UpdateButtons();
}

// Completing a file may take a while (lame finishes its input, a hanging one
// is killed after 10 s; parts are joined and tagged), so that happens on a
// worker; the line tells "saved" or "failed" when it is done.
void TMainForm::FinishRecordingFiles(std::vector<TRecordingFinish> files) {
    for (TRecordingFinish& finish : files) {
        const int32_t token = ++RecordStopToken;
        FinishingRecordFile = FileNamePart(finish.File);
        const std::string file = finish.File;
        std::function<bool()> work = finish.Work;
        const auto done = [this](int32_t stopToken, const std::string& finished, bool completed) {
            RecordingFinished(stopToken, finished, completed);
        };
        if (!StartRecordingFinishThread(std::move(finish.Work), file, token, done))
            RecordingFinished(token, file, work());
    }
}

void TMainForm::StopRecording() {
    if (Recorder) {
        std::vector<TRecordingFinish> files = Recorder->Stop();
        Recorder.reset();
        Encoder = 0;
        FinishRecordingFiles(std::move(files));
    }
    if (RecordKind == rkNone) return;
    RecordKind = rkNone;
    UpdateRecordLine();
    UpdateButtons();
}

void TMainForm::RecordingConnectionLost() {
    if (!Recorder) return;
    Recorder->ChannelLost();
    Encoder = 0;
    UpdateRecordLine();
}

void TMainForm::RecordingConnectionBack() {
    if (!Recorder || !Recorder->Waiting() || LiveChannel == 0) return;
    if (!Recorder->ChannelBack(LiveChannel)) {
        StopRecording();
        return;
    }
    Encoder = Recorder->Encoder();
    UpdateRecordLine();
}

void TMainForm::RecordingTitleChanged(const std::string& title) {
    if (!Recorder || LiveChannel == 0) return;
    std::vector<TRecordingFinish> files = Recorder->TitleChanged(LiveChannel, title);
    if (files.empty()) return;
    Encoder = Recorder->Encoder();
    RecordFile = Recorder->CurrentFile();
    FinishRecordingFiles(std::move(files));
    UpdateRecordLine();
}

void TMainForm::RecordingFinished(int32_t token, const std::string& file, bool completed) {
    if (token != RecordStopToken) return;
    FinishingRecordFile.clear();
    LastRecordFile = FileNamePart(file);
    LastRecordFailed = !completed;
    UpdateRecordLine();
}

void TMainForm::UpdateRecordLine() {
    if (!RecordingLabel) return;
    if (RecordKind != rkNone && Recorder && Recorder->Waiting()) {
        SetLabelColour(RecordingLabel, ColAccent);
        FitCaption(RecordingLabel, WaitingText);
    } else if (RecordKind != rkNone) {
        SetLabelColour(RecordingLabel, ColRed);
        FitCaption(RecordingLabel,
                   RunningLine(RecordKind, Now() - RecordStart, FileNamePart(RecordFile)));
    } else if (!FinishingRecordFile.empty()) {
        SetLabelColour(RecordingLabel, ColMuted);
        FitCaption(RecordingLabel, "Aufnahme wird abgeschlossen: " + FinishingRecordFile);
    } else if (LastRecordFailed) {
        SetLabelColour(RecordingLabel, ColRed);
        FitCaption(RecordingLabel, "Aufnahme fehlgeschlagen: " + LastRecordFile);
    } else if (!LastRecordFile.empty()) {
        SetLabelColour(RecordingLabel, ColMuted);
        FitCaption(RecordingLabel, "Gespeichert in AUFNAHME: " + LastRecordFile);
    } else {
        FitCaption(RecordingLabel, "");
    }
}

void TMainForm::ToggleRecording() {
    if (RecordKind == rkNone) {
        if (LiveChannel != 0)
            StartRecording(rkInstant);
        else
            ShowMessage(NoStationText);
        return;
    }
    // The user ended a timer recording: the runner must not start it again.
    if (RecordKind == rkTimer) DismissActiveOccurrence("");
    StopRecording();
    UpdateButtons();
}

void TMainForm::DismissActiveOccurrence(const std::string& stationUrl) {
    for (const TTermin& entry : Schedule) {
        TDateTime end = 0;
        if (!ActiveOccurrence(entry, Now(), end)) continue;
        if (stationUrl.empty() || entry.StationUrl != stationUrl) DismissedOccurrenceEnd = end;
        return;
    }
}
