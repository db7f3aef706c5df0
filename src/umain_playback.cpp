// Connecting to a station, watching and re-establishing the connection, and
// the player's commands.
#include <string>

#include "ubass.h"
#include "ucontrols.h"
#include "ulistbox.h"
#include "umain.h"
#include "uthreads.h"
#include "utimeshift.h"

namespace {

// Connects through a worker thread and keeps the stream going. PlayStation ends the old stream,
// sets PlayWanted and calls BeginConnect; ConnectFinished then starts the channel or sets
// NextRetryAt. On the main timer WatchConnection notices a lost channel and RetryConnect tries
// again once that time has passed. PlayWanted is the listener's wish and LiveChannel the real
// stream, so the first without the second means connecting or waiting.
constexpr int32_t MaxFailedAttempts = 8;
constexpr int ReconnectAfterLossSeconds = 3;
constexpr int ReconnectAfterTimeshiftSeconds = 2;
constexpr int LeftButton = 1;
constexpr unsigned EnterKey = 13;

// Wait after the n-th failed attempt in a row.
TDateTime RetryDelay(int32_t failures) { return (2.0 * failures + 3) * OneSecond; }

std::string FailureText(int32_t errorCode) {
    return "Fehler " + std::to_string(errorCode) + " \u2013 neuer Versuch \u2026";
}

// What an error code of the audio engine means to a listener.
std::string ErrorExplanation(int32_t errorCode) {
    switch (errorCode) {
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

// ---- Connection ----------------------------------------------------------------

void TMainForm::PlayStation(const TStation& station, bool force) {
    if (!AudioOk) return;
    // A copy: the caller may pass CurrentStation or a row of a list that
    // stopping the stream could reload.
    const TStation chosen = station;
    // Unforced starts are the listener's choice. Forced ones, from the schedule and the start-up
    // timer, restart even the same stream and leave the due occurrence alone.
    if (!force) {
        // While still connecting LiveChannel is 0, so choosing the same station again starts a
        // fresh attempt.
        if (PlayWanted && LiveChannel != 0 && chosen.Url == CurrentStation.Url) {
            // Another row of the same stream: it goes on playing under that row's name.
            if (chosen.Name != CurrentStation.Name) RenameCurrentStation(chosen);
            return;
        }
        // Choosing the station that the due occurrence names does not dismiss it; choosing another
        // one does.
        DismissActiveOccurrence(chosen.Url);
    }
    StopStream();
    CurrentStation = chosen;
    NameFromStream = false;
    SearchStationStarted(chosen);
    SelectPlayingRow();
    PlayWanted = true;
    // A new choice gets the full number of attempts, whatever failed before.
    RetryCount = 0;
    NextRetryAt = 0;
    StreamInfo.clear();
    NotifiedTitle.clear();
    StreamTitle.clear();
    FitCaption(StationLabel, chosen.Name);
    SetTickerText("Verbinde \u2026");
    FitCaption(StreamInfoLabel, "");
    StoreSettings();
    // Comes after all the resets: when no thread starts, ConnectFinished runs inside this call,
    // and a later reset would wipe its retry count and time.
    BeginConnect(chosen);
    UpdateButtons();
}

void TMainForm::PlayRow(int index) {
    // Out-of-range rows, and so any row of an empty list, are ignored; callers pass on the list
    // box's index unchecked.
    if (index < 0 || index >= static_cast<int>(ShownList.size())) return;
    StartedRow = index;
    PlayStation(ShownList[size_t(index)], false);
    if (StationList) gtk_widget_queue_draw(StationList);
}

void TMainForm::OpenAddress(const std::string& url, const std::string& givenName) {
    if (url.empty()) return;
    // Favourites come first, so an address in both lists plays under its favourite's name. A
    // listed station's own name wins over givenName.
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
    // Set after the call, because PlayStation clears it.
    NameFromStream = unnamed;
}

void TMainForm::RenameCurrentStation(const TStation& station) {
    CurrentStation.Name = station.Name;
    // A row without a bitrate does not erase the known one.
    if (!station.Bitrate.empty()) CurrentStation.Bitrate = station.Bitrate;
    NameFromStream = false;
    FitCaption(StationLabel, CurrentStation.Name);
    // The ticker takes the name only while there is no title to overwrite.
    if (PlayMode == pmLive && StreamTitle.empty()) SetTickerText(CurrentStation.Name);
    SelectPlayingRow();
    if (StationList) gtk_widget_queue_draw(StationList);
    StoreSettings();
    AnnounceState();
}

// The order matters: DropLookback does nothing outside live mode, so timeshift ends first, and the
// recording ends before its channel is freed. PlayWanted is left to the caller, since PlayStation
// goes on to connect again.
void TMainForm::StopStream() {
    EndTimeshift();
    DropLookback();
    StopRecording();
    ++ConnectToken;  // a connect still running is stale from now on
    Connecting = false;
    if (LiveChannel != 0) {
        Bass.ChannelStop(LiveChannel);
        Bass.StreamFree(LiveChannel);
        LiveChannel = 0;
    }
}

void TMainForm::StopPlayback() {
    DismissActiveOccurrence("");
    StopStream();
    // Keeps WatchConnection and RetryConnect from reconnecting at the next tick.
    PlayWanted = false;
    RetryCount = 0;
    ShowStatus("Gestoppt", ColMuted);
    SetTickerText("Gestoppt");
    FitCaption(StreamInfoLabel, "");
    UpdateButtons();
}

void TMainForm::BeginConnect(const TStation& station) {
    Connecting = true;
    ++ConnectToken;
    ShowStatus("Verbinde \u2026", ColAccent);
    // Without a thread the attempt counts as failed and is retried later.
    const auto done = [this](int32_t token, kw_handle handle, int32_t errorCode) {
        ConnectFinished(token, handle, errorCode);
    };
    if (!StartConnectThread(station.Url, ConnectToken, TsSession, done)) ConnectFinished(ConnectToken, 0, KW_ERROR_MEM);
}

void TMainForm::ConnectFinished(int32_t token, kw_handle handle, int32_t errorCode) {
    // A late result, say token 4 when ConnectToken is 5, still brings a handle that must be freed
    // here. Connecting is left alone, as it belongs to the newer attempt.
    if (token != ConnectToken || !PlayWanted) {
        if (handle != 0) Bass.StreamFree(handle);
        return;
    }
    Connecting = false;
    if (handle == 0) {
        ++RetryCount;
        // The wait is 2n + 3 seconds: 5 after the first failure, 7 after the second, 19 after the
        // eighth, when RetryConnect normally gives up.
        NextRetryAt = Now() + RetryDelay(RetryCount);
        LastConnectError = errorCode;
        ShowStatus(FailureText(errorCode), ColRed, ErrorExplanation(errorCode));
        return;
    }
    RetryCount = 0;
    LiveChannel = handle;
    Bass.ChannelPlay(handle, 0);
    ShowStatus("Live", ColGreen);
    // StartLookback below uses StreamExt, StreamBitrate and StreamTitle, so the stream's info and
    // title are read before it.
    ReadStreamInfo();
    RecordingConnectionBack();
    PollStreamTitle();
    StartLookback();
    UpdateButtons();
    // Lets the runner see the live channel at once instead of at the next main timer tick.
    ScheduleTick();
}

void TMainForm::WatchConnection() {
    if (!PlayWanted) return;
    // A channel still being opened may report stopped too; TsOpening keeps that from ending
    // timeshift.
    if (PlayMode == pmTsPlaying && TsChannel != 0 && !TsOpening &&
        Bass.ChannelIsActive(TsChannel) == KW_ACTIVE_STOPPED) {
        // Timeshift playback caught up with the end of the buffer.
        EndTimeshift();
        // The live stream was lost during timeshift, when RetryConnect does nothing, so the
        // reconnect is due only now.
        if (LiveChannel == 0) NextRetryAt = Now() + ReconnectAfterTimeshiftSeconds * OneSecond;
        UpdateButtons();
        return;
    }
    if (LiveChannel == 0) return;
    const uint32_t state = Bass.ChannelIsActive(LiveChannel);
    if (state == KW_ACTIVE_STOPPED) {
        // A recording waits for the reconnect and goes on after it.
        RecordingConnectionLost();
        // Only the writing ends: timeshift can go on playing what the buffer holds.
        if (Timeshift) TsSession->StopWriting(*Timeshift);
        Bass.StreamFree(LiveChannel);
        LiveChannel = 0;
        // RetryCount stays as it is, since a loss is not a failed attempt.
        NextRetryAt = Now() + ReconnectAfterLossSeconds * OneSecond;
        if (PlayMode == pmLive) ShowStatus("Verbindung verloren \u2013 neuer Versuch \u2026", ColRed);
        return;
    }
    if (PlayMode != pmLive) return;
    if (state == KW_ACTIVE_STALLED)
        ShowStatus("Puffert \u2026", ColAccent);
    else if (state == KW_ACTIVE_PLAYING && Bass.ErrorGetCode() == KW_ERROR_DRIVER)
        // The engine plays on without a sound server and tries it again.
        ShowStatus("Kein Audioger\u00e4t \u2013 neuer Versuch \u2026", ColRed, ErrorExplanation(KW_ERROR_DRIVER));
    else if (state == KW_ACTIVE_PLAYING)
        ShowStatus("Live", ColGreen);
}

void TMainForm::RetryConnect() {
    // In timeshift no reconnect runs; it waits until the mode is live again.
    if (!PlayWanted || LiveChannel != 0 || Connecting || PlayMode != pmLive) return;
    if (Now() < NextRetryAt) return;
    // While an occurrence is due the attempts go on past the limit, with waits that keep growing:
    // 21 s after the ninth failure.
    if (RetryCount < MaxFailedAttempts || ScheduleRunner.OccurrenceDue()) {
        BeginConnect(CurrentStation);
        return;
    }
    // CurrentStation is kept, so ToggleStartStop can try the same station again.
    PlayWanted = false;
    StopRecording();
    ShowStatus("Sender nicht erreichbar", ColRed,
               "Nach " + std::to_string(MaxFailedAttempts) + " Versuchen aufgegeben. Zuletzt: " +
                   ErrorExplanation(LastConnectError));
    SetTickerText("Sender nicht erreichbar");
    UpdateButtons();
}

// ---- Commands ------------------------------------------------------------------

void TMainForm::ToggleStartStop() {
    // The wish decides, not the channel, so a press while connecting stops the attempt.
    if (PlayWanted)
        StopPlayback();
    else if (!CurrentStation.Url.empty())
        PlayStation(CurrentStation, false);
    else if (!ShownList.empty())
        PlayStation(ShownList.front(), false);
}

void TMainForm::StepStation(int delta) {
    const int count = static_cast<int>(ShownList.size());
    if (count == 0) return;
    // A station listed twice: the row that was started counts.
    const int current = MarkedRow();
    int target;
    // Without a marked row, forward starts at the first row and back at the last. Otherwise the
    // step wraps: with 5 rows, row 0 and delta -1, -1 % 5 is -1, and adding 5 gives row 4. Without
    // that addition the index would be negative.
    if (current < 0)
        target = delta > 0 ? 0 : count - 1;
    else
        target = ((current + delta) % count + count) % count;
    PlayRow(target);
}

void TMainForm::StationListMouseUp(int button, int x, int y) {
    if (button != LeftButton || StationList == nullptr) return;
    const int index = ListBoxItemAtPos(StationList, x, y);
    // True means that the search has dealt with the row, so it must not be played as a station
    // too.
    if (SearchRowChosen(index)) return;
    PlayRow(index);
}

void TMainForm::StationListKeyDown(unsigned& key) {
    if (key != EnterKey) return;
    // Zeroed through the reference, which marks Enter as used up even when no row is played.
    key = 0;
    if (StationList == nullptr) return;
    const int index = ListBoxItemIndex(StationList);
    if (SearchRowChosen(index)) return;
    PlayRow(index);
}

void TMainForm::ShowFavouritesClick() {
    ShowFavourites = true;
    ShowSearch = false;
    ReloadStations();
}

void TMainForm::ShowAllStationsClick() {
    ShowFavourites = false;
    ShowSearch = false;
    ReloadStations();
}

void TMainForm::VolumeChange() {
    if (!VolumeSlider) return;
    Volume = VolumeSlider->Position();
    // The engine gets hundredths of a slider step: 45 becomes 4500.
    if (AudioOk) Bass.SetConfig(KW_CONFIG_GVOL_STREAM, static_cast<uint32_t>(Volume * 100));
    AnnounceState();
}

void TMainForm::FavouriteClick() {
    const TStation station = CurrentStation;
    if (station.Url.empty()) return;
    // The URL decides, so a station saved under another name is removed, not added twice.
    if (ContainsUrl(Favourites, station.Url))
        RemoveFavourite(station.Url);
    else
        AddFavourite(station.Name, station.Url);
    ReloadStations();
}
