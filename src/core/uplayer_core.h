// The player core: the connection to the station (connect, retries,
// reconnect, stop, stepping through the shown list), the timeshift session,
// the stream's metadata, the recording and the schedule runner, and the
// player's state as its listeners see it. It draws nothing and knows no
// toolkit: the program's entry builds it and hands it to a front end (the
// main window, a test), which is told through TPlayerEvents and calls the
// commands.
//
// Thread: GUI only (the GLib main loop). Connects and timeshift opens run on
// workers (uthreads) whose results come back to this thread; a result whose
// token is no longer current is stale and dropped.
//
// Its state lives in parts that only the core changes and everyone reads:
// TConnection, TStreamMetadata and TTimeshiftPlayer; the station lists
// (TStationLists), the recording and the schedule runner are objects of
// their own with their own commands.
//
// The implementation is split by concern:
//   uplayer_core.cpp       connection, commands, state
//   uplayer_metadata.cpp   codec, bit rate, station name and title of the stream
//   uplayer_timeshift.cpp  pausing into the buffer, playing it, skipping, live
//   uplayer_lookback.cpp   the rolling look-back buffer while live
//   uplayer_prepare.cpp    a connect made ahead of the station's start
//   uplayer_history.cpp    the titles heard, and saving one from the buffer
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kwaudio.h"
#include "ualarm.h"
#include "ucore_clock.h"
#include "ucore_settings.h"
#include "ucore_stations.h"
#include "ufolders.h"
#include "ubuffer_titles.h"
#include "ulevelling.h"
#include "ulookback.h"
#include "uplayer_connection.h"
#include "uplayer_lists.h"
#include "uplayer_metadata.h"
#include "uplayer_timeshift.h"
#include "urecording.h"
#include "uschedule_runner.h"
#include "ustate.h"
#include "uthreads.h"
#include "utitle_history.h"

class TRawRecordSink;
struct TFinishResult;

// How the status line shows a text; the front end picks the colour.
enum TStatusTone : int32_t { stMuted = 0, stBusy = 1, stGood = 2, stError = 3 };

// What the core tells the units around it. Every call comes on the GUI
// thread, from inside a command or a worker's result; none may call back
// into a command that stops or starts the stream.
class TPlayerEvents {
public:
    virtual ~TPlayerEvents() = default;

    // ---- To be shown ----
    // `why`: an explanation for the status (a tooltip), empty: none.
    virtual void ShowStatus(const std::string& text, TStatusTone tone, const std::string& why) = 0;
    virtual void ShowTicker(const std::string& text) = 0;
    virtual void ShowStationName(const std::string& name) = 0;
    virtual void ShowStreamInfo(const std::string& info) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void ControlsChanged() = 0;        // buttons for the new play mode
    virtual void PlayingRowChanged() = 0;      // the marked row of the shown list
    virtual void TimeshiftPositionChanged() = 0;
    virtual void TitleToNotify(const std::string& stationName, const std::string& title) = 0;
    virtual void HistoryChanged() {}           // a title was added to the history

    // ---- The core's recording and schedule, to be shown ----
    virtual void RecordingChanged() {}          // the recording's state (TRecording::State)
    virtual void RecordingTrouble(const std::string& /*text*/) {}  // to be told outside the window too
    virtual void ScheduleChanged() {}           // the runner marked entries done
    // The alarm's news (waiting, the station tried, the tone): for the
    // status line and outside the window too.
    virtual void AlarmNews(const std::string& /*status*/, const std::string& /*detail*/) {}
    // The user's change of station would end the running recording: may it?
    virtual bool MayEndRecording() { return true; }

    // ---- For the settings and the station search ----
    virtual void StationStarted(const TStation& station) = 0;
    virtual void SettingsChanged() = 0;
    // The connection's news; the core has told the recording already.
    virtual void GaveUp() {}                    // no more attempts
    virtual void LiveLost() {}                  // the live stream dropped; a reconnect follows
    virtual void LiveBack() {}                  // a new live stream after a connect
};

class TPlayerCore {
public:
    // `workers`: runs the connects, the timeshift opens and the recording's
    // completions; it outlives the core. `appFolder`: the program folder
    // (player.ini, termine.txt, AUFNAHME); `settings`: what player.ini says.
    // Reads the schedule and clears what an earlier run left behind. Until
    // a front end attaches (SetEvents), the news go nowhere.
    TPlayerCore(TWorkers& workers, TFolders folders, const TSettings& settings = TSettings());
    TPlayerCore(TPlayerEvents& events, TWorkers& workers, TFolders folders);
    ~TPlayerCore();
    TPlayerCore(const TPlayerCore&) = delete;
    TPlayerCore& operator=(const TPlayerCore&) = delete;

    // The front end that hears the news; nullptr: none (it is going away).
    void SetEvents(TPlayerEvents* events);

    // ---- The parts, read by front ends and tests ----
    const TConnection& Connection() const { return Conn; }
    const TStreamMetadata& Metadata() const { return Meta; }
    const TTimeshiftPlayer& TimeshiftPlayer() const { return Ts; }
    TWorkers& Workers() const { return FWorkers; }
    const TFolders& Folders() const { return FFolders; }
    const std::string& AppFolder() const { return FAppFolder; }  // the user's files: Folders().User
    TRecording& Recording() { return FRecording; }
    const TRecording& Recording() const { return FRecording; }
    TScheduleRunner& ScheduleRunner() { return FScheduleRunner; }
    TStateNotifier& StateNotifier() { return FStateNotifier; }

    // A recording of the live stream as it plays now.
    TRecordRequest LiveRecordRequest(::RecordKind kind) const;
    // Where a recording finds the station's logo for its files' cover (the
    // front end that keeps the logos); empty: no cover. Asked on this thread.
    void SetCoverSource(std::function<std::string(const TStation&)> source) { FCoverSource = std::move(source); }
    // The wake-up alarms of the schedule.
    TAlarmRunner& AlarmRunner() { return FAlarmRunner; }

    // Loads and starts the audio library; Connection().AudioOk() and
    // AudioError() tell how it went.
    // A library without an output device (the sound server is not up yet) is
    // kept: the timer tries the device again until it answers, and a station
    // chosen meanwhile plays then.
    void OpenAudio();
    bool AwaitingAudioDevice() const { return Conn.FAwaitingDevice; }
    // Tells the front end that audio waits for a device (status and ticker).
    void ShowAwaitingAudioDevice();
    // At close: stops playing for good and frees the audio library once
    // every recording's file is complete; `beforeLongWait` runs first when
    // that takes a while (the window hides). The encoder kills a hanging
    // lame after 10 s, so the wait ends. No audio call is made afterwards.
    void Close(const std::function<void()>& beforeLongWait = {});
    // The one-second tick comes from `ticks` from now on (the program: the
    // main loop's); without one the owner calls TimerTick itself.
    void TickFrom(std::unique_ptr<TTickSource> ticks);

    // ---- Lists: read and shown through their part's own commands ----
    TStationLists& Lists() { return FLists; }
    const TStationLists& Lists() const { return FLists; }
    // Adds the current station to the favourites, or removes it from them;
    // `directoryId`: its id in the station directory, when it came from there;
    // `logoUrl`: its logo's address, when known.
    void ToggleFavourite(const std::string& directoryId = {}, const std::string& logoUrl = {});

    // ---- Commands ----
    void PlayStation(const TStation& station, bool force);
    // Connects to `station` ahead of its start (the start-up wait): nothing is
    // shown or heard until PlayStation of the same address takes it over.
    void PrepareStation(const TStation& station);
    void PlayRow(int index);  // a row of the shown list chosen by the user
    // An address from outside (command line, another start, MPRIS): named
    // as a list names it, else `givenName` (a playlist's title), else by the
    // stream's icy-name, else by its host.
    void OpenAddress(const std::string& url, const std::string& givenName = {});
    void RenameCurrentStation(const TStation& station);
    void StopPlayback();
    void StopStream();
    void ToggleStartStop();
    void StepStation(int delta);
    void SetVolume(int volume);
    // "Lautstärke angleichen": the stations are levelled to one loudness (TLevelling).
    void SetLevelling(bool on);
    // The row marked as playing: the started row while it still holds the
    // current station, else the first row with its address and name, else the
    // last row with its address; -1 when it is not shown.
    int MarkedRow() const;
    // Media commands shared by MPRIS, the keys and the tray.
    void MediaPlay();       // starts the station, or resumes a timeshift pause
    void MediaPause();      // the pause button, only while something plays
    void MediaPlayPause();
    void MediaStop();       // the big button, only while playing is wanted

    // ---- Timer steps (once a second, from the tick source) ----
    // All of them in their order: the audio device while it is missing, the
    // connection, its retry, the schedule, the running title; then the
    // listeners hear of a changed state.
    void TimerTick();
    void RetryAudioDevice();
    void WatchConnection();
    void RetryConnect();
    void PollStreamTitle();

    // ---- Timeshift commands ----
    void PauseClick();
    void BackClick();
    void ForwardClick();
    void LiveClick();
    void SkipBy(double seconds);
    void SeekTo(double seconds);  // a position in the buffer, while timeshift runs
    void OpenTsPlayback(bool playAtOnce, double positionSeconds);
    void EndTimeshift();
    double LiveSeconds() const;
    double PlaybackSeconds() const;
    std::string TitleAt(double position) const;
    // Shows the title at a buffer position; announces it when first heard.
    void HearBufferedTitle(double position);
    // `title` runs from `position` seconds into the buffer.
    void AddTitleMark(const std::string& title, double position);
    // Shows where timeshift playback is: status, position, title.
    void UpdateTimeshiftStatus();
    // The earliest second the buffer still holds (above 0 once a look-back trimmed).
    double OldestSeconds() const;

    // ---- Look-back (uplayer_lookback.cpp) ----
    // While live, the stream goes into a rolling buffer of LookbackMinutes,
    // which SkipBy and SeekTo reach back into.
    void SetLookbackMinutes(int32_t minutes);  // applied at once while live
    void StartLookback();
    void DropLookback();
    bool LookbackReady() const;  // live with a look-back buffer being fed
    TDateTime LookbackFullSince() const;  // live on a full look-back buffer: since when; else 0
    // Starts a raw recording through `sink` with the running title's data
    // from the look-back buffer; empty when the buffer does not hold the
    // title's start. Call the result at once.
    TRawStart LookbackRawStart(TRawRecordSink& sink);
    // The same for "MP3 (lame)": lame encodes the file from the buffer.
    TLameStart LookbackLameStart();

    // ---- Title history (uplayer_history.cpp) ----
    const TTitleHistory& History() const { return FHistory; }
    // Why "Titel speichern" cannot save history entry `id` now (German, for
    // a tooltip); empty when it can: the buffer holds the title's start and
    // its end, or the title still runs.
    std::string TitleSaveBlocker(uint64_t id) const;
    // Saves the entry's audio from the buffer on a worker as a per-title
    // recording would have (a running title: as far as it has come); `done`
    // hears on the GUI thread what became of the file. False, with the
    // user's text in `failure`, when it could not start.
    using TTitleSaved = std::function<void(const TFinishResult& result)>;
    bool SaveTitle(uint64_t id, TTitleSaved done, std::string& failure);

    // ---- State ----
    TPlayerState State() const;
    void AnnounceState();  // the listeners hear of it when State() changed
    bool CanPause() const;

private:
    friend class TPlayerCoreTestAccess;

    // Worker results.
    // `cause`: what the server answered to a failed attempt (KW_TAG_OPEN_FAILURE).
    void ConnectFinished(int32_t token, kw_handle handle, int32_t errorCode, const std::string& cause = {});
    void TsOpenFinished(int32_t token, kw_handle handle);

    // A connect made by PrepareStation: running, finished or taken over.
    struct TPreparedConnect {
        int32_t Token = 0;  // its connect's token; 0: none
        std::string Url;
        bool Done = false;
        kw_handle Handle = 0;
        int32_t AdoptedAs = 0;  // the connect token it finishes as, once taken over
    };
    TPreparedConnect Prepared;
    bool AdoptPrepared(const std::string& url);
    void PreparedFinished(kw_handle handle, int32_t errorCode, const std::string& cause);
    void DiscardPrepared();

    bool StartAudioDevice();
    void WaitForAudioDevice(const TStation& station);
    void BeginConnect(const TStation& station);
    void GiveUp(const std::string& status);
    void ReadStreamInfo();
    void NameByStream();
    // Shows the title heard; `announce`: also on the desktop when it is new.
    void HearTitle(const std::string& title, bool announce);
    void StartTimeshift();
    void CloseTsPlayback();
    void BackToLive();
    void EnterLookback();  // from live into timeshift on the look-back buffer
    bool KeepLookback();   // the end of timeshift returns to it
    void ResumeLookback();  // a reconnect to the same station: it goes on
    bool TsPausedPositionHeld() const;  // the paused stream's position is still in the buffer
    // Where the title heard now began in the buffer: the engine's position
    // of it in the stream, else (unknown) the buffer's end.
    int64_t TitleStartInBuffer() const;
    std::string TimeshiftStatus(TStatusTone& tone) const;
    TRecording::THooks RecordingHooks();
    TSchedulePlayer SchedulePlayer();
    // A title began to play: it goes into the history, and its buffer mark
    // (the newest, when it was just set for it) is named after its entry.
    void NoteTitleHeard(const std::string& title, bool marked);
    TAlarmPlayer AlarmPlayer();
    void ApplyVolume();

    TWorkers& FWorkers;
    const TFolders FFolders;
    const std::string FAppFolder;
    TConnection Conn;
    TStreamMetadata Meta;
    // Before the timeshift: it feeds the raw recording.
    TRecording FRecording;
    TScheduleRunner FScheduleRunner;
    TAlarmRunner FAlarmRunner;
    TTimeshiftPlayer Ts;
    TStationLists FLists;
    TLevelling Leveller;
    TStateNotifier FStateNotifier{[this] { return State(); }};
    std::unique_ptr<TTickSource> Ticks;
    TTitleHistory FHistory;
    std::function<std::string(const TStation&)> FCoverSource;  // see SetCoverSource
    TBufferTitles BufferTitles;          // the titles' places in the buffer Ts holds
    std::vector<uint64_t> TitlesSaving;  // history entries being saved now

    // Passes the news on to the attached front end, if any.
    std::unique_ptr<TPlayerEvents> Relay;
    TPlayerEvents& Events;
    // Last member: destroyed right after the destructor's body, it refuses
    // every pending hand-off of the core's worker threads (see uthreads.h).
    TGuiShutdownNotice ShutdownNotice{FWorkers};
};

// Free helpers of the stream's metadata.
std::string GetTagValue(const char* list, const std::string& name);  // nullptr = absent
std::string CodecName(uint32_t codecType);
std::string FormatMinSec(double seconds);
