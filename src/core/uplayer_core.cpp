// The player core's connection, commands and state; see uplayer_core.h.
#include "uplayer_core.h"

#include <algorithm>
#include <cmath>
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

// The waits between attempts grow: 5 s after the first failure, 7 s after the second, 19 s after
// the eighth. RetryConnect gives up once that last wait is over, so an unreachable station has
// about 96 s of waiting plus the time the attempts take.
constexpr int32_t MaxFailedAttempts = 8;
// Answers that will not change (a wrong address) end the attempts sooner.
constexpr int32_t MaxFinalAnswers = 2;
constexpr int ReconnectAfterLossSeconds = 3;
constexpr int ReconnectAfterTimeshiftSeconds = 2;
constexpr int EncoderStopWaitMs = 15000;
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
    // Codes without a case of their own get the general text at the end, so the result is never
    // empty.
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
    // Examples: "http 404" gives "Adresse nicht gefunden (HTTP 404)", "http 401" gives "Anfrage
    // abgelehnt (HTTP 401)", and "http 503" gives an empty text, which ConnectFinished takes as
    // worth another try.
    if (cause == "redirects") return "Endlose Weiterleitung";
    if (cause == "web page") return "Webseite statt Sender";
    // rfind with position 0 tests the beginning alone, without searching the rest of the text.
    if (cause.rfind("http ", 0) != 0) return {};
    // Skips the five characters of "http ". Text that is no number yields 0, which falls through
    // to the empty answer.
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
    // Null while no front end is attached. The core calls its Events without asking, which is why
    // the check sits in each method here.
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
    void HistoryChanged() override {
        if (Target) Target->HistoryChanged();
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
    void AlarmNews(const std::string& status, const std::string& detail) override {
        if (Target) Target->AlarmNews(status, detail);
    }
    // With no front end there is nobody to ask, so ending the recording is allowed.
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

// The hook and player objects are built while the core is still being constructed. Their functions
// therefore just capture `this` and read the members when they are called.
TPlayerCore::TPlayerCore(TWorkers& workers, TFolders folders, const TSettings& settings)
    : FWorkers(workers), FFolders(std::move(folders)), FAppFolder(FFolders.User),
      FRecording(workers, FFolders, settings.RecordOptions, RecordingHooks()),
      FScheduleRunner(FRecording, SchedulePlayer(), FAppFolder), FAlarmRunner(FScheduleRunner.Schedule, AlarmPlayer()),
      FLists(FFolders.User, FFolders.Program), Leveller(FFolders.Data, settings.LautstaerkeAngleichen),
      FHistory(FFolders.User + HistoryFileName), Relay(std::make_unique<TEventRelay>()), Events(*Relay) {
    Conn.FCurrentStation = settings.LastStation;
    Conn.FVolume = settings.Volume;
    Ts.FTsSession = std::make_shared<TTsSession>(FRecording.RawSink());
    Ts.FLookbackMinutes = settings.LookbackMinutes;
    DeleteLeftoverTimeshiftFiles(FFolders.Buffers);
    // A rewrite killed half-way leaves its hidden temporary file behind.
    for (const char* name : {"favoriten.txt", "player.ini", "termine.txt", HistoryFileName})
        DeleteStaleTempFiles(FAppFolder + name);
    DeleteStaleTempFiles(FFolders.Data + "lautstaerken.txt");
    FScheduleRunner.Schedule.Load();
}

TPlayerCore::TPlayerCore(TPlayerEvents& events, TWorkers& workers, TFolders folders)
    : TPlayerCore(workers, std::move(folders)) {
    // The front end is attached after the delegated constructor has finished, so news raised
    // during construction does not reach it.
    SetEvents(&events);
}

// The pointer is not owned: the front end must outlive the core or be detached with nullptr first.
void TPlayerCore::SetEvents(TPlayerEvents* events) { static_cast<TEventRelay&>(*Relay).Target = events; }

void TPlayerCore::OpenAudio() {
    Conn.FAwaitingDevice = false;
    Conn.FAudioOk = LoadBass(FFolders.Program, Conn.FAudioError);
    // Without the library nothing is awaited: FAwaitingDevice stays false, RetryAudioDevice does
    // nothing and PlayStation returns at once.
    if (!Conn.FAudioOk) return;
    Bass.SetConfig(KW_CONFIG_NET_PLAYLIST, 1);
    Bass.SetConfig(KW_CONFIG_NET_TIMEOUT, 8000);
    if (StartAudioDevice()) return;
    // Started before the sound server (a login race): the library is fine,
    // only the device is missing, and it may come any moment.
    Conn.FAudioError = "Das Audioger\u00e4t konnte nicht ge\u00f6ffnet werden.";
    Conn.FAwaitingDevice = true;
    Conn.FNextDeviceTryAt = Now() + AudioDeviceRetrySeconds * OneSecond;
    KW_DIAG("klangwerft", "player", "no audio device (error %d); trying again every %d s", int(Bass.ErrorGetCode()),
            AudioDeviceRetrySeconds);
}

bool TPlayerCore::StartAudioDevice() {
    Conn.FAudioOk = Bass.Init(-1, 44100, 0, nullptr, nullptr) != 0;
    if (!Conn.FAudioOk) return false;
    Bass.PluginLoad((FFolders.Program + "libbass_aac.so").c_str(), 0);
    // While no device was open, SetVolume could only store the value, so it is handed over here.
    // The engine's scale is a hundred times finer: 80 becomes 8000.
    Bass.SetConfig(KW_CONFIG_GVOL_STREAM, uint32_t(Conn.FVolume * 100));
    return true;
}

void TPlayerCore::ShowAwaitingAudioDevice() {
    Events.ShowStatus(NoDeviceText, stError, ErrorExplanation(KW_ERROR_DRIVER));
    Events.ShowTicker(NoDeviceText);
}

void TPlayerCore::RetryAudioDevice() {
    // Runs on every tick, so it returns at once unless a device is awaited and the wait is over.
    if (!Conn.FAwaitingDevice || Now() < Conn.FNextDeviceTryAt) return;
    // A missing sound server refuses at once; a hanging one is given up by
    // the output's own connect deadline.
    if (!StartAudioDevice()) {
        Conn.FNextDeviceTryAt = Now() + AudioDeviceRetrySeconds * OneSecond;
        return;
    }
    // Cleared before PlayStation, which has to find a working device and take its normal path.
    Conn.FAwaitingDevice = false;
    Conn.FAudioError.clear();
    KW_DIAG("klangwerft", "player", "the audio device answers");
    if (Conn.FPlayWanted) {
        // The station was chosen while waiting. Forcing it skips the question about recordings and
        // leaves an active timer or alarm alone, since this start is not a new decision of the
        // user.
        PlayStation(Conn.FCurrentStation, true);
        return;
    }
    Events.ShowStatus("", stMuted, {});
    Events.ShowTicker(Conn.FCurrentStation.Name.empty() ? "Sender unten ausw\u00e4hlen" : "Bereit");
    Events.ControlsChanged();
    AnnounceState();
}

void TPlayerCore::Close(const std::function<void()>& beforeLongWait) {
    // Goes first so that no tick can begin a reconnect while the stream is being taken down.
    Ticks.reset();
    // Stops a recording as well, whose encoder may then still be finishing; that is what the wait
    // below is for.
    StopStream();
    Conn.FPlayWanted = false;
    DiscardPrepared();
    if (FWorkers.PendingEncoderStops() > 0) {
        // The callback runs only if there is something to wait for, so a caller can show a notice
        // before a wait of up to 15 s.
        if (beforeLongWait) beforeLongWait();
        FWorkers.WaitForEncoderStops(EncoderStopWaitMs);
    }
    // Gains are read from the engine's channels and must be fetched before the engine is freed.
    if (Conn.FAudioOk) Leveller.RememberAll();
    if (Conn.FAudioOk) Bass.Free();
    // Keeps a second Close from freeing the engine again, and makes PlayStation refuse from now
    // on.
    Conn.FAudioOk = false;
    Conn.FAwaitingDevice = false;
}

// The station is kept as wanted; it plays as soon as a device answers.
void TPlayerCore::WaitForAudioDevice(const TStation& station) {
    // Sets up the same wish to play as PlayStation, but without a connect. RetryAudioDevice later
    // starts FCurrentStation and so depends on it being set here.
    Conn.FCurrentStation = station;
    Conn.FNameFromStream = false;
    Conn.FPlayWanted = true;
    Conn.FRetryCount = 0;
    Conn.FLastConnectError = 0;
    // Zero makes State report psConnecting rather than psWaiting.
    Conn.FNextRetryAt = 0;
    Events.StationStarted(station);
    Events.PlayingRowChanged();
    Events.ShowStationName(station.Name);
    Events.SettingsChanged();
    ShowAwaitingAudioDevice();
    Events.ControlsChanged();
    AnnounceState();
}

// The functions keep `this`, so they must not be called after the core is gone. They go through
// Events and so reach whichever front end is attached at that time.
TRecording::THooks TPlayerCore::RecordingHooks() {
    TRecording::THooks hooks;
    hooks.Changed = [this] { Events.RecordingChanged(); };
    hooks.Trouble = [this](const std::string& text) { Events.RecordingTrouble(text); };
    return hooks;
}

TSchedulePlayer TPlayerCore::SchedulePlayer() {
    TSchedulePlayer player;
    player.Station = [this] { return Conn.FCurrentStation; };
    player.Live = [this] { return Conn.FLiveChannel != 0; };
    player.PlayWanted = [this] { return Conn.FPlayWanted; };
    player.LiveRecording = [this] { return LiveRecordRequest(rkTimer); };
    player.Play = [this](const TStation& station) {
        // Copied because the reference may lead to something that stopping the old stream changes.
        const TStation chosen = station;
        // PlayStation sets this too, but returns before it gets there when there is neither audio
        // nor a device to wait for. The station is then still remembered as the current one.
        Conn.FCurrentStation = chosen;
        // Forced, because an unforced start would dismiss the very timer occurrence that asks for
        // it.
        PlayStation(chosen, true);
    };
    player.Stop = [this](const TStation& station) {
        const TStation chosen = station;
        // StopPlayback leaves the current station as it is. A station with an address is then put
        // in its place, without playing, so that the next start uses it; an empty one changes
        // nothing.
        StopPlayback();
        if (chosen.Url.empty()) return;
        Conn.FCurrentStation = chosen;
        Events.ShowStationName(Conn.FCurrentStation.Name);
        Events.SettingsChanged();
    };
    player.ScheduleChanged = [this] { Events.ScheduleChanged(); };
    player.Message = [this](const std::string& text) { Events.ShowMessage(text); };
    return player;
}

TAlarmPlayer TPlayerCore::AlarmPlayer() {
    TAlarmPlayer player;
    player.State = [this] { return State(); };
    player.Favourites = [this] { return FLists.Favourites(); };
    // Forced, because an unforced start counts as the user taking over from the alarm.
    player.Play = [this](const TStation& station) { PlayStation(station, true); };
    player.Stop = [this] { StopPlayback(); };
    player.SetVolume = [this](int volume) { SetVolume(volume); };
    // The number passed in is not used: ApplyVolume asks the alarm runner for its gain and
    // combines it with the user's volume.
    player.SetGain = [this](double) { ApplyVolume(); };
    player.ToneAllowed = [this] { return Conn.FAudioOk; };
    player.Tell = [this](const std::string& status, const std::string& detail) { Events.AlarmNews(status, detail); };
    player.ScheduleChanged = [this] { Events.ScheduleChanged(); };
    return player;
}

// Collects a snapshot of what is playing now. Without a live stream Channel is 0, and the cover is
// filled in only if a source for it was set.
TRecordRequest TPlayerCore::LiveRecordRequest(::RecordKind kind) const {
    TRecordRequest request;
    request.Kind = kind;
    request.Station = Conn.FCurrentStation;
    request.Channel = Conn.FLiveChannel;
    request.Title = Meta.FStreamTitle;
    request.StreamExt = Meta.FStreamExt;
    if (FCoverSource) request.CoverFile = FCoverSource(Conn.FCurrentStation);
    return request;
}

TPlayerCore::~TPlayerCore() {
    Ticks.reset();  // no tick reaches a half-destroyed core
    // No worker's result reaches this core any more.
    FWorkers.AnnounceShutdown();
    DiscardPrepared();
}

void TPlayerCore::TickFrom(std::unique_ptr<TTickSource> ticks) {
    // Replaces the previous source; null leaves the core without ticks. The function given to the
    // source keeps `this`, so Close and the destructor drop the source before anything else.
    Ticks = std::move(ticks);
    if (Ticks) Ticks->Start([this] { TimerTick(); });
}

// ---- Connection ----------------------------------------------------------------

void TPlayerCore::PlayStation(const TStation& station, bool force) {
    // While a device is awaited the call goes on, so that the wish can be kept until the device
    // answers.
    if (!Conn.FAudioOk && !Conn.FAwaitingDevice) return;
    // A copy: the caller may pass CurrentStation or a row of a list that
    // stopping the stream could reload.
    const TStation chosen = station;
    // Starts by the user come unforced and have to respect recordings, timers and alarms. Timers,
    // alarms and the retry of the audio device pass `force` and skip all of this, including the
    // shortcut for a station that is playing already.
    if (!force) {
        if (Conn.FPlayWanted && Conn.FLiveChannel != 0 && chosen.Url == Conn.FCurrentStation.Url) {
            // Another row of the same stream: it goes on playing under that row's name.
            if (chosen.Name != Conn.FCurrentStation.Name) RenameCurrentStation(chosen);
            return;
        }
        // As closing the window does, a change of station asks before it ends a recording.
        if (FRecording.Recording() && !Events.MayEndRecording()) return;
        // Comes after the question, so a refusal leaves the timer and the alarm untouched.
        FScheduleRunner.DismissActiveOccurrence(chosen.Url);
        FAlarmRunner.UserTookOver();
    }
    if (!Conn.FAudioOk) {
        WaitForAudioDevice(chosen);
        return;
    }
    // Also raises the connect token, so the result of an attempt for the previous station is
    // discarded when it arrives.
    StopStream();
    Conn.FCurrentStation = chosen;
    Conn.FNameFromStream = false;
    Events.StationStarted(chosen);
    Events.PlayingRowChanged();
    Conn.FPlayWanted = true;
    // The counters start anew for each chosen station, so failures of the previous one do not
    // shorten its attempts. FHeardSinceStart goes back to false for the same reason: it must speak
    // for this station alone.
    Conn.FRetryCount = 0;
    Conn.FLastConnectError = 0;
    Conn.FFinalAnswers = 0;
    Conn.FHeardSinceStart = false;
    Conn.FNextRetryAt = 0;
    Meta.FStreamInfo.clear();
    Meta.FNotifiedTitle.clear();
    Meta.FStreamTitle.clear();
    Events.ShowStationName(chosen.Name);
    Events.ShowTicker("Verbinde \u2026");
    Events.ShowStreamInfo("");
    Events.SettingsChanged();
    // If a connection prepared for this address is taken over, no new attempt is begun.
    if (!AdoptPrepared(chosen.Url)) BeginConnect(chosen);
    Events.ControlsChanged();
    AnnounceState();
}

void TPlayerCore::PlayRow(int index) {
    const TStation* station = FLists.StartRow(index);
    if (station == nullptr) return;
    PlayStation(*station, false);  // copied there before anything may reload the lists
    // Announced again, because PlayStation returns without any news when the row has the address
    // and name of the station already playing, yet the started row may be a different one.
    Events.PlayingRowChanged();
}

void TPlayerCore::OpenAddress(const std::string& url, const std::string& givenName) {
    if (url.empty()) return;
    // A listed address plays as its list entry, so its stored name is used and `givenName` is
    // ignored.
    if (const TStation* listed = FLists.Listed(url)) {
        PlayStation(*listed, false);
        return;
    }
    // Playing already: it keeps the name it has.
    if (Conn.FPlayWanted && Conn.FLiveChannel != 0 && url == Conn.FCurrentStation.Url) return;
    const bool unnamed = givenName.empty();
    PlayStation({unnamed ? HostOfUrl(url) : givenName, url, {}}, false);
    Conn.FNameFromStream = unnamed;
}

void TPlayerCore::RenameCurrentStation(const TStation& station) {
    Conn.FCurrentStation.Name = station.Name;
    // A row without a bitrate does not erase the one already known.
    if (!station.Bitrate.empty()) Conn.FCurrentStation.Bitrate = station.Bitrate;
    Conn.FNameFromStream = false;
    Events.ShowStationName(Conn.FCurrentStation.Name);
    // The name goes into the ticker only if no title is known; in timeshift the ticker is left
    // alone.
    if (Ts.FPlayMode == pmLive && Meta.FStreamTitle.empty()) Events.ShowTicker(Conn.FCurrentStation.Name);
    Events.PlayingRowChanged();
    Events.SettingsChanged();
    AnnounceState();
}

// Takes down everything that depends on the live stream before the stream itself. FPlayWanted is
// left as it is: PlayStation calls this on the way to the next station, StopPlayback and Close
// clear the flag themselves.
void TPlayerCore::StopStream() {
    EndTimeshift();
    DropLookback();
    FRecording.Stop();  // the live stream is about to go
    ++Conn.FConnectToken;  // a connect still running is stale from now on
    Conn.FConnecting = false;
    if (Conn.FLiveChannel != 0) {
        Bass.ChannelStop(Conn.FLiveChannel);
        // Has to precede StreamFree, because the gain is read from the channel.
        Leveller.Detach(Conn.FLiveChannel);
        Bass.StreamFree(Conn.FLiveChannel);
        Conn.FLiveChannel = 0;
    }
    AnnounceState();
}

void TPlayerCore::StopPlayback() {
    FScheduleRunner.DismissActiveOccurrence("");  // a timer recording gives way
    FAlarmRunner.UserTookOver();
    StopStream();
    DiscardPrepared();
    // From here on RetryConnect stays idle. FCurrentStation is kept, which lets ToggleStartStop
    // start the same station again.
    Conn.FPlayWanted = false;
    Conn.FRetryCount = 0;
    Events.ShowStatus("Gestoppt", stMuted, {});
    Events.ShowTicker(StoppedTickerText);  // the status line says "Gestoppt" already
    Events.ShowStreamInfo("");
    Events.ControlsChanged();
    AnnounceState();
}

void TPlayerCore::BeginConnect(const TStation& station) {
    Conn.FConnecting = true;
    // Every attempt has its own number. ConnectFinished compares it with the current one and so
    // recognises results that a stop or a newer attempt has overtaken.
    ++Conn.FConnectToken;
    Events.ShowStatus("Verbinde \u2026", stBusy, {});
    // Without a thread the attempt counts as failed and is retried later.
    const auto done = [this](int32_t token, kw_handle handle, int32_t errorCode, const std::string& cause) {
        ConnectFinished(token, handle, errorCode, cause);
    };
    if (!StartConnectThread(FWorkers, station.Url, Conn.FConnectToken, Ts.FTsSession, done)) ConnectFinished(Conn.FConnectToken, 0, KW_ERROR_MEM);
}

void TPlayerCore::ConnectFinished(int32_t token, kw_handle handle, int32_t errorCode, const std::string& cause) {
    // Must be asked first: a prepared connection has its own token and would otherwise be freed
    // below as out of date.
    if (Prepared.Token != 0 && token == Prepared.Token) return PreparedFinished(handle, errorCode, cause);
    if (token != Conn.FConnectToken || !Conn.FPlayWanted) {
        // A late result still hands over an open stream. Nobody else knows the handle, so it is
        // freed here.
        if (handle != 0) Bass.StreamFree(handle);
        return;
    }
    Conn.FConnecting = false;
    AnnounceState();
    if (handle == 0) {
        ++Conn.FRetryCount;
        // The count is raised first, so the first failure waits 5 s and the second 7 s.
        Conn.FNextRetryAt = Now() + RetryDelay(Conn.FRetryCount);
        Conn.FLastConnectError = errorCode;
        const std::string finalAnswer = FinalAnswerText(cause);
        // Counts final answers in a row: any other failure sets it back to 0. The sequence 404,
        // time-out, 404 therefore ends at 1 and goes on trying, while two 404s in a row reach the
        // limit of 2.
        Conn.FFinalAnswers = finalAnswer.empty() ? 0 : Conn.FFinalAnswers + 1;
        KW_DIAG("klangwerft", "player", "%s: not connected (error %d), attempt %d; next in %.0f s",
                Conn.FCurrentStation.Url.c_str(), int(errorCode), int(Conn.FRetryCount), RetryDelay(Conn.FRetryCount) / OneSecond);
        if (!cause.empty())
            KW_DIAG("klangwerft", "player", "%s: the server answered %s", Conn.FCurrentStation.Url.c_str(), cause.c_str());
        // An address that played since it was chosen answers so while its
        // source is away (Icecast: 404 for a mount without a source): that
        // passes, so the whole table is tried then.
        if (Conn.FFinalAnswers >= MaxFinalAnswers && !Conn.FHeardSinceStart && !FScheduleRunner.OccurrenceDue()) {
            // A due timer recording or a station heard before does not get here and goes on with
            // the longer retry schedule.
            GiveUp(finalAnswer);
            return;
        }
        Events.ShowStatus(FailureText(errorCode), stError, ErrorExplanation(errorCode));
        return;
    }
    Conn.FRetryCount = 0;
    Conn.FLastConnectError = 0;
    Conn.FFinalAnswers = 0;
    Conn.FHeardSinceStart = true;
    KW_DIAG("klangwerft", "player", "%s: connected", Conn.FCurrentStation.Url.c_str());
    Conn.FLiveChannel = handle;
    // Comes before ChannelPlay, so the station starts at its remembered gain instead of changing
    // loudness after the first sound.
    Leveller.Attach(handle, Conn.FCurrentStation.Url);
    Bass.ChannelPlay(handle, 0);
    Events.ShowStatus("Live", stGood, {});
    ReadStreamInfo();
    // A recording that was waiting since the loss gets the new channel, as the old handle has been
    // freed.
    FRecording.ConnectionBack(Conn.FLiveChannel);
    Events.LiveBack();
    ResumeLookback();  // before the title, whose mark goes after the gap
    PollStreamTitle();
    StartLookback();
    Events.ControlsChanged();
    FScheduleRunner.Tick();  // a due timer recording starts on the new stream
}

// The order matters. The device comes first because the two steps after it do nothing without
// audio, and WatchConnection clears a dead stream before RetryConnect looks whether one is
// missing.
void TPlayerCore::TimerTick() {
    RetryAudioDevice();
    WatchConnection();
    RetryConnect();
    FRecording.Watch(Conn.FLiveChannel);
    FScheduleRunner.Tick();
    FAlarmRunner.Tick();
    PollStreamTitle();
    AnnounceState();
}

void TPlayerCore::WatchConnection() {
    if (!Conn.FPlayWanted || !Conn.FAudioOk) return;
    // The flag for opening is checked because a channel that is still being opened must not be
    // mistaken for one that reached its end.
    if (Ts.FPlayMode == pmTsPlaying && Ts.FTsChannel != 0 && !Ts.FTsOpening &&
        Bass.ChannelIsActive(Ts.FTsChannel) == KW_ACTIVE_STOPPED) {
        // Timeshift playback caught up with the end of the buffer.
        EndTimeshift();
        // The live stream may have been lost while the buffer was playing. RetryConnect rests
        // during timeshift, so the reconnect is scheduled now, 2 s ahead.
        if (Conn.FLiveChannel == 0) Conn.FNextRetryAt = Now() + ReconnectAfterTimeshiftSeconds * OneSecond;
        Events.ControlsChanged();
        return;
    }
    if (Conn.FLiveChannel == 0) return;
    const uint32_t state = Bass.ChannelIsActive(Conn.FLiveChannel);
    if (state == KW_ACTIVE_STOPPED) {
        // A recording waits for the reconnect and goes on after it.
        FRecording.ConnectionLost();
        Events.LiveLost();
        // Ends just the writing: the buffer stays, so timeshift playback can go on with what has
        // been stored.
        if (Ts.FTimeshift) Ts.FTsSession->StopWriting(*Ts.FTimeshift);
        Leveller.Detach(Conn.FLiveChannel);
        Bass.StreamFree(Conn.FLiveChannel);
        Conn.FLiveChannel = 0;
        // A loss is not a failed attempt. FRetryCount stays at the 0 set on connecting, so the
        // full number of attempts is available again.
        Conn.FNextRetryAt = Now() + ReconnectAfterLossSeconds * OneSecond;
        KW_DIAG("klangwerft", "player", "%s: the stream ended; reconnecting in %d s", Conn.FCurrentStation.Url.c_str(),
                ReconnectAfterLossSeconds);
        // In timeshift the listener still hears the buffer, so the status line does not change.
        if (Ts.FPlayMode == pmLive) Events.ShowStatus("Verbindung verloren \u2013 neuer Versuch \u2026", stError, {});
        AnnounceState();
        return;
    }
    if (Ts.FPlayMode != pmLive) return;
    if (state == KW_ACTIVE_STALLED)
        Events.ShowStatus("Puffert \u2026", stBusy, {});
    else if (state == KW_ACTIVE_PLAYING && Bass.ErrorGetCode() == KW_ERROR_DRIVER)
        // The engine plays on without a sound server and tries it again.
        Events.ShowStatus("Kein Audioger\u00e4t \u2013 neuer Versuch \u2026", stError, ErrorExplanation(KW_ERROR_DRIVER));
    else if (state == KW_ACTIVE_PLAYING)
        Events.ShowStatus("Live", stGood, {});
}

void TPlayerCore::RetryConnect() {
    // Skipped in timeshift mode: the live stream is connected again after the return to live.
    if (!Conn.FPlayWanted || !Conn.FAudioOk || Conn.FLiveChannel != 0 || Conn.FConnecting || Ts.FPlayMode != pmLive) return;
    if (Now() < Conn.FNextRetryAt) return;
    // A due timer recording overrides the limit. The waits go on growing then, to 21 s after the
    // ninth failure.
    if (Conn.FRetryCount < MaxFailedAttempts || FScheduleRunner.OccurrenceDue()) {
        KW_DIAG("klangwerft", "player", "%s: reconnecting", Conn.FCurrentStation.Url.c_str());
        BeginConnect(Conn.FCurrentStation);
        return;
    }
    GiveUp("Sender nicht erreichbar");
}

// `status`: why, as the status line says it.
void TPlayerCore::GiveUp(const std::string& status) {
    KW_DIAG("klangwerft", "player", "%s: given up after %d attempts", Conn.FCurrentStation.Url.c_str(), int(Conn.FRetryCount));
    // Ends the retries. FRetryCount and FLastConnectError keep their values, because the texts
    // below quote them.
    Conn.FPlayWanted = false;
    // Ends a recording that was still waiting for the connection to return.
    FRecording.Stop();
    Events.GaveUp();
    // The last code stays in sight: in the ticker and the status line's tooltip.
    const std::string lastCode = "Fehler " + std::to_string(Conn.FLastConnectError);
    Events.ShowStatus(status, stError,
                      "Nach " + std::to_string(Conn.FRetryCount) + " Versuchen aufgegeben. Zuletzt " + lastCode + ": " +
                          ErrorExplanation(Conn.FLastConnectError));
    Events.ShowTicker("Sender nicht erreichbar \u2013 " + lastCode);
    Events.ControlsChanged();
    AnnounceState();
}

// ---- Commands ------------------------------------------------------------------

void TPlayerCore::ToggleStartStop() {
    if (FAlarmRunner.EndTone()) return;  // the alarm tone is what the button stops
    // Stops also while connecting or waiting for a retry, since it goes by the wish to play and
    // not by the stream. Otherwise the current station starts, or the first one shown if there is
    // none; with an empty list nothing happens.
    if (Conn.FPlayWanted)
        StopPlayback();
    else if (!Conn.FCurrentStation.Url.empty())
        PlayStation(Conn.FCurrentStation, false);
    else if (!FLists.Shown().empty())
        PlayStation(FLists.Shown().front(), false);
}

int TPlayerCore::MarkedRow() const { return FLists.RowOf(Conn.FCurrentStation); }

void TPlayerCore::ToggleFavourite(const std::string& directoryId, const std::string& logoUrl) {
    FLists.ToggleFavourite(Conn.FCurrentStation, directoryId, logoUrl);
}

void TPlayerCore::StepStation(int delta) {
    const int count = static_cast<int>(FLists.Shown().size());
    if (count == 0) return;
    // A station listed twice: the row that was started counts.
    const int current = MarkedRow();
    // A station outside the list enters it at the first row going forward and at the last going
    // back. Otherwise the step wraps around: with 5 rows, from row 0 by -1, the remainder is -1,
    // adding 5 gives 4, the last row. The second remainder brings sums of 5 or more back into
    // range.
    int target;
    if (current < 0)
        target = delta > 0 ? 0 : count - 1;
    else
        target = ((current + delta) % count + count) % count;
    PlayRow(target);
}

void TPlayerCore::SetVolume(int volume) {
    // Stored even without audio; StartAudioDevice passes it on when a device opens.
    Conn.FVolume = std::clamp(volume, 0, 100);
    ApplyVolume();
    AnnounceState();
}

// The user's volume, held down by an alarm while it fades in.
void TPlayerCore::ApplyVolume() {
    // A volume of 80 with an alarm gain of 0.5 gives 4000. FVolume itself is not changed by the
    // fade, so the user's setting is back once the gain is 1.
    if (Conn.FAudioOk)
        Bass.SetConfig(KW_CONFIG_GVOL_STREAM,
                       static_cast<uint32_t>(std::lround(Conn.FVolume * 100 * FAlarmRunner.Gain())));
}

void TPlayerCore::SetLevelling(bool on) {
    Leveller.SetEnabled(on);
    // The setting is in effect already; a failed write is logged and does not undo it.
    if (!SaveLevelling(FAppFolder, on)) KW_DIAG("klangwerft", "player", "player.ini could not be written");
    AnnounceState();
}

void TPlayerCore::MediaPlay() {
    // Resumes a paused timeshift or starts a stopped player. While something plays it does
    // nothing, so a repeated key press cannot stop playback.
    if (Ts.FPlayMode == pmTsPaused)
        PauseClick();
    else if (!Conn.FPlayWanted)
        ToggleStartStop();
}

void TPlayerCore::MediaPause() {
    // PauseClick is reached only from a state that can be paused; paused already, stopped or still
    // connecting, the call has no effect.
    if (Conn.FPlayWanted && ((Ts.FPlayMode == pmLive && Conn.FLiveChannel != 0) || Ts.FPlayMode == pmTsPlaying)) PauseClick();
}

void TPlayerCore::MediaPlayPause() {
    if (!Conn.FPlayWanted || Ts.FPlayMode == pmTsPaused)
        MediaPlay();
    else if (Conn.FLiveChannel != 0 || Ts.FPlayMode == pmTsPlaying)
        MediaPause();
    else
        ToggleStartStop();  // still connecting: nothing to pause, so stop
}

void TPlayerCore::MediaStop() {
    // An alarm tone is ended first and uses up the key press. After that, the check of FPlayWanted
    // keeps the toggle from starting a stopped player.
    if (FAlarmRunner.EndTone()) return;
    if (Conn.FPlayWanted) ToggleStartStop();
}

// ---- State -----------------------------------------------------------------------

bool TPlayerCore::CanPause() const { return Ts.FPlayMode != pmLive || (Conn.FPlayWanted && Conn.FLiveChannel != 0); }

TPlayerState TPlayerCore::State() const {
    TPlayerState state;
    if (Conn.FPlayWanted) {
        // Timeshift counts as playing even while the live stream is gone, because the buffer can
        // still be heard. With neither, it is psConnecting during an attempt or before the first
        // retry is scheduled, and psWaiting between attempts.
        if (Conn.FLiveChannel != 0 || Ts.FPlayMode != pmLive)
            state.Playback = psPlaying;
        else
            state.Playback = Conn.FConnecting || Conn.FNextRetryAt == 0 ? psConnecting : psWaiting;
    }
    state.Mode = Ts.FPlayMode;
    state.StationName = Conn.FCurrentStation.Name;
    state.StationUrl = Conn.FCurrentStation.Url;
    if (Ts.FPlayMode != pmLive) {
        state.TimeshiftLength = LiveSeconds();
        // Held to the length, so a front end never gets a position beyond the end of the buffer.
        state.TimeshiftOffset = std::min(PlaybackSeconds(), state.TimeshiftLength);
    }
    // In timeshift the title is the one that belongs to the position being heard, so the offset
    // above has to be set first.
    if (Conn.FPlayWanted) state.Title = Ts.FPlayMode == pmLive ? Meta.FStreamTitle : TitleAt(state.TimeshiftOffset);
    state.Volume = Conn.FVolume;
    state.Recording = FRecording.Recording();
    if (state.Recording) {
        state.RecordingFile = FRecording.State.File;
        state.RecordingStart = FRecording.State.Start;
    }
    state.StationCount = static_cast<int32_t>(FLists.Shown().size());
    state.CanPause = CanPause();
    state.LiveChannel = Conn.FLiveChannel != 0;
    state.LastError = Conn.FLastConnectError;
    state.Levelling = Leveller.Enabled();
    return state;
}

void TPlayerCore::AnnounceState() { FStateNotifier.Changed(); }
