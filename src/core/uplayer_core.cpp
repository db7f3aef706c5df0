// The player core's connection, commands and state; see uplayer_core.h.
#include "uplayer_core.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "diag_log.h"
#include "ubass.h"
#include "uthreads.h"
#include "utimeshift.h"
#include "ucore_folder.h"
#include "ucore_text.h"
#include "ucore_files.h"

namespace {

constexpr int32_t MaxFailedAttempts = 8;
// Answers that will not change (a wrong address) end the attempts sooner.
constexpr int32_t MaxFinalAnswers = 2;
constexpr int ReconnectAfterLossSeconds = 3;
constexpr int ReconnectAfterTimeshiftSeconds = 2;
// As often as the engine tries a device it lost.
constexpr int AudioDeviceRetrySeconds = 3;

const char* const NoDeviceText = "Kein Audioger\u00e4t \u2013 neuer Versuch \u2026";

// Wait after the n-th failed attempt in a row.
TDateTime RetryDelay(int32_t failures) { return (2.0 * failures + 3) * OneSecond; }

const char* const StoppedTickerText = "Zum Weiterh\u00f6ren Start dr\u00fccken";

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

// The status for a server's answer that asking again will not change; empty
// for one worth retrying (5xx, a full server, time-outs, no answer at all).
std::string FinalAnswerText(const std::string& cause) {
    if (cause == "redirects") return "Endlose Weiterleitung";
    if (cause == "web page") return "Webseite statt Sender";
    if (cause.rfind("http ", 0) != 0) return {};
    const int status = std::atoi(cause.c_str() + 5);
    const std::string code = " (HTTP " + std::to_string(status) + ")";
    if (status == 404 || status == 410) return "Adresse nicht gefunden" + code;
    // 403: Icecast's answer while a mount is full; 408, 429: come back later.
    if (status >= 400 && status < 500 && status != 403 && status != 408 && status != 429)
        return "Anfrage abgelehnt" + code;
    return {};
}

// The core's news, passed on to the front end attached now (none: dropped).
class TEventRelay final : public TPlayerEvents {
public:
    TPlayerEvents* Target = nullptr;

    void ShowStatus(const std::string& text, TStatusTone tone, const std::string& why) override {
        if (Target) Target->ShowStatus(text, tone, why);
    }
    void ShowTicker(const std::string& text) override {
        if (Target) Target->ShowTicker(text);
    }
    void ShowStationName(const std::string& name) override {
        if (Target) Target->ShowStationName(name);
    }
    void ShowStreamInfo(const std::string& info) override {
        if (Target) Target->ShowStreamInfo(info);
    }
    void ShowMessage(const std::string& text) override {
        if (Target) Target->ShowMessage(text);
    }
    void ControlsChanged() override {
        if (Target) Target->ControlsChanged();
    }
    void PlayingRowChanged() override {
        if (Target) Target->PlayingRowChanged();
    }
    void TimeshiftPositionChanged() override {
        if (Target) Target->TimeshiftPositionChanged();
    }
    void TitleToNotify(const std::string& stationName, const std::string& title) override {
        if (Target) Target->TitleToNotify(stationName, title);
    }
    void RecordingChanged() override {
        if (Target) Target->RecordingChanged();
    }
    void RecordingTrouble(const std::string& text) override {
        if (Target) Target->RecordingTrouble(text);
    }
    void ScheduleChanged() override {
        if (Target) Target->ScheduleChanged();
    }
    bool MayEndRecording() override { return !Target || Target->MayEndRecording(); }
    void StationStarted(const TStation& station) override {
        if (Target) Target->StationStarted(station);
    }
    void SettingsChanged() override {
        if (Target) Target->SettingsChanged();
    }
    void GaveUp() override {
        if (Target) Target->GaveUp();
    }
    void LiveLost() override {
        if (Target) Target->LiveLost();
    }
    void LiveBack() override {
        if (Target) Target->LiveBack();
    }
};

}  // namespace

TPlayerCore::TPlayerCore(TWorkers& workers, TFolders folders, const TSettings& settings)
    : Workers(workers), Folders(std::move(folders)), AppFolder(Folders.User),
      Recording(workers, Folders, settings.RecordOptions, RecordingHooks()),
      ScheduleRunner(Recording, SchedulePlayer(), AppFolder), CurrentStation(settings.LastStation),
      Volume(settings.Volume), TsSession(std::make_shared<TTsSession>(Recording.RawSink())),
      LookbackMinutes(settings.LookbackMinutes), Leveller(Folders.Data, settings.LautstaerkeAngleichen),
      Relay(std::make_unique<TEventRelay>()), Events(*Relay) {
    DeleteLeftoverTimeshiftFiles(Folders.Buffers);
    // A rewrite killed half-way leaves its hidden temporary file behind.
    for (const char* name : {"favoriten.txt", "player.ini", "termine.txt"})
        DeleteStaleTempFiles(AppFolder + name);
    DeleteStaleTempFiles(Folders.Data + "lautstaerken.txt");
    ScheduleRunner.Schedule.Load();
}

TPlayerCore::TPlayerCore(TPlayerEvents& events, TWorkers& workers, TFolders folders)
    : TPlayerCore(workers, std::move(folders)) {
    SetEvents(&events);
}

void TPlayerCore::SetEvents(TPlayerEvents* events) { static_cast<TEventRelay&>(*Relay).Target = events; }

void TPlayerCore::OpenAudio() {
    AwaitingDevice = false;
    AudioOk = LoadBass(Folders.Program, AudioError);
    if (!AudioOk) return;
    Bass.SetConfig(KW_CONFIG_NET_PLAYLIST, 1);
    Bass.SetConfig(KW_CONFIG_NET_TIMEOUT, 8000);
    if (StartAudioDevice()) return;
    // Started before the sound server (a login race): the library is fine,
    // only the device is missing, and it may come any moment.
    AudioError = "Das Audioger\u00e4t konnte nicht ge\u00f6ffnet werden.";
    AwaitingDevice = true;
    NextDeviceTryAt = Now() + AudioDeviceRetrySeconds * OneSecond;
    KW_DIAG("klangwerft", "player", "no audio device (error %d); trying again every %d s", int(Bass.ErrorGetCode()),
            AudioDeviceRetrySeconds);
}

bool TPlayerCore::StartAudioDevice() {
    AudioOk = Bass.Init(-1, 44100, 0, nullptr, nullptr) != 0;
    if (!AudioOk) return false;
    Bass.PluginLoad((Folders.Program + "libbass_aac.so").c_str(), 0);
    Bass.SetConfig(KW_CONFIG_GVOL_STREAM, uint32_t(Volume * 100));
    return true;
}

void TPlayerCore::ShowAwaitingAudioDevice() {
    Events.ShowStatus(NoDeviceText, stError, ErrorExplanation(KW_ERROR_DRIVER));
    Events.ShowTicker(NoDeviceText);
}

void TPlayerCore::RetryAudioDevice() {
    if (!AwaitingDevice || Now() < NextDeviceTryAt) return;
    // A missing sound server refuses at once; a hanging one is given up by
    // the output's own connect deadline.
    if (!StartAudioDevice()) {
        NextDeviceTryAt = Now() + AudioDeviceRetrySeconds * OneSecond;
        return;
    }
    AwaitingDevice = false;
    AudioError.clear();
    KW_DIAG("klangwerft", "player", "the audio device answers");
    if (PlayWanted) {
        PlayStation(CurrentStation, true);
        return;
    }
    Events.ShowStatus("", stMuted, {});
    Events.ShowTicker(CurrentStation.Name.empty() ? "Sender unten ausw\u00e4hlen" : "Bereit");
    Events.ControlsChanged();
    AnnounceState();
}

void TPlayerCore::CloseAudio() {
    DiscardPrepared();
    if (AudioOk) Leveller.RememberAll();
    if (AudioOk) Bass.Free();
    AudioOk = false;
    AwaitingDevice = false;
}

// The station is kept as wanted; it plays as soon as a device answers.
void TPlayerCore::WaitForAudioDevice(const TStation& station) {
    CurrentStation = station;
    NameFromStream = false;
    PlayWanted = true;
    RetryCount = 0;
    LastConnectError = 0;
    NextRetryAt = 0;
    Events.StationStarted(station);
    Events.PlayingRowChanged();
    Events.ShowStationName(station.Name);
    Events.SettingsChanged();
    ShowAwaitingAudioDevice();
    Events.ControlsChanged();
    AnnounceState();
}

TRecording::THooks TPlayerCore::RecordingHooks() {
    TRecording::THooks hooks;
    hooks.Changed = [this] { Events.RecordingChanged(); };
    hooks.Trouble = [this](const std::string& text) { Events.RecordingTrouble(text); };
    return hooks;
}

TSchedulePlayer TPlayerCore::SchedulePlayer() {
    TSchedulePlayer player;
    player.Station = [this] { return CurrentStation; };
    player.Live = [this] { return LiveChannel != 0; };
    player.PlayWanted = [this] { return PlayWanted; };
    player.LiveRecording = [this] { return LiveRecordRequest(rkTimer); };
    player.Play = [this](const TStation& station) {
        const TStation chosen = station;
        CurrentStation = chosen;
        PlayStation(chosen, true);
    };
    player.Stop = [this](const TStation& station) {
        const TStation chosen = station;
        StopPlayback();
        if (chosen.Url.empty()) return;
        CurrentStation = chosen;
        Events.ShowStationName(CurrentStation.Name);
        Events.SettingsChanged();
    };
    player.ScheduleChanged = [this] { Events.ScheduleChanged(); };
    player.Message = [this](const std::string& text) { Events.ShowMessage(text); };
    return player;
}

TRecordRequest TPlayerCore::LiveRecordRequest(::RecordKind kind) const {
    TRecordRequest request;
    request.Kind = kind;
    request.Station = CurrentStation;
    request.Channel = LiveChannel;
    request.Title = StreamTitle;
    request.StreamExt = StreamExt;
    return request;
}

TPlayerCore::~TPlayerCore() {
    // No worker's result reaches this core any more.
    Workers.AnnounceShutdown();
    DiscardPrepared();
}

// ---- Connection ----------------------------------------------------------------

void TPlayerCore::PlayStation(const TStation& station, bool force) {
    if (!AudioOk && !AwaitingDevice) return;
    // A copy: the caller may pass CurrentStation or a row of a list that
    // stopping the stream could reload.
    const TStation chosen = station;
    if (!force) {
        if (PlayWanted && LiveChannel != 0 && chosen.Url == CurrentStation.Url) {
            // Another row of the same stream: it goes on playing under that row's name.
            if (chosen.Name != CurrentStation.Name) RenameCurrentStation(chosen);
            return;
        }
        // As closing the window does, a change of station asks before it ends a recording.
        if (Recording.Recording() && !Events.MayEndRecording()) return;
        ScheduleRunner.DismissActiveOccurrence(chosen.Url);
    }
    if (!AudioOk) {
        WaitForAudioDevice(chosen);
        return;
    }
    StopStream();
    CurrentStation = chosen;
    NameFromStream = false;
    Events.StationStarted(chosen);
    Events.PlayingRowChanged();
    PlayWanted = true;
    RetryCount = 0;
    LastConnectError = 0;
    FinalAnswers = 0;
    HeardSinceStart = false;
    NextRetryAt = 0;
    StreamInfo.clear();
    NotifiedTitle.clear();
    StreamTitle.clear();
    Events.ShowStationName(chosen.Name);
    Events.ShowTicker("Verbinde \u2026");
    Events.ShowStreamInfo("");
    Events.SettingsChanged();
    if (!AdoptPrepared(chosen.Url)) BeginConnect(chosen);
    Events.ControlsChanged();
    AnnounceState();
}

void TPlayerCore::PlayRow(int index) {
    if (index < 0 || index >= static_cast<int>(ShownList.size())) return;
    StartedRow = index;
    PlayStation(ShownList[size_t(index)], false);
    Events.PlayingRowChanged();
}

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
    NameFromStream = unnamed;
}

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

void TPlayerCore::StopStream() {
    EndTimeshift();
    DropLookback();
    Recording.Stop();  // the live stream is about to go
    ++ConnectToken;  // a connect still running is stale from now on
    Connecting = false;
    if (LiveChannel != 0) {
        Bass.ChannelStop(LiveChannel);
        Leveller.Detach(LiveChannel);
        Bass.StreamFree(LiveChannel);
        LiveChannel = 0;
    }
    AnnounceState();
}

void TPlayerCore::StopPlayback() {
    ScheduleRunner.DismissActiveOccurrence("");  // a timer recording gives way
    StopStream();
    DiscardPrepared();
    PlayWanted = false;
    RetryCount = 0;
    Events.ShowStatus("Gestoppt", stMuted, {});
    Events.ShowTicker(StoppedTickerText);  // the status line says "Gestoppt" already
    Events.ShowStreamInfo("");
    Events.ControlsChanged();
    AnnounceState();
}

void TPlayerCore::BeginConnect(const TStation& station) {
    Connecting = true;
    ++ConnectToken;
    Events.ShowStatus("Verbinde \u2026", stBusy, {});
    // Without a thread the attempt counts as failed and is retried later.
    const auto done = [this](int32_t token, kw_handle handle, int32_t errorCode, const std::string& cause) {
        ConnectFinished(token, handle, errorCode, cause);
    };
    if (!StartConnectThread(Workers, station.Url, ConnectToken, TsSession, done)) ConnectFinished(ConnectToken, 0, KW_ERROR_MEM);
}

void TPlayerCore::ConnectFinished(int32_t token, kw_handle handle, int32_t errorCode, const std::string& cause) {
    if (Prepared.Token != 0 && token == Prepared.Token) return PreparedFinished(handle, errorCode, cause);
    if (token != ConnectToken || !PlayWanted) {
        if (handle != 0) Bass.StreamFree(handle);
        return;
    }
    Connecting = false;
    AnnounceState();
    if (handle == 0) {
        ++RetryCount;
        NextRetryAt = Now() + RetryDelay(RetryCount);
        LastConnectError = errorCode;
        const std::string finalAnswer = FinalAnswerText(cause);
        FinalAnswers = finalAnswer.empty() ? 0 : FinalAnswers + 1;
        KW_DIAG("klangwerft", "player", "%s: not connected (error %d), attempt %d; next in %.0f s",
                CurrentStation.Url.c_str(), int(errorCode), int(RetryCount), RetryDelay(RetryCount) / OneSecond);
        if (!cause.empty())
            KW_DIAG("klangwerft", "player", "%s: the server answered %s", CurrentStation.Url.c_str(), cause.c_str());
        // An address that played since it was chosen answers so while its
        // source is away (Icecast: 404 for a mount without a source): that
        // passes, so the whole table is tried then.
        if (FinalAnswers >= MaxFinalAnswers && !HeardSinceStart && !ScheduleRunner.OccurrenceDue()) {
            GiveUp(finalAnswer);
            return;
        }
        Events.ShowStatus(FailureText(errorCode), stError, ErrorExplanation(errorCode));
        return;
    }
    RetryCount = 0;
    LastConnectError = 0;
    FinalAnswers = 0;
    HeardSinceStart = true;
    KW_DIAG("klangwerft", "player", "%s: connected", CurrentStation.Url.c_str());
    LiveChannel = handle;
    Leveller.Attach(handle, CurrentStation.Url);
    Bass.ChannelPlay(handle, 0);
    Events.ShowStatus("Live", stGood, {});
    ReadStreamInfo();
    Recording.ConnectionBack(LiveChannel);
    Events.LiveBack();
    ResumeLookback();  // before the title, whose mark goes after the gap
    PollStreamTitle();
    StartLookback();
    Events.ControlsChanged();
    ScheduleRunner.Tick();  // a due timer recording starts on the new stream
}

void TPlayerCore::TimerTick() {
    RetryAudioDevice();
    WatchConnection();
    RetryConnect();
    Recording.Watch(LiveChannel);
    ScheduleRunner.Tick();
    PollStreamTitle();
}

void TPlayerCore::WatchConnection() {
    if (!PlayWanted || !AudioOk) return;
    if (PlayMode == pmTsPlaying && TsChannel != 0 && !TsOpening &&
        Bass.ChannelIsActive(TsChannel) == KW_ACTIVE_STOPPED) {
        // Timeshift playback caught up with the end of the buffer.
        EndTimeshift();
        if (LiveChannel == 0) NextRetryAt = Now() + ReconnectAfterTimeshiftSeconds * OneSecond;
        Events.ControlsChanged();
        return;
    }
    if (LiveChannel == 0) return;
    const uint32_t state = Bass.ChannelIsActive(LiveChannel);
    if (state == KW_ACTIVE_STOPPED) {
        // A recording waits for the reconnect and goes on after it.
        Recording.ConnectionLost();
        Events.LiveLost();
        if (Timeshift) TsSession->StopWriting(*Timeshift);
        Leveller.Detach(LiveChannel);
        Bass.StreamFree(LiveChannel);
        LiveChannel = 0;
        NextRetryAt = Now() + ReconnectAfterLossSeconds * OneSecond;
        KW_DIAG("klangwerft", "player", "%s: the stream ended; reconnecting in %d s", CurrentStation.Url.c_str(),
                ReconnectAfterLossSeconds);
        if (PlayMode == pmLive) Events.ShowStatus("Verbindung verloren \u2013 neuer Versuch \u2026", stError, {});
        AnnounceState();
        return;
    }
    if (PlayMode != pmLive) return;
    if (state == KW_ACTIVE_STALLED)
        Events.ShowStatus("Puffert \u2026", stBusy, {});
    else if (state == KW_ACTIVE_PLAYING && Bass.ErrorGetCode() == KW_ERROR_DRIVER)
        // The engine plays on without a sound server and tries it again.
        Events.ShowStatus("Kein Audioger\u00e4t \u2013 neuer Versuch \u2026", stError, ErrorExplanation(KW_ERROR_DRIVER));
    else if (state == KW_ACTIVE_PLAYING)
        Events.ShowStatus("Live", stGood, {});
}

void TPlayerCore::RetryConnect() {
    if (!PlayWanted || !AudioOk || LiveChannel != 0 || Connecting || PlayMode != pmLive) return;
    if (Now() < NextRetryAt) return;
    if (RetryCount < MaxFailedAttempts || ScheduleRunner.OccurrenceDue()) {
        KW_DIAG("klangwerft", "player", "%s: reconnecting", CurrentStation.Url.c_str());
        BeginConnect(CurrentStation);
        return;
    }
    GiveUp("Sender nicht erreichbar");
}

// `status`: why, as the status line says it.
void TPlayerCore::GiveUp(const std::string& status) {
    KW_DIAG("klangwerft", "player", "%s: given up after %d attempts", CurrentStation.Url.c_str(), int(RetryCount));
    PlayWanted = false;
    Recording.Stop();
    Events.GaveUp();
    // The last code stays in sight: in the ticker and the status line's tooltip.
    const std::string lastCode = "Fehler " + std::to_string(LastConnectError);
    Events.ShowStatus(status, stError,
                      "Nach " + std::to_string(RetryCount) + " Versuchen aufgegeben. Zuletzt " + lastCode + ": " +
                          ErrorExplanation(LastConnectError));
    Events.ShowTicker("Sender nicht erreichbar \u2013 " + lastCode);
    Events.ControlsChanged();
    AnnounceState();
}

// ---- Commands ------------------------------------------------------------------

void TPlayerCore::ToggleStartStop() {
    if (PlayWanted)
        StopPlayback();
    else if (!CurrentStation.Url.empty())
        PlayStation(CurrentStation, false);
    else if (!ShownList.empty())
        PlayStation(ShownList.front(), false);
}

int TPlayerCore::MarkedRow() const {
    const std::string& url = CurrentStation.Url;
    if (url.empty()) return -1;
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
    if (current < 0)
        target = delta > 0 ? 0 : count - 1;
    else
        target = ((current + delta) % count + count) % count;
    PlayRow(target);
}

void TPlayerCore::SetVolume(int volume) {
    Volume = std::clamp(volume, 0, 100);
    if (AudioOk) Bass.SetConfig(KW_CONFIG_GVOL_STREAM, static_cast<uint32_t>(Volume * 100));
    AnnounceState();
}

void TPlayerCore::SetLevelling(bool on) {
    Leveller.SetEnabled(on);
    if (!SaveLevelling(AppFolder, on)) KW_DIAG("klangwerft", "player", "player.ini could not be written");
    AnnounceState();
}

void TPlayerCore::MediaPlay() {
    if (PlayMode == pmTsPaused)
        PauseClick();
    else if (!PlayWanted)
        ToggleStartStop();
}

void TPlayerCore::MediaPause() {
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
    if (PlayWanted) ToggleStartStop();
}

// ---- State -----------------------------------------------------------------------

bool TPlayerCore::CanPause() const { return PlayMode != pmLive || (PlayWanted && LiveChannel != 0); }

TPlayerState TPlayerCore::State() const {
    TPlayerState state;
    if (PlayWanted) {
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
        state.TimeshiftOffset = std::min(PlaybackSeconds(), state.TimeshiftLength);
    }
    if (PlayWanted) state.Title = PlayMode == pmLive ? StreamTitle : TitleAt(state.TimeshiftOffset);
    state.Volume = Volume;
    state.Recording = Recording.Recording();
    if (state.Recording) {
        state.RecordingFile = Recording.State.File;
        state.RecordingStart = Recording.State.Start;
    }
    state.StationCount = static_cast<int32_t>(ShownList.size());
    state.CanPause = CanPause();
    state.LiveChannel = LiveChannel != 0;
    state.LastError = LastConnectError;
    state.Levelling = Leveller.Enabled();
    return state;
}

void TPlayerCore::AnnounceState() { StateNotifier.Changed(); }
