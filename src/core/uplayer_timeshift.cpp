// Timeshift in the player core: pausing live radio into a buffer file,
// playing the buffer with a delay, skipping, seeking and returning to the
// live broadcast. Everything here runs on the GUI thread; only the opening of
// a playback stream runs on a worker (StartTsOpenThread).
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>

#include "ubass.h"
#include "uplayer_core.h"
#include "uthreads.h"
#include "utimeshift.h"
#include "ucore_folder.h"

namespace {

const char* const FolderFailedText = "Der Ordner AUFNAHME konnte nicht angelegt werden.";
const char* const BufferFailedText = "Die Timeshift-Datei konnte nicht angelegt werden.";
const char* const OpenFailedText =
    "Die Timeshift-Wiedergabe konnte nicht gestartet werden.\n"
    "Es geht zurück zur Live-Übertragung.";
const char* const OpeningText = "Timeshift startet …";
const char* const PausedText = "Pause";
const char* const StalledText = "Puffert …";
const char* const PlayingText = "Timeshift";
const char* const FullText = "Puffer voll – Speicher erschöpft";

constexpr double SkipSeconds = 30.0;
constexpr double LiveEdgeMargin = 1.0;   // playback never comes closer to live
constexpr double TitleLead = 0.5;        // a title mark counts this much early
constexpr kw_qword NoPosition = ~kw_qword{0};

// Rounds halves to the even neighbour (the default rounding mode).
double RoundEven(double x) { return std::nearbyint(x); }

}  // namespace

std::string FormatMinSec(double seconds) {
    double rounded = RoundEven(seconds);
    // Negative (and nonsense) values read 0:00; absurdly large ones are capped.
    if (!(rounded >= 0)) rounded = 0;
    rounded = std::min(rounded, 1e15);
    auto s = static_cast<long long>(rounded);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%.2lld", s / 60, s % 60);
    return text;
}

// ---- Commands --------------------------------------------------------

void TPlayerCore::PauseClick() {
    if (!Conn.FPlayWanted) {  // nothing plays: act as the start button
        ToggleStartStop();
        return;
    }
    if (Ts.FTsOpening) return;
    switch (Ts.FPlayMode) {
    case pmLive:
        StartTimeshift();
        break;
    case pmTsPaused:
        if (Ts.FTsChannel != 0 && TsPausedPositionHeld()) {
            Bass.ChannelPlay(Ts.FTsChannel, 0);
            Ts.FPlayMode = pmTsPlaying;
        } else {
            OpenTsPlayback(true, Ts.FTsChannel != 0 ? PlaybackSeconds() : Ts.FTsBaseSeconds);  // clamped to what is held
        }
        break;
    case pmTsPlaying:
        Bass.ChannelPause(Ts.FTsChannel);
        Ts.FPlayMode = pmTsPaused;
        break;
    }
    Events.ControlsChanged();
    UpdateTimeshiftStatus();
}

void TPlayerCore::BackClick() { SkipBy(-SkipSeconds); }

void TPlayerCore::ForwardClick() { SkipBy(SkipSeconds); }

void TPlayerCore::LiveClick() {
    if (Ts.FPlayMode == pmLive) return;
    BackToLive();
}

void TPlayerCore::BackToLive() {
    EndTimeshift();
    if (Conn.FLiveChannel != 0) Events.ShowStatus("Live", stGood, {});
    Events.ControlsChanged();
    PollStreamTitle();
}

void TPlayerCore::SeekTo(double seconds) {
    if (Ts.FTsOpening) return;
    if (Ts.FPlayMode == pmLive) {
        // Into the look-back from live.
        if (!LookbackReady()) return;
        EnterLookback();
        OpenTsPlayback(true, seconds);
        return;
    }
    OpenTsPlayback(Ts.FPlayMode == pmTsPlaying, seconds);
}

void TPlayerCore::SkipBy(double seconds) {
    if (Ts.FTsOpening) return;
    if (Ts.FPlayMode == pmLive) {
        // Back into the look-back buffer; forward from live goes nowhere.
        if (seconds >= 0 || !LookbackReady()) return;
        EnterLookback();
        OpenTsPlayback(true, LiveSeconds() + seconds);
        return;
    }
    OpenTsPlayback(Ts.FPlayMode == pmTsPlaying, PlaybackSeconds() + seconds);
}

// ---- Status ----------------------------------------------------------------------

void TPlayerCore::UpdateTimeshiftStatus() {
    if (Ts.FPlayMode == pmLive) {
        // Live with a look-back: the front end shows how far back it reaches.
        if (Ts.FTsLookback && Ts.FTimeshift) Events.TimeshiftPositionChanged();
        return;
    }
    const double pos = std::min(PlaybackSeconds(), LiveSeconds());
    Events.TimeshiftPositionChanged();
    TStatusTone tone = stBusy;
    const std::string status = TimeshiftStatus(tone);
    Events.ShowStatus(status, tone, {});
    HearBufferedTitle(pos);
}

void TPlayerCore::HearBufferedTitle(double position) {
    size_t mark = Ts.FTsTitleTimes.size();
    while (mark-- > 0)
        if (Ts.FTsTitleTimes[mark] <= position + TitleLead && mark < Ts.FTsTitles.size()) break;
    if (mark >= Ts.FTsTitleTimes.size() || mark >= Ts.FTsTitles.size()) {
        HearTitle({}, false);
        return;
    }
    // Going back in the buffer repeats titles already announced: they are
    // shown, not announced again.
    const bool announced = Ts.FTsTitleTimes[mark] <= Ts.FNotifiedMarkSeconds;
    HearTitle(Ts.FTsTitles[mark], !announced);
    if (!announced && !Ts.FTsTitles[mark].empty()) Ts.FNotifiedMarkSeconds = Ts.FTsTitleTimes[mark];
}

std::string TPlayerCore::TimeshiftStatus(TStatusTone& tone) const {
    tone = stBusy;
    if (Ts.FTsOpening) return OpeningText;
    if (Ts.FTimeshift && Ts.FTimeshift->Full) {
        // Playback goes on with what is stored; the live end no longer moves.
        tone = stError;
        return FullText;
    }
    if (Ts.FPlayMode == pmTsPaused) return PausedText;
    if (Ts.FTsChannel != 0 && Bass.ChannelIsActive(Ts.FTsChannel) == KW_ACTIVE_STALLED) return StalledText;
    return PlayingText;
}

// ---- Buffer and playback stream ---------------------------------------------

void TPlayerCore::StartTimeshift() {
    if (Conn.FLiveChannel == 0 || Conn.FConnecting || Ts.FPlayMode != pmLive) return;
    if (LookbackReady()) {  // the look-back buffer holds the moment of pausing already
        EnterLookback();
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(FFolders.Buffers, error);
    if (error) {
        Events.ShowMessage(FolderFailedText);
        return;
    }
    try {
        Ts.FTimeshift = CreateTimeshiftBuffer(FFolders.Buffers, Conn.FCurrentStation.Name, Meta.FStreamExt,
                                          BufferRateOfBitrate(Meta.FStreamBitrate));
    } catch (const std::exception&) {
        Ts.FTimeshift.reset();
        Events.ShowMessage(BufferFailedText);
        return;
    }
    Ts.FTsTitleTimes.clear();
    Ts.FTsTitles.clear();
    AddTitleMark(Meta.FStreamTitle, 0.0);
    Ts.FTsSession->SetActive(Ts.FTimeshift.get());
    Bass.ChannelSetAttribute(Conn.FLiveChannel, KW_ATTRIB_VOL, 0.0f);  // live goes on silently
    Ts.FTsBaseSeconds = 0;
    Ts.FTsOpening = false;
    Ts.FPlayMode = pmTsPaused;
}

void TPlayerCore::OpenTsPlayback(bool playAtOnce, double positionSeconds) {
    if (!Ts.FTimeshift) return;
    double limit = std::max(LiveSeconds() - LiveEdgeMargin, 0.0);
    double x = std::min(positionSeconds, limit);
    const double oldest = Ts.FTimeshift->OldestSeconds();  // a look-back buffer holds no more
    if (!(x >= oldest)) x = oldest;
    CloseTsPlayback();
    Ts.FTsBaseSeconds = x;
    Ts.FTsPlayWhenOpen = playAtOnce;
    auto offset = static_cast<int64_t>(RoundEven(x * Ts.FTimeshift->BytesPerSecond()));
    Ts.FTsReader = Ts.FTsSession->NewReader(Ts.FTimeshift.get(), offset);
    ++Ts.FTsOpenToken;
    Ts.FTsReader->OpenToken = Ts.FTsOpenToken;
    Ts.FTsOpening = true;
    Events.ShowStatus(OpeningText, stBusy, {});
    const auto done = [this](int32_t token, kw_handle handle) { TsOpenFinished(token, handle); };
    if (!StartTsOpenThread(FWorkers, Ts.FTsSession, Ts.FTsReader, Ts.FTsOpenToken, done)) TsOpenFinished(Ts.FTsOpenToken, 0);
}

void TPlayerCore::TsOpenFinished(int32_t token, kw_handle handle) {
    if (token != Ts.FTsOpenToken || !Ts.FTimeshift) {  // stale: a newer open or timeshift ended
        if (handle != 0)
            Bass.StreamFree(handle);  // closes its reader, which is then released
        else
            Ts.FTsSession->ReleaseReaderOfOpen(token);
        return;
    }
    Ts.FTsOpening = false;
    if (handle == 0) {
        Ts.FTsReader = nullptr;  // no stream holds it: release it now
        Ts.FTsSession->ReleaseReaderOfOpen(token);
        // Back to live first: the message says so, and live is heard and
        // shown while it is open.
        BackToLive();
        Events.ShowMessage(OpenFailedText);
        return;
    }
    Ts.FTsChannel = handle;
    if (Ts.FTsPlayWhenOpen) {
        Bass.ChannelPlay(handle, 0);
        Ts.FPlayMode = pmTsPlaying;
    } else {
        Ts.FPlayMode = pmTsPaused;
    }
    Events.ControlsChanged();
    UpdateTimeshiftStatus();
}

void TPlayerCore::CloseTsPlayback() {
    // Close the reader first: freeing the stream waits for its reading thread,
    // which may be waiting for data inside the read callback.
    if (Ts.FTsReader != nullptr) Ts.FTsSession->CloseReader(Ts.FTsReader);
    if (Ts.FTsChannel != 0) {
        Bass.ChannelStop(Ts.FTsChannel);
        Bass.StreamFree(Ts.FTsChannel);
        Ts.FTsChannel = 0;
    }
    Ts.FTsReader = nullptr;
}

void TPlayerCore::EndTimeshift() {
    ++Ts.FTsOpenToken;  // an open still in flight becomes stale
    Ts.FTsOpening = false;
    CloseTsPlayback();
    if (KeepLookback()) {  // back to live on the look-back buffer, which goes on
        Ts.FPlayMode = pmLive;
        if (Conn.FLiveChannel != 0) Bass.ChannelSetAttribute(Conn.FLiveChannel, KW_ATTRIB_VOL, 1.0f);
        return;
    }
    Ts.FTsLookback = false;
    Ts.FTsSession->DetachAll();
    Ts.FTimeshift.reset();  // deletes the buffer file
    Ts.FPlayMode = pmLive;
    Ts.FTsTitleTimes.clear();
    Ts.FTsTitles.clear();
    if (Conn.FLiveChannel != 0) Bass.ChannelSetAttribute(Conn.FLiveChannel, KW_ATTRIB_VOL, 1.0f);
}

// ---- Positions and titles --------------------------------------------------------

double TPlayerCore::LiveSeconds() const { return Ts.FTimeshift ? Ts.FTimeshift->ElapsedSeconds() : 0.0; }

double TPlayerCore::OldestSeconds() const { return Ts.FTimeshift ? Ts.FTimeshift->OldestSeconds() : 0.0; }

double TPlayerCore::PlaybackSeconds() const {
    double seconds = Ts.FTsBaseSeconds;
    if (Ts.FTsChannel != 0) {
        kw_qword bytes = Bass.ChannelGetPosition(Ts.FTsChannel, KW_POS_BYTE);
        if (bytes != NoPosition) seconds += Bass.ChannelBytes2Seconds(Ts.FTsChannel, bytes);
    }
    return std::max(seconds, OldestSeconds());  // a rolling buffer dropped what lay before
}

bool TPlayerCore::TsPausedPositionHeld() const {
    double seconds = Ts.FTsBaseSeconds;
    kw_qword bytes = Bass.ChannelGetPosition(Ts.FTsChannel, KW_POS_BYTE);
    if (bytes != NoPosition) seconds += Bass.ChannelBytes2Seconds(Ts.FTsChannel, bytes);
    return seconds >= OldestSeconds();
}

void TPlayerCore::AddTitleMark(const std::string& title, double position) {
    // Where the title begins in the buffer, for a recording that starts at
    // it; a title following no title was merely unknown before.
    if (Ts.FTimeshift)
        Ts.FTimeshift->TitleStart = !Ts.FTsTitles.empty() && !Ts.FTsTitles.back().empty() ? TitleStartInBuffer() : -1;
    // A new buffer begins with the title heard (and announced) live.
    if (Ts.FTsTitleTimes.empty()) Ts.FNotifiedMarkSeconds = !title.empty() && title == Meta.FNotifiedTitle ? position : -1.0;
    Ts.FTsTitleTimes.push_back(position);
    Ts.FTsTitles.push_back(title);
}

std::string TPlayerCore::TitleAt(double position) const {
    for (size_t i = Ts.FTsTitleTimes.size(); i-- > 0;)
        if (Ts.FTsTitleTimes[i] <= position + TitleLead && i < Ts.FTsTitles.size()) return Ts.FTsTitles[i];
    return {};
}
