// The main window: player state, playback, metadata, recording, schedule
// runner, timeshift control and the window's services and drawing.
// Everything in this class runs on the GUI thread.
//
// The implementation is split by concern:
//   umain_startup.cpp    construction, timers' top level, close
//   umain_window.cpp     BuildUi, ShowStatus, FitCaption, UpdateButtons, logo, tray
//   umain_lists.cpp      station list drawing and filling, ticker
//   umain_analyzer.cpp   spectrum display
//   umain_playback.cpp   connecting, reconnecting, commands
//   umain_metadata.cpp   stream info, titles, notifications
//   umain_recording.cpp  recording
//   umain_schedule.cpp   schedule runner
//   umain_timeshift.cpp  timeshift control
//   umain_desktop.cpp    state for listeners, media commands, desktop services
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kwaudio.h"
#include "ucore.h"
#include "unotify.h"
#include "urecording.h"
#include "uschedule_runner.h"
#include "ustate.h"
#include "uthreads.h"
#include "uticker.h"

class TKlangButton;
class TKlangSlider;
class TTimer;
class TTermineForm;
class TTimeshift;
class TTsSession;
class TMpris;
class TTrayMenu;
class TWindowKeys;
class TWindowSight;
struct TSearchView;
// Frees the search's state where its type is known (umain_search.cpp).
struct TSearchViewDelete {
    void operator()(TSearchView* view) const;
};
struct TSearchResult;
struct TTsReader;
using PTsReader = TTsReader*;

// Colour as 0xRRGGBB (see ucontrols.h for the palette).
using TColor = uint32_t;

class TMainForm {
public:
    TMainForm();
    ~TMainForm();
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // ---- User interface (window) ----
    GtkWidget* Window = nullptr;
    GtkWidget* Fixed = nullptr;  // the window's only container; controls are placed on it
    GtkWidget* LogoBox = nullptr;
    bool LogoHover = false;
    GtkWidget* NowPlayingPanel = nullptr;
    GtkWidget* AccentLine = nullptr;
    GtkWidget* TitleLabel = nullptr;
    GtkWidget* StationLabel = nullptr;
    GtkWidget* StreamInfoLabel = nullptr;
    GtkWidget* StatusLabel = nullptr;
    GtkWidget* RecordingLabel = nullptr;
    GtkWidget* VolumeLabel = nullptr;
    GtkWidget* TickerBox = nullptr;
    int TickerWidth = 0;
    double TickerOffset = 0;
    int64_t TickerPause = 0;
    int64_t TickerLastTick = 0;
    TTickerStrip TickerStrip;  // the ticker text's layout and its rendered strip
    GtkWidget* SpectrumBox = nullptr;
    std::unique_ptr<TKlangButton> PrevButton, PlayButton, NextButton, RecordButton,
        FavouriteButton, ScheduleButton, FavouritesTab, AllStationsTab;
    std::unique_ptr<TKlangSlider> VolumeSlider;
    GtkWidget* StationList = nullptr;
    bool FittedToScreen = false;
    std::unique_ptr<TTimer> SpectrumTimer, MainTimer, StartupTimer;
    // Whether the window can be seen; the spectrum timer (ticker, spectrum and
    // the audio analysis) is held while it cannot.
    std::unique_ptr<TWindowSight> Sight;
    TTermineForm* ScheduleDialog = nullptr;  // owned by the application, see utermine
    std::unique_ptr<TKlangButton> PauseButton, BackButton, ForwardButton, LiveButton;
    std::unique_ptr<TKlangSlider> TimeshiftSlider;
    GtkWidget* TimeshiftLabel = nullptr;
    GtkStatusIcon* TrayIcon = nullptr;
    cairo_surface_t* MeasureBitmap = nullptr;
    std::string TickerText;

    // ---- Player state ----
    // The recording and the schedule runner; their state is read by the
    // views (record line, buttons, tray, listeners).
    TRecording Recording;
    TScheduleRunner ScheduleRunner;
    // Buffer, readers and the live stream's pages; shared with the workers
    // whose streams may still read or feed it.
    std::shared_ptr<TTsSession> TsSession;
    std::unique_ptr<TTimeshift> Timeshift;
    PTsReader TsReader = nullptr;
    kw_handle TsChannel = 0;
    ::PlayMode PlayMode = pmLive;
    double TsBaseSeconds = 0;
    int32_t TsOpenToken = 0;
    bool TsOpening = false;
    bool TsPlayWhenOpen = false;
    bool TsLookback = false;         // Timeshift is the look-back buffer
    int32_t LookbackMinutes = 0;     // "Rückblick" setting; 0: off
    std::vector<double> TsTitleTimes;
    std::vector<std::string> TsTitles;
    std::string StreamTitle;
    std::string NotifiedTitle;
    TNotifySend TitleNotifier;
    int32_t StreamBitrate = 0;
    std::string StreamExt = ".mp3";
    int32_t SpectrumTicks = 0;
    bool AudioOk = false;
    std::string AudioError;
    kw_handle LiveChannel = 0;
    bool PlayWanted = false;
    bool Connecting = false;
    int32_t ConnectToken = 0;
    int32_t RetryCount = 0;
    int32_t LastConnectError = 0;  // of the latest failed attempt, for the give-up tooltip
    TDateTime NextRetryAt = 0;
    TStation CurrentStation;
    // The station was opened by an address no list has: its name is the host
    // until the stream names itself (icy-name).
    bool NameFromStream = false;
    int StartedRow = -1;  // the row of ShownList last started, see MarkedRow
    TStationArray Favourites;
    TStationArray Stations;
    TStationArray ShownList;
    bool ShowFavourites = true;
    std::optional<bool> FilledWithFavourites;  // the list in the list box, none before the first fill
    int32_t Volume = 80;
    bool AutoStart = true;
    std::array<float, 48> SpectrumLevels{};
    std::array<float, 128> FftData{};
    std::string StreamInfo;

    // ---- Start-up and shutdown ----
    void StoreSettings();
    void StartupTimerTick();
    void MainTimerTick();
    bool FormCloseQuery();  // true: the window may close
    void FormClose();       // shutdown steps; the caller then destroys the window
    void TrayIconClick();
    // A later start of the player asked for this station (empty Url: only
    // for the window): play it and bring the window to the front.
    void OpenRequested(const TStation& station);

    // ---- Window ----
    void BuildUi();
    void AllowVerticalResize();
    void FitListToHeight(int clientHeight);  // the list takes what the window's height leaves
    void FitWindowToScreen();                 // once the window is first mapped
    // `why`: the status label's tooltip, a German explanation (empty: none).
    void ShowStatus(const std::string& text, TColor colour, const std::string& why = {});
    // Shows `text`, shortened at the end with `mark` to the label's width.
    void FitCaption(GtkWidget* label, const std::string& text, const std::string& mark = "...");
    void UpdateButtons();
    void LoadWindowIcon();
    void OpenWebsite();
    void PaintLogo(cairo_t* cr);
    void LogoMouseEnter();
    void LogoMouseLeave();

    // ---- Station lists and ticker ----
    void ReloadStations();
    void FillStationList();
    void SelectPlayingRow();
    // The row marked as playing: the started row while it still holds the
    // current station, else the first row with its address and name, else the
    // last row with its address; -1 when it is not shown.
    int MarkedRow() const;
    void DrawStationItem(cairo_t* cr, int index, int top, bool selected);
    void SetTickerText(const std::string& text);
    void PaintTicker(cairo_t* cr);
    void TickerStep();

    // ---- Spectrum ----
    void SpectrumTimerTick();
    void PaintSpectrum(cairo_t* cr);
    void WindowSeenChanged(bool seen);

    // ---- Playback ----
    void PlayStation(const TStation& station, bool force);
    void PlayRow(int index);  // a row of ShownList chosen by the user
    // An address from outside (command line, another start, MPRIS): named
    // as a list names it, else `givenName` (a playlist's title), else by the
    // stream's icy-name, else by its host.
    void OpenAddress(const std::string& url, const std::string& givenName = {});
    void RenameCurrentStation(const TStation& station);
    void StopPlayback();
    void StopStream();
    void BeginConnect(const TStation& station);
    void ConnectFinished(int32_t token, kw_handle handle, int32_t errorCode);
    void WatchConnection();
    void RetryConnect();
    void ToggleStartStop();
    void StepStation(int delta);
    void StationListMouseUp(int button, int x, int y);
    void StationListKeyDown(unsigned& key);  // key 13 = Enter; set to 0 when consumed
    void ShowFavouritesClick();
    void ShowAllStationsClick();
    void VolumeChange();
    void FavouriteClick();

    // ---- Stream metadata ----
    void ReadStreamInfo();
    void NameByStream();  // the stream's icy-name for a station opened by address
    void PollStreamTitle();
    void ShowTitle(const std::string& title);
    void NotifyTitle(const std::string& title);

    // ---- Recording (the window's side; TRecording does the work) ----
    void StartRecording(::RecordKind kind);
    void StopRecording();
    void UpdateRecordLine();
    void ToggleRecording();
    // The live stream dropped or came back while recording.
    void RecordingConnectionLost();
    void RecordingConnectionBack();
    void RecordingTitleChanged(const std::string& title);
    void SetRecordOptions(const TRecordOptions& options);
    void PopupRecordMenu(guint button, guint32 time);
    void DismissActiveOccurrence(const std::string& stationUrl);
    // A recording of the live stream as it plays now.
    TRecordRequest LiveRecordRequest(::RecordKind kind) const;
    TRecording::THooks RecordingHooks();

    // ---- Schedule runner and dialog ----
    void ScheduleTick();
    void ScheduleClick();
    TSchedulePlayer SchedulePlayer();

    // ---- Timeshift ----
    void PauseClick();
    void BackClick();
    void ForwardClick();
    void LiveClick();
    void TimeshiftSliderRelease();
    void UpdateTimeshiftStatus();
    void TsOpenFinished(int32_t token, kw_handle handle);
    void EndTimeshift();
    void StartTimeshift();
    void OpenTsPlayback(bool playAtOnce, double positionSeconds);
    void CloseTsPlayback();
    void SkipBy(double seconds);
    double LiveSeconds();
    double PlaybackSeconds();
    void AddTitleMark(const std::string& title, double position);
    std::string TitleAt(double position);

    // ---- Look-back (umain_lookback.cpp) ----
    void SetLookbackMinutes(int32_t minutes);
    void StartLookback();
    void DropLookback();
    bool LookbackReady() const;   // live with a look-back buffer being fed
    void EnterLookback();         // from live into timeshift on that buffer
    bool KeepLookback();          // the end of timeshift returns to it
    void LookbackRecordArgs(TRecordRequest& request);

    // ---- Station directory search (umain_search.cpp) ----
    std::unique_ptr<TKlangButton> SearchTab;
    std::unique_ptr<TSearchView, TSearchViewDelete> SearchView;
    bool ShowSearch = false;        // the "Suche" tab is shown
    bool FilledWithSearch = false;  // the list box holds the search's rows
    void BuildSearchUi();
    void ShowSearchClick();
    void UpdateSearchControls();
    void StartSearch(const std::string& text);  // the text field's Enter
    void LoadMoreResults();
    void SearchFinished(TSearchResult result);
    TStationArray SearchStations() const;
    std::vector<std::string> SearchExtraRows() const;  // status or "Weitere laden" below the results
    bool SearchRowChosen(int index);  // true: `index` was the search's own row, not a station
    void SearchStationStarted(const TStation& station);  // counts the directory's click
    void ShowSearchInfo(int index);
    std::string SearchInfoText() const;
    GtkWidget* SearchField() const;

    // ---- Desktop: state for listeners, media commands, tray, keys, MPRIS ----
    TStateNotifier StateNotifier{[this] { return State(); }};
    std::unique_ptr<TTrayMenu> TrayMenu;
    std::unique_ptr<TWindowKeys> Keys;
    std::unique_ptr<TMpris> Mpris;
    void StartDesktopServices();
    TPlayerState State();
    void AnnounceState();  // the listeners hear of it when State() changed
    void MediaPlay();      // starts the station, or resumes a timeshift pause
    void MediaPause();     // the pause button, only while something plays
    void MediaPlayPause();
    void MediaStop();      // the big button, only while playing is wanted
    void SetVolumeLikeSlider(int volume);  // 0..100, through the slider
    void CloseLikeCloseButton();

    // Last member: destroyed right after the destructor's body, it refuses
    // every pending hand-off of this window's worker threads (see uthreads.h).
    TGuiShutdownNotice ShutdownNotice;
};

// The main window; cleared first in its destructor. Worker threads test it.
extern TMainForm* MainForm;

// Free helpers of the main window's Parts.
std::string ParseStreamTitle(const char* meta);                       // nullptr = absent
std::string GetTagValue(const char* list, const std::string& name);  // nullptr = absent
std::string CodecName(uint32_t codecType);
std::string FormatMinSec(double seconds);

// The maker's web site, opened by the logo.
extern const char* const WebsiteUrl;
