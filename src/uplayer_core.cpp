// The player core's connection, commands and state; see uplayer_core.h.
#include "uplayer_core.h"

#include <algorithm>
#include <string>

#include "diag_log.h"
#include "ubass.h"
#include "uthreads.h"
#include "utimeshift.h"

namespace {

// RetryConnect gives up once this many attempts in a row have failed and no recording is due. It
// does so only when the last failure's own wait is over: after the eighth failure that is 2 * 8 +
// 3 = 19 seconds.
constexpr int32_t MaxFailedAttempts = 8;
// A lost stream has no failed attempt yet, so its first retry uses this fixed wait; failures after
// it wait by RetryDelay, 5 seconds for the first and 7 for the second.
constexpr int ReconnectAfterLossSeconds = 3;
constexpr int ReconnectAfterTimeshiftSeconds = 2;

// Wait after the n-th failed attempt in a row.
TDateTime RetryDelay(int32_t failures) { return (2.0 * failures + 3) * OneSecond; }

// The short status line; ErrorExplanation supplies the longer text passed beside it to ShowStatus.
std::string FailureText(int32_t errorCode) {
    return "Fehler " + std::to_string(errorCode) + " \u2013 neuer Versuch \u2026";
}

// What an error code of the audio engine means to a listener.
std::string ErrorExplanation(int32_t errorCode) {
    switch (errorCode) {
    // Also shown when the connect thread could not be started, because BeginConnect reports that
    // case as KW_ERROR_MEM.
    case KW_ERROR_MEM: return "Zu wenig Arbeitsspeicher, um den Sender zu \u00f6ffnen.";
    case KW_ERROR_FILEOPEN: return "Die Adresse ist keine g\u00fcltige http- oder https-Adresse.";
    case KW_ERROR_DRIVER: return "Kein Audioger\u00e4t: Der Sound-Server (PulseAudio oder PipeWire) ist nicht erreichbar.";
    case KW_ERROR_NONET:
        return "Keine Verbindung zum Server: Das Netz ist getrennt, der Name ist unbekannt oder der Server "
               "nimmt keine Verbindung an.";
    case KW_ERROR_DECODE: return "Der Server sendet Daten, aber keinen abspielbaren Ton.";
    case KW_ERROR_TIMEOUT: return "Der Server antwortet nicht rechtzeitig (Zeit\u00fcberschreitung).";
    case KW_ERROR_FILEFORM: return "Der Server sendet kein Audioformat, das der Player kennt (MP3, AAC, Ogg).";
    case KW_ERROR_CODEC: return "Die Bibliothek zum Dekodieren (FFmpeg) fehlt oder passt nicht.";
    case KW_ERROR_HTTP:
        return "Der Server lehnt die Anfrage ab, etwa weil es die Adresse nicht gibt (HTTP 404) oder der "
               "Sender voll ist, oder die Wiedergabeliste nennt keinen Sender.";
    default: return "Unbekannter Fehler des Audiosystems.";
    }
}

}  // namespace

TPlayerCore::TPlayerCore(TPlayerEvents& events, std::string appFolder, std::shared_ptr<TRawRecordSink> recordTap)
    : AppFolder(std::move(appFolder)), TsSession(std::make_shared<TTsSession>(std::move(recordTap))), Events(events) {}

// The callback given to StartConnectThread captures this object, and the token check cannot
// protect it here, since ConnectToken is itself a member that is about to go.
TPlayerCore::~TPlayerCore() {
    // No worker's result reaches this core any more.
    AnnounceGuiShutdown();
}

// ---- Connection ----------------------------------------------------------------

void TPlayerCore::PlayStation(const TStation& station, bool force) {
    if (!AudioOk) return;
    // A copy: the caller may pass CurrentStation or a row of a list that
    // stopping the stream could reload.
    const TStation chosen = station;
    // A forced start skips both the shortcut for the stream already playing and the UserTookOver
    // event, so it reconnects even to the same address.
    if (!force) {
        // LiveChannel is 0 while connecting or waiting, so choosing the same station then starts a
        // fresh attempt at once instead of returning here.
        if (PlayWanted && LiveChannel != 0 && chosen.Url == CurrentStation.Url) {
            // Another row of the same stream: it goes on playing under that row's name.
            if (chosen.Name != CurrentStation.Name) RenameCurrentStation(chosen);
            return;
        }
        Events.UserTookOver(chosen.Url);
    }
    // Must come before CurrentStation changes, so the old stream is wound down under its own
    // station; it also makes a connect still running stale.
    StopStream();
    CurrentStation = chosen;
    NameFromStream = false;
    Events.StationStarted(chosen);
    Events.PlayingRowChanged();
    PlayWanted = true;
    RetryCount = 0;
    LastConnectError = 0;
    // Zero means that no retry is scheduled; State() then reports psConnecting rather than
    // psWaiting.
    NextRetryAt = 0;
    StreamInfo.clear();
    NotifiedTitle.clear();
    StreamTitle.clear();
    Events.ShowStationName(chosen.Name);
    Events.ShowTicker("Verbinde \u2026");
    Events.ShowStreamInfo("");
    Events.SettingsChanged();
    // May call ConnectFinished before it returns, when no thread starts. The counters above have
    // to be reset first, or the failure just counted would be wiped out.
    BeginConnect(chosen);
    Events.ControlsChanged();
    AnnounceState();
}

void TPlayerCore::PlayRow(int index) {
    if (index < 0 || index >= static_cast<int>(ShownList.size())) return;
    // Set before PlayStation, whose PlayingRowChanged event may lead to MarkedRow, which prefers
    // this row among equal ones.
    StartedRow = index;
    PlayStation(ShownList[size_t(index)], false);
    // PlayStation returns without an event when name and address are those already playing. If
    // rows 2 and 5 are identical and 5 is started while 2 plays, this call is what announces the
    // new row.
    Events.PlayingRowChanged();
}

// An address found in the favourites, or else in the station list, plays under its listed name and
// givenName is ignored. An unlisted one uses givenName, or the address's host when that is empty.
void TPlayerCore::OpenAddress(const std::string& url, const std::string& givenName) {
    if (url.empty()) return;
    for (const TStationArray* list : {&Favourites, &Stations}) {
        const int row = RowOfUrl(*list, url, -1, false);
        if (row >= 0) {
            PlayStation((*list)[size_t(row)], false);
            return;
        }
    }
    // Playing already: it keeps the name it has.
    if (PlayWanted && LiveChannel != 0 && url == CurrentStation.Url) return;
    const bool unnamed = givenName.empty();
    PlayStation({unnamed ? HostOfUrl(url) : givenName, url, {}}, false);
    // Set after PlayStation, which resets the flag to false.
    NameFromStream = unnamed;
}

// Takes over the name, and the bitrate unless it is empty, without touching the connection. The
// address is not copied, so the caller must make sure that both stations share it.
void TPlayerCore::RenameCurrentStation(const TStation& station) {
    CurrentStation.Name = station.Name;
    if (!station.Bitrate.empty()) CurrentStation.Bitrate = station.Bitrate;
    NameFromStream = false;
    Events.ShowStationName(CurrentStation.Name);
    if (PlayMode == pmLive && StreamTitle.empty()) Events.ShowTicker(CurrentStation.Name);
    Events.PlayingRowChanged();
    Events.SettingsChanged();
    AnnounceState();
}

// Leaves PlayWanted alone: PlayStation sets it for the next station, while StopPlayback clears it.
// Calling this with no stream open is fine, as LiveChannel is 0 then and nothing is freed twice.
void TPlayerCore::StopStream() {
    EndTimeshift();
    DropLookback();
    Events.StreamStopping();
    ++ConnectToken;  // a connect still running is stale from now on
    // ConnectFinished returns early for a stale token and would not clear this flag.
    Connecting = false;
    if (LiveChannel != 0) {
        Bass.ChannelStop(LiveChannel);
        Bass.StreamFree(LiveChannel);
        LiveChannel = 0;
    }
    AnnounceState();
}

void TPlayerCore::StopPlayback() {
    Events.UserTookOver("");
    StopStream();
    // From here on WatchConnection and RetryConnect return at once, and ConnectFinished discards a
    // late result.
    PlayWanted = false;
    RetryCount = 0;
    Events.ShowStatus("Gestoppt", stMuted, {});
    Events.ShowTicker("Gestoppt");
    Events.ShowStreamInfo("");
    Events.ControlsChanged();
    AnnounceState();
}

void TPlayerCore::BeginConnect(const TStation& station) {
    Connecting = true;
    ++ConnectToken;
    Events.ShowStatus("Verbinde \u2026", stBusy, {});
    // Without a thread the attempt counts as failed and is retried later.
    const auto done = [this](int32_t token, kw_handle handle, int32_t errorCode) {
        ConnectFinished(token, handle, errorCode);
    };
    if (!StartConnectThread(station.Url, ConnectToken, TsSession, done)) ConnectFinished(ConnectToken, 0, KW_ERROR_MEM);
}

void TPlayerCore::ConnectFinished(int32_t token, kw_handle handle, int32_t errorCode) {
    // An outdated result still brings a stream that has no other owner here, so it is freed.
    // Example: attempt 4 runs when another station is chosen; StopStream raises the token to 5 and
    // BeginConnect to 6, so the answer carrying 4 is dropped.
    if (token != ConnectToken || !PlayWanted) {
        if (handle != 0) Bass.StreamFree(handle);
        return;
    }
    Connecting = false;
    AnnounceState();
    if (handle == 0) {
        // Counted before the delay is computed, so the first failure waits 2 * 1 + 3 = 5 seconds.
        ++RetryCount;
        NextRetryAt = Now() + RetryDelay(RetryCount);
        LastConnectError = errorCode;
        KW_DIAG("klangwerft", "player", "%s: not connected (error %d), attempt %d; next in %.0f s",
                CurrentStation.Url.c_str(), int(errorCode), int(RetryCount), RetryDelay(RetryCount) / OneSecond);
        Events.ShowStatus(FailureText(errorCode), stError, ErrorExplanation(errorCode));
        return;
    }
    RetryCount = 0;
    LastConnectError = 0;
    KW_DIAG("klangwerft", "player", "%s: connected", CurrentStation.Url.c_str());
    // Stored before the calls below, because State() and CanPause() judge by it whether a live
    // stream exists.
    LiveChannel = handle;
    Bass.ChannelPlay(handle, 0);
    Events.ShowStatus("Live", stGood, {});
    ReadStreamInfo();
    Events.LiveBack();
    PollStreamTitle();
    StartLookback();
    Events.ControlsChanged();
    Events.ConnectAnswered();
}

// Checks the channels once per call, so it has to be called repeatedly. It only notices an ended
// stream and schedules the retry; RetryConnect makes the new attempt.
void TPlayerCore::WatchConnection() {
    if (!PlayWanted) return;
    // While TsOpening is set, a stopped channel does not count as the end of the buffer.
    if (PlayMode == pmTsPlaying && TsChannel != 0 && !TsOpening &&
        Bass.ChannelIsActive(TsChannel) == KW_ACTIVE_STOPPED) {
        // Timeshift playback caught up with the end of the buffer.
        EndTimeshift();
        // RetryConnect holds off outside live mode, so a stream lost during timeshift has to be
        // scheduled here.
        if (LiveChannel == 0) NextRetryAt = Now() + ReconnectAfterTimeshiftSeconds * OneSecond;
        Events.ControlsChanged();
        return;
    }
    if (LiveChannel == 0) return;
    const uint32_t state = Bass.ChannelIsActive(LiveChannel);
    if (state == KW_ACTIVE_STOPPED) {
        // A recording waits for the reconnect and goes on after it.
        Events.LiveLost();
        // Only the writing ends. PlayMode is left as it is, so the listener can stay in timeshift
        // while the live stream is gone.
        if (Timeshift) TsSession->StopWriting(*Timeshift);
        Bass.StreamFree(LiveChannel);
        LiveChannel = 0;
        // With LiveChannel at 0 and this time set, State() reports psWaiting in live mode until
        // BeginConnect runs.
        NextRetryAt = Now() + ReconnectAfterLossSeconds * OneSecond;
        KW_DIAG("klangwerft", "player", "%s: the stream ended; reconnecting in %d s", CurrentStation.Url.c_str(),
                ReconnectAfterLossSeconds);
        if (PlayMode == pmLive) Events.ShowStatus("Verbindung verloren \u2013 neuer Versuch \u2026", stError, {});
        AnnounceState();
        return;
    }
    if (PlayMode != pmLive) return;
    // The status is derived anew on each call, so "Live" returns by itself after buffering or a
    // missing device. The device error must be tested before plain playing, since the channel
    // state is the same in both.
    if (state == KW_ACTIVE_STALLED)
        Events.ShowStatus("Puffert \u2026", stBusy, {});
    else if (state == KW_ACTIVE_PLAYING && Bass.ErrorGetCode() == KW_ERROR_DRIVER)
        // The engine plays on without a sound server and tries it again.
        Events.ShowStatus("Kein Audioger\u00e4t \u2013 neuer Versuch \u2026", stError, ErrorExplanation(KW_ERROR_DRIVER));
    else if (state == KW_ACTIVE_PLAYING)
        Events.ShowStatus("Live", stGood, {});
}

void TPlayerCore::RetryConnect() {
    if (!PlayWanted || LiveChannel != 0 || Connecting || PlayMode != pmLive) return;
    if (Now() < NextRetryAt) return;
    // A due recording keeps the attempts going past the limit, with waits that still grow: 2 * 10
    // + 3 = 23 seconds after the tenth failure.
    if (RetryCount < MaxFailedAttempts || Events.RecordingDue()) {
        KW_DIAG("klangwerft", "player", "%s: reconnecting", CurrentStation.Url.c_str());
        BeginConnect(CurrentStation);
        return;
    }
    KW_DIAG("klangwerft", "player", "%s: given up after %d attempts", CurrentStation.Url.c_str(), int(MaxFailedAttempts));
    // CurrentStation is kept, so ToggleStartStop can start the same station again with fresh
    // counters.
    PlayWanted = false;
    Events.GaveUp();
    Events.ShowStatus("Sender nicht erreichbar", stError,
                      "Nach " + std::to_string(MaxFailedAttempts) + " Versuchen aufgegeben. Zuletzt: " +
                          ErrorExplanation(LastConnectError));
    Events.ShowTicker("Sender nicht erreichbar");
    Events.ControlsChanged();
    AnnounceState();
}

// ---- Commands ------------------------------------------------------------------

void TPlayerCore::ToggleStartStop() {
    // PlayWanted also holds while connecting or waiting for a retry, so the command stops those
    // too. With no current station the first shown one starts; with an empty list nothing happens.
    if (PlayWanted)
        StopPlayback();
    else if (!CurrentStation.Url.empty())
        PlayStation(CurrentStation, false);
    else if (!ShownList.empty())
        PlayStation(ShownList.front(), false);
}

// Looks for the playing station in falling order of certainty: the row that was started, the first
// row with the same name and address, then a match by address through RowOfUrl.
int TPlayerCore::MarkedRow() const {
    const std::string& url = CurrentStation.Url;
    if (url.empty()) return -1;
    // The range check matters because StartedRow may date from an earlier, longer list.
    auto isCurrent = [&](int row) {
        return row >= 0 && row < int(ShownList.size()) && ShownList[size_t(row)].Url == url &&
               ShownList[size_t(row)].Name == CurrentStation.Name;
    };
    if (isCurrent(StartedRow)) return StartedRow;
    for (int row = 0; row < int(ShownList.size()); ++row)
        if (isCurrent(row)) return row;
    return RowOfUrl(ShownList, url, -1, true);
}

void TPlayerCore::StepStation(int delta) {
    const int count = static_cast<int>(ShownList.size());
    if (count == 0) return;
    // A station listed twice: the row that was started counts.
    const int current = MarkedRow();
    int target;
    // Without a marked row, stepping forward enters at the first row and backward at the last.
    // Otherwise the step wraps; adding count again keeps the remainder from being negative. With 5
    // rows, row 0 and delta -1: (-1 + 5) % 5 = 4.
    if (current < 0)
        target = delta > 0 ? 0 : count - 1;
    else
        target = ((current + delta) % count + count) % count;
    PlayRow(target);
}

void TPlayerCore::SetVolume(int volume) {
    Volume = std::clamp(volume, 0, 100);
    // The engine gets hundredths of a percent: 37 becomes 3700, and a request for 130 is clamped
    // to 100 and sent as 10000. Without audio the value is only remembered.
    if (AudioOk) Bass.SetConfig(KW_CONFIG_GVOL_STREAM, static_cast<uint32_t>(Volume * 100));
    AnnounceState();
}

void TPlayerCore::MediaPlay() {
    if (PlayMode == pmTsPaused)
        PauseClick();
    else if (!PlayWanted)
        ToggleStartStop();
}

void TPlayerCore::MediaPause() {
    // PauseClick also serves MediaPlay for resuming, so it must not be called when already paused.
    // While connecting there is nothing to pause and the request is ignored.
    if (PlayWanted && ((PlayMode == pmLive && LiveChannel != 0) || PlayMode == pmTsPlaying)) PauseClick();
}

void TPlayerCore::MediaPlayPause() {
    if (!PlayWanted || PlayMode == pmTsPaused)
        MediaPlay();
    else if (LiveChannel != 0 || PlayMode == pmTsPlaying)
        MediaPause();
    else
        ToggleStartStop();  // still connecting: nothing to pause, so stop
}

void TPlayerCore::MediaStop() {
    // The check keeps a stop command from starting playback, which ToggleStartStop does when
    // stopped.
    if (PlayWanted) ToggleStartStop();
}

// ---- State -----------------------------------------------------------------------

bool TPlayerCore::CanPause() const { return PlayMode != pmLive || (PlayWanted && LiveChannel != 0); }

TPlayerState TPlayerCore::State() const {
    TPlayerState state;
    if (PlayWanted) {
        // Paused timeshift counts as psPlaying as well; Mode tells the two apart.
        if (LiveChannel != 0 || PlayMode != pmLive)
            state.Playback = psPlaying;
        else
            state.Playback = Connecting || NextRetryAt == 0 ? psConnecting : psWaiting;
    }
    state.Mode = PlayMode;
    state.StationName = CurrentStation.Name;
    state.StationUrl = CurrentStation.Url;
    if (PlayMode != pmLive) {
        state.TimeshiftLength = LiveSeconds();
        // Capped because length and position are read one after the other, so the offset never
        // exceeds the reported length. TitleAt below depends on this value.
        state.TimeshiftOffset = std::min(PlaybackSeconds(), state.TimeshiftLength);
    }
    if (PlayWanted) state.Title = PlayMode == pmLive ? StreamTitle : TitleAt(state.TimeshiftOffset);
    state.Volume = Volume;
    // Fetched once, so that the file and start time belong to the same answer as the active flag.
    const TRecordingInfo recording = Events.Recording();
    state.Recording = recording.Active;
    if (recording.Active) {
        state.RecordingFile = recording.File;
        state.RecordingStart = recording.Start;
    }
    state.StationCount = static_cast<int32_t>(ShownList.size());
    state.CanPause = CanPause();
    state.LiveChannel = LiveChannel != 0;
    // Keeps the last failure's code after StopPlayback or giving up; a successful connect or a new
    // PlayStation resets it to 0.
    state.LastError = LastConnectError;
    return state;
}

void TPlayerCore::AnnounceState() { StateNotifier.Changed(); }
