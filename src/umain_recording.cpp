// Recording the live stream to MP3: the encoder add-on runs `lame` and feeds
// it the decoded live channel; lame writes the file. The recording follows
// LiveChannel, so timeshift (which only mutes that channel) does not touch it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Claims `path` by creating it empty; Taken when something of that name
// already exists. Any other failure (an unwritable folder, say) leaves the
// name unclaimed to lame, which will fail on it by itself.
enum class TClaim { Claimed, Taken, Unclaimed };
TClaim ClaimFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return TClaim::Claimed;
    }
    return errno == EEXIST ? TClaim::Taken : TClaim::Unclaimed;
}

// A file name that no earlier recording uses: two recordings of one station
// started within the same second would otherwise share it, and lame would
// overwrite the first. The chosen file is created empty at once, so a lame
// that has not opened its output yet cannot lose the name to a later start.
std::string ClaimRecordingPath(const std::string& base, bool& claimed) {
    constexpr int MaxSuffix = 1000;
    std::string candidate = base + ".mp3";
    for (int n = 2;; ++n) {
        const TClaim claim = ClaimFile(candidate);
        if (claim != TClaim::Taken || n > MaxSuffix) {
            claimed = claim == TClaim::Claimed;
            return candidate;
        }
        candidate = base + "_" + std::to_string(n) + ".mp3";
    }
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

std::string LameCommandLine(const std::string& recordFile) {
    std::string encoder = AppFolder + "lame";
    struct stat info {};
    if (::stat(encoder.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) encoder = "lame";
    return "\"" + encoder + "\" -b 128 - \"" + recordFile + "\"";
}

void TMainForm::StartRecording(::RecordKind kind) {
    if (LiveChannel == 0 || Encoder != 0) return;
    if (!EnsureFolder(RecordingsFolder())) {
        ReportStartFailure(*this, kind, FolderFailedText);
        return;
    }
    const TDateTime startedAt = Now();
    bool claimed = false;
    const std::string base = RecordingsFolder() + "/" + SafeFileName(CurrentStation.Name) + "_" +
                             FormatFileTimeStamp(startedAt);
    const std::string path = ClaimRecordingPath(base, claimed);
    const kw_handle encoder =
        Bass.Encode_Start(LiveChannel, LameCommandLine(path).c_str(), 0, nullptr, nullptr);
    if (encoder == 0) {
        const int error = Bass.ErrorGetCode();
        if (claimed) ::unlink(path.c_str());
        ReportStartFailure(*this, kind, EncoderFailedText(error));
        return;
    }
    Encoder = encoder;
    RecordKind = kind;
    RecordFile = path;
    RecordStart = startedAt;
    LastRecordFile.clear();
    LastRecordFailed = false;
    FinishingRecordFile.clear();
    ++RecordStopToken;  // an earlier recording still finishing no longer shows
    UpdateRecordLine();
    UpdateButtons();
}

// lame completes the file once its input ends, which may take a while (a
// hanging one is killed after 10 s), so that happens on a worker; the line
// tells "saved" or "failed" when it is done.
void TMainForm::StopRecording() {
    if (Encoder != 0) {
        const kw_handle encoder = std::exchange(Encoder, 0);
        const int32_t token = ++RecordStopToken;
        FinishingRecordFile = FileNamePart(RecordFile);
        if (!StartEncoderStopThread(encoder, RecordFile, token))
            RecordingFinished(token, RecordFile, FinishRecording(encoder, RecordFile));
    }
    if (RecordKind == rkNone) return;
    RecordKind = rkNone;
    UpdateRecordLine();
    UpdateButtons();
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
    if (RecordKind != rkNone) {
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
