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
    if (!PlayWanted) {  // nothing plays: act as the start button
        ToggleStartStop();
        return;
    }
    if (TsOpening) return;
    switch (PlayMode) {
    case pmLive:
        StartTimeshift();
        break;
    case pmTsPaused:
        if (TsChannel != 0 && TsPausedPositionHeld()) {
            Bass.ChannelPlay(TsChannel, 0);
            PlayMode = pmTsPlaying;
        } else {
            OpenTsPlayback(true, TsChannel != 0 ? PlaybackSeconds() : TsBaseSeconds);  // clamped to what is held
        }
        break;
    case pmTsPlaying:
        Bass.ChannelPause(TsChannel);
        PlayMode = pmTsPaused;
        break;
    }
    Events.ControlsChanged();
    UpdateTimeshiftStatus();
}

void TPlayerCore::BackClick() { SkipBy(-SkipSeconds); }

void TPlayerCore::ForwardClick() { SkipBy(SkipSeconds); }

void TPlayerCore::LiveClick() {
    if (PlayMode == pmLive) return;
    BackToLive();
}

void TPlayerCore::BackToLive() {
    EndTimeshift();
    if (LiveChannel != 0) Events.ShowStatus("Live", stGood, {});
    Events.ControlsChanged();
    PollStreamTitle();
}

void TPlayerCore::SeekTo(double seconds) {
    if (TsOpening) return;
    if (PlayMode == pmLive) {
        // Into the look-back from live.
        if (!LookbackReady()) return;
        EnterLookback();
        OpenTsPlayback(true, seconds);
        return;
    }
    OpenTsPlayback(PlayMode == pmTsPlaying, seconds);
}

void TPlayerCore::SkipBy(double seconds) {
    if (TsOpening) return;
    if (PlayMode == pmLive) {
        // Back into the look-back buffer; forward from live goes nowhere.
        if (seconds >= 0 || !LookbackReady()) return;
        EnterLookback();
        OpenTsPlayback(true, LiveSeconds() + seconds);
        return;
    }
    OpenTsPlayback(PlayMode == pmTsPlaying, PlaybackSeconds() + seconds);
}

// ---- Status ----------------------------------------------------------------------

void TPlayerCore::UpdateTimeshiftStatus() {
    if (PlayMode == pmLive) {
        // Live with a look-back: the front end shows how far back it reaches.
        if (TsLookback && Timeshift) Events.TimeshiftPositionChanged();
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
    size_t mark = TsTitleTimes.size();
    while (mark-- > 0)
        if (TsTitleTimes[mark] <= position + TitleLead && mark < TsTitles.size()) break;
    if (mark >= TsTitleTimes.size() || mark >= TsTitles.size()) {
        HearTitle({}, false);
        return;
    }
    // Going back in the buffer repeats titles already announced: they are
    // shown, not announced again.
    const bool announced = TsTitleTimes[mark] <= NotifiedMarkSeconds;
    HearTitle(TsTitles[mark], !announced);
    if (!announced && !TsTitles[mark].empty()) NotifiedMarkSeconds = TsTitleTimes[mark];
}

std::string TPlayerCore::TimeshiftStatus(TStatusTone& tone) const {
    tone = stBusy;
    if (TsOpening) return OpeningText;
    if (Timeshift && Timeshift->Full) {
        // Playback goes on with what is stored; the live end no longer moves.
        tone = stError;
        return FullText;
    }
    if (PlayMode == pmTsPaused) return PausedText;
    if (TsChannel != 0 && Bass.ChannelIsActive(TsChannel) == KW_ACTIVE_STALLED) return StalledText;
    return PlayingText;
}

// ---- Buffer and playback stream ---------------------------------------------

void TPlayerCore::StartTimeshift() {
    if (LiveChannel == 0 || Connecting || PlayMode != pmLive) return;
    if (LookbackReady()) {  // the look-back buffer holds the moment of pausing already
        EnterLookback();
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(Folders.Buffers, error);
    if (error) {
        Events.ShowMessage(FolderFailedText);
        return;
    }
    try {
        Timeshift = CreateTimeshiftBuffer(Folders.Buffers, CurrentStation.Name, StreamExt,
                                          BufferRateOfBitrate(StreamBitrate));
    } catch (const std::exception&) {
        Timeshift.reset();
        Events.ShowMessage(BufferFailedText);
        return;
    }
    TsTitleTimes.clear();
    TsTitles.clear();
    AddTitleMark(StreamTitle, 0.0);
    TsSession->SetActive(Timeshift.get());
    Bass.ChannelSetAttribute(LiveChannel, KW_ATTRIB_VOL, 0.0f);  // live goes on silently
    TsBaseSeconds = 0;
    TsOpening = false;
    PlayMode = pmTsPaused;
}

void TPlayerCore::OpenTsPlayback(bool playAtOnce, double positionSeconds) {
    if (!Timeshift) return;
    double limit = std::max(LiveSeconds() - LiveEdgeMargin, 0.0);
    double x = std::min(positionSeconds, limit);
    const double oldest = Timeshift->OldestSeconds();  // a look-back buffer holds no more
    if (!(x >= oldest)) x = oldest;
    CloseTsPlayback();
    TsBaseSeconds = x;
    TsPlayWhenOpen = playAtOnce;
    auto offset = static_cast<int64_t>(RoundEven(x * Timeshift->BytesPerSecond()));
    TsReader = TsSession->NewReader(Timeshift.get(), offset);
    ++TsOpenToken;
    TsReader->OpenToken = TsOpenToken;
    TsOpening = true;
    Events.ShowStatus(OpeningText, stBusy, {});
    const auto done = [this](int32_t token, kw_handle handle) { TsOpenFinished(token, handle); };
    if (!StartTsOpenThread(Workers, TsSession, TsReader, TsOpenToken, done)) TsOpenFinished(TsOpenToken, 0);
}

void TPlayerCore::TsOpenFinished(int32_t token, kw_handle handle) {
    if (token != TsOpenToken || !Timeshift) {  // stale: a newer open or timeshift ended
        if (handle != 0)
            Bass.StreamFree(handle);  // closes its reader, which is then released
        else
            TsSession->ReleaseReaderOfOpen(token);
        return;
    }
    TsOpening = false;
    if (handle == 0) {
        TsReader = nullptr;  // no stream holds it: release it now
        TsSession->ReleaseReaderOfOpen(token);
        // Back to live first: the message says so, and live is heard and
        // shown while it is open.
        BackToLive();
        Events.ShowMessage(OpenFailedText);
        return;
    }
    TsChannel = handle;
    Leveller.Attach(handle, CurrentStation.Url);
    if (TsPlayWhenOpen) {
        Bass.ChannelPlay(handle, 0);
        PlayMode = pmTsPlaying;
    } else {
        PlayMode = pmTsPaused;
    }
    Events.ControlsChanged();
    UpdateTimeshiftStatus();
}

void TPlayerCore::CloseTsPlayback() {
    // Close the reader first: freeing the stream waits for its reading thread,
    // which may be waiting for data inside the read callback.
    if (TsReader != nullptr) TsSession->CloseReader(TsReader);
    if (TsChannel != 0) {
        Bass.ChannelStop(TsChannel);
        Leveller.Detach(TsChannel);
        Bass.StreamFree(TsChannel);
        TsChannel = 0;
    }
    TsReader = nullptr;
}

void TPlayerCore::EndTimeshift() {
    ++TsOpenToken;  // an open still in flight becomes stale
    TsOpening = false;
    CloseTsPlayback();
    if (KeepLookback()) {  // back to live on the look-back buffer, which goes on
        PlayMode = pmLive;
        if (LiveChannel != 0) Bass.ChannelSetAttribute(LiveChannel, KW_ATTRIB_VOL, 1.0f);
        return;
    }
    TsLookback = false;
    TsSession->DetachAll();
    Timeshift.reset();  // deletes the buffer file
    PlayMode = pmLive;
    TsTitleTimes.clear();
    TsTitles.clear();
    if (LiveChannel != 0) Bass.ChannelSetAttribute(LiveChannel, KW_ATTRIB_VOL, 1.0f);
}

// ---- Positions and titles --------------------------------------------------------

double TPlayerCore::LiveSeconds() const { return Timeshift ? Timeshift->ElapsedSeconds() : 0.0; }

double TPlayerCore::OldestSeconds() const { return Timeshift ? Timeshift->OldestSeconds() : 0.0; }

double TPlayerCore::PlaybackSeconds() const {
    double seconds = TsBaseSeconds;
    if (TsChannel != 0) {
        kw_qword bytes = Bass.ChannelGetPosition(TsChannel, KW_POS_BYTE);
        if (bytes != NoPosition) seconds += Bass.ChannelBytes2Seconds(TsChannel, bytes);
    }
    return std::max(seconds, OldestSeconds());  // a rolling buffer dropped what lay before
}

bool TPlayerCore::TsPausedPositionHeld() const {
    double seconds = TsBaseSeconds;
    kw_qword bytes = Bass.ChannelGetPosition(TsChannel, KW_POS_BYTE);
    if (bytes != NoPosition) seconds += Bass.ChannelBytes2Seconds(TsChannel, bytes);
    return seconds >= OldestSeconds();
}

void TPlayerCore::AddTitleMark(const std::string& title, double position) {
    // Where the title begins in the buffer, for a recording that starts at
    // it; a title following no title was merely unknown before.
    if (Timeshift)
        Timeshift->TitleStart = !TsTitles.empty() && !TsTitles.back().empty() ? TitleStartInBuffer() : -1;
    // A new buffer begins with the title heard (and announced) live.
    if (TsTitleTimes.empty()) NotifiedMarkSeconds = !title.empty() && title == NotifiedTitle ? position : -1.0;
    TsTitleTimes.push_back(position);
    TsTitles.push_back(title);
}

std::string TPlayerCore::TitleAt(double position) const {
    for (size_t i = TsTitleTimes.size(); i-- > 0;)
        if (TsTitleTimes[i] <= position + TitleLead && i < TsTitles.size()) return TsTitles[i];
    return {};
}
