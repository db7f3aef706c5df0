// The main window: a view over the player core (uplayer_core.h) that draws
// its state and forwards the user's commands, plus the window's services.
// The program's entry (main.cpp) builds the core and hands it over; the
// core outlives the window.
// Everything in this class runs on the GUI thread.
//
// The implementation is split by concern:
//   umain_startup.cpp    construction, timers' top level, close
//   umain_window.cpp     BuildUi, ShowStatus, FitCaption, UpdateButtons, logo, tray
//   umain_lists.cpp      station list drawing and filling, ticker
//   umain_analyzer.cpp   spectrum display
//   umain_playback.cpp   the player core's news shown, list and volume commands
//   umain_recording.cpp  record line and button; the core's TRecording does the work
//   umain_schedule.cpp   the schedule dialog; the core's TScheduleRunner does the work
//   umain_desktop.cpp    state for listeners, media commands, desktop services
//   umain_lookback.cpp   the look-back's menu, setting and title-start recording
//   umain_recordmenu.cpp the recording's mode and format menu (umain_recordmenu.h)
//   umain_search.cpp     the "Suche" tab: directory search, result rows, saved copy
//   uhistory_view.cpp    the "Verlauf" tab: the titles heard (THistoryView)
//   umain_logos.cpp      the stations' logos in the lists, the panel and on the desktop
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kwaudio.h"
#include "uinhibit.h"
#include "ucore_settings.h"
#include "ucore_stations.h"
#include "umpris.h"
#include "unotify.h"
#include "uplayer_core.h"
#include "urecording.h"
#include "uschedule_runner.h"
#include "ustate.h"
#include "ustationlogos.h"
#include "uthreads.h"
#include "uticker.h"

class THistoryView;
class TKlangButton;
class TKlangSlider;
class TTimer;
class TTermineForm;
class TMpris;
class TTrayMenu;
class TSleepControl;
class TWindowKeys;
class TWindowSight;
struct TSearchView;
// Frees the search's state where its type is known (umain_search.cpp).
struct TSearchViewDelete {
    void operator()(TSearchView* view) const;
};
struct TSearchResult;
struct TVoteResult;

// Colour as 0xRRGGBB (see ucontrols.h for the palette).
using TColor = uint32_t;

class TMainForm {
public:
    // `core`: the player, whose folder holds the player's files;
    // `settings`: what player.ini says of the window.
    TMainForm(TPlayerCore& core, const TSettings& settings);
    ~TMainForm();
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // ---- What the window shows and holds, for its services and tests ----
    // The player core, and its recording and schedule runner, whose state
    // the views read (record line, buttons, tray, listeners).
    TPlayerCore& Core() const { return FCore; }
    TRecording& Recording() const { return FRecording; }
    TScheduleRunner& ScheduleRunner() const { return FScheduleRunner; }
    const std::string& AppFolder() const { return FAppFolder; }
    GtkWidget* Window() const { return FWindow; }
    GtkWidget* LogoBox() const { return FLogoBox; }
    GtkWidget* Fixed() const { return FFixed; }  // the container the window's parts are placed on
    GtkWidget* StationLabel() const { return FStationLabel; }
    GtkWidget* StreamInfoLabel() const { return FStreamInfoLabel; }
    GtkWidget* StatusLabel() const { return FStatusLabel; }
    GtkWidget* RecordingLabel() const { return FRecordingLabel; }
    GtkWidget* TickerBox() const { return FTickerBox; }
    GtkWidget* SpectrumBox() const { return FSpectrumBox; }
    GtkWidget* StationList() const { return FStationList; }
    GtkWidget* TimeshiftLabel() const { return FTimeshiftLabel; }
    GtkStatusIcon* TrayIcon() const { return FTrayIcon; }
    TKlangButton* PlayButton() const { return FPlayButton.get(); }
    TKlangButton* RecordButton() const { return FRecordButton.get(); }
    TKlangButton* FavouriteButton() const { return FFavouriteButton.get(); }
    TKlangButton* FavouritesTab() const { return FFavouritesTab.get(); }
    TKlangButton* AllStationsTab() const { return FAllStationsTab.get(); }
    TKlangButton* SearchTab() const { return FSearchTab.get(); }
    TKlangButton* PauseButton() const { return FPauseButton.get(); }
    TKlangButton* BackButton() const { return FBackButton.get(); }
    TKlangButton* ForwardButton() const { return FForwardButton.get(); }
    TKlangButton* LiveButton() const { return FLiveButton.get(); }
    TKlangSlider* VolumeSlider() const { return FVolumeSlider.get(); }
    TKlangSlider* TimeshiftSlider() const { return FTimeshiftSlider.get(); }
    TTimer* MainTimer() const { return FMainTimer.get(); }
    TTimer* StartupTimer() const { return FStartupTimer.get(); }
    TTimer* SpectrumTimer() const { return FSpectrumTimer.get(); }
    TTermineForm* ScheduleDialog() const { return FScheduleDialog; }
    TTrayMenu* TrayMenu() const { return FTrayMenu.get(); }
    TNotifySend& TitleNotifier() { return FTitleNotifier; }
    const std::string& TickerText() const { return FTickerText; }
    bool ShowFavourites() const { return FShowFavourites; }  // the favourites tab is chosen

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
    void AskMinimumSize();
    // The list starts below the search field and its info line (or in their place).
    void PlaceListBelowSearch(bool search);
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
    void DrawStationItem(cairo_t* cr, int index, int top, bool selected);
    void SetTickerText(const std::string& text);
    void PaintTicker(cairo_t* cr);
    void TickerStep();

    // ---- Spectrum ----
    void SpectrumTimerTick();
    void PaintSpectrum(cairo_t* cr);
    void InvalidateChangedBars();
    void WindowSeenChanged(bool seen);

    // ---- Playback (the core's commands; what is shown of them) ----
    void StationListMouseUp(int button, int x, int y);
    void StationListKeyDown(unsigned& key);  // key 13 = Enter; set to 0 when consumed
    void ShowFavouritesClick();
    void ShowAllStationsClick();
    void VolumeChange();
    void PopupVolumeMenu(guint button, guint32 time);  // "Lautstärke angleichen"
    void FavouriteClick();
    // The core's news shown (TWindowEvents, umain_playback.cpp).
    void ShowPlayingRow();
    void ShowRecordingChanged();
    void NotifyRecordingTrouble(const std::string& text);
    // The wake-up alarm's news: status, ticker and a notification.
    void ShowAlarmNews(const std::string& status, const std::string& detail);
    void StationStarted(const TStation& station);

    // ---- Stream metadata ----
    void NotifyTitle(const std::string& stationName, const std::string& title);

    // ---- Recording (the window's side; TRecording does the work) ----
    void StartRecording(::RecordKind kind);
    void StopRecording();
    void UpdateRecordLine();
    void ToggleRecording();
    void SetRecordOptions(const TRecordOptions& options);
    void PopupRecordMenu(guint button, guint32 time);
    void PopupFavouritesMenu(guint button, guint32 time);
    void ImportFavouritesFile();
    void ExportFavouritesFile();
    void DismissActiveOccurrence(const std::string& stationUrl);

    // ---- Schedule runner and dialog ----
    void ScheduleTick();
    void ScheduleClick();
    void ScheduleChanged();  // the runner marked entries done: the open dialog shows it

    // ---- Timeshift ----
    void TimeshiftSliderRelease();
    void ShowTimeshiftPosition();  // slider and delay label

    // ---- Look-back (umain_lookback.cpp; the buffer is the core's) ----
    void SetLookbackMinutes(int32_t minutes);  // stored, and handed to the core
    void LookbackRecordArgs(TRecordRequest& request);

    // ---- Station directory search (umain_search.cpp) ----
    // Below the tabs (96 dpi): the station list, or on the search tab the
    // search field and its info line first (SearchBandHeight), then the list.
    static constexpr int ListAreaTop = 508, SearchBandHeight = 60;
    void BuildSearchUi();
    void EnsureSearchClient();  // the directory's client, made when first needed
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
    void ShowSearchNotice();  // the info line says when the rows are a saved copy
    void ShowKeptResults();   // the saved copy of the last search, asked for by its row
    // A result's right-click menu: "Empfehlen".
    void PopupResultMenu(int index, guint button, guint32 time);
    // Sends the directory a vote for result `index`, at most once in ten
    // minutes per station; the answer comes to VoteFinished.
    void RecommendResult(int index);
    void VoteFinished(TVoteResult result);
    // The directory's id of the result played from `url`, empty: none.
    std::string SearchUuidOf(const std::string& url) const;
    std::string SearchInfoText() const;
    GtkWidget* SearchField() const;
    GtkWidget* SearchInfoLabel() const;

    // ---- The titles heard ("Verlauf" tab, uhistory_view.h) ----
    void ShowHistoryClick();
    bool HistoryShown() const;
    THistoryView& HistoryView() const { return *FHistory; }

    // ---- Desktop: state for listeners, media commands, tray, keys, MPRIS ----
    void KeepAwakeAsNeeded();
    void StartDesktopServices();
    TMprisWindow MprisCommands();  // what MPRIS may ask of this window
    void SetVolumeLikeSlider(int volume);  // 0..100, through the slider
    void CloseLikeCloseButton();

    // ---- Station logos (umain_logos.cpp) ----
    void PaintPanelLogo(cairo_t* cr);
    void LogosChanged();        // a logo arrived: whatever shows one is redrawn
    void ShowStationPicture();  // the playing station's picture to the panel and the desktop
    // `station` with the logo address a list knows for it, when it has none itself.
    TStation StationWithLogo(const TStation& station) const;
    // Draws the row's logo (or tile) at the row's left; returns where its text may start.
    int DrawRowLogo(cairo_t* cr, const TStation& station, int left, int top, int rowHeight);
    TStationLogos& StationLogos() { return *FLogos; }
    GtkWidget* PanelLogo() const { return FPanelLogoBox; }

private:
    friend class TMainFormTestAccess;

    TPlayerCore& FCore;
    TRecording& FRecording;
    TScheduleRunner& FScheduleRunner;
    const std::string FAppFolder;
    // How the core's news reach this window (umain_playback.cpp).
    std::unique_ptr<TPlayerEvents> FCoreEvents;

    // ---- User interface (window) ----
    GtkWidget* FWindow = nullptr;
    GtkWidget* FFixed = nullptr;  // the window's only container; controls are placed on it
    GtkWidget* FLogoBox = nullptr;
    bool FLogoHover = false;
    GtkWidget* FNowPlayingPanel = nullptr;
    GtkWidget* FAccentLine = nullptr;
    GtkWidget* FTitleLabel = nullptr;
    GtkWidget* FStationLabel = nullptr;
    GtkWidget* FStreamInfoLabel = nullptr;
    GtkWidget* FStatusLabel = nullptr;
    GtkWidget* FRecordingLabel = nullptr;
    GtkWidget* FVolumeLabel = nullptr;
    GtkWidget* FTickerBox = nullptr;
    int FTickerWidth = 0;
    double FTickerOffset = 0;
    int64_t FTickerPause = 0;
    int64_t FTickerLastTick = 0;
    TTickerStrip FTickerStrip;  // the ticker text's layout and its rendered strip
    GtkWidget* FSpectrumBox = nullptr;
    std::unique_ptr<TKlangButton> FPrevButton, FPlayButton, FNextButton, FRecordButton,
        FFavouriteButton, FScheduleButton, FFavouritesTab, FAllStationsTab;
    std::unique_ptr<TKlangSlider> FVolumeSlider;
    GtkWidget* FStationList = nullptr;
    bool FFittedToScreen = false;
    std::unique_ptr<TTimer> FSpectrumTimer, FMainTimer, FStartupTimer;
    // Whether the window can be seen; the spectrum timer (ticker, spectrum and
    // the audio analysis) is held while it cannot.
    std::unique_ptr<TWindowSight> FSight;
    TTermineForm* FScheduleDialog = nullptr;  // owned by the application, see utermine
    std::unique_ptr<TKlangButton> FPauseButton, FBackButton, FForwardButton, FLiveButton;
    std::unique_ptr<TKlangSlider> FTimeshiftSlider;
    GtkWidget* FTimeshiftLabel = nullptr;
    GtkStatusIcon* FTrayIcon = nullptr;
    cairo_surface_t* FMeasureBitmap = nullptr;
    std::string FTickerText;
    bool FListBelowSearch = false;

    // ---- Player state ----
    TNotifySend FTitleNotifier;
    TNotifySend FRecordNotifier;  // a recording's trouble, never replaced by a title
    int32_t FSpectrumTicks = 0;
    bool FShowFavourites = true;
    std::optional<bool> FFilledWithFavourites;  // the list in the list box, none before the first fill
    bool FAutoStart = true;
    bool FTitelEinblenden = true;  // new titles are announced on the desktop
    std::string FDirectoryServer;  // the station directory's base address; empty: find its servers
    std::array<float, 48> FSpectrumLevels{};
    std::array<int, 48> FSpectrumAsked{};  // bar heights last asked to be painted; 0: unknown
    std::array<float, 128> FFftData{};

    // ---- Station directory search ----
    std::unique_ptr<TKlangButton> FSearchTab;
    std::unique_ptr<TSearchView, TSearchViewDelete> FSearchView;
    bool FShowSearch = false;        // the "Suche" tab is shown
    bool FFilledWithSearch = false;  // the list box holds the search's rows

    // ---- Desktop ----
    std::unique_ptr<TTrayMenu> FTrayMenu;
    std::unique_ptr<TSleepControl> FSleep;  // the sleep timer's button and menus
    TSleepInhibitor FInhibitor;             // no suspend while playing or recording
    std::unique_ptr<TWindowKeys> FKeys;
    std::unique_ptr<TMpris> FMpris;

    // ---- The titles heard ----
    // The other tabs hide it (ShowFavouritesClick, ShowAllStationsClick, ShowSearchClick).
    void LeaveHistory();
    std::unique_ptr<THistoryView> FHistory;


    // ---- Station logos (umain_logos.cpp) ----
    std::unique_ptr<TStationLogos> FLogos;  // made before the window's controls
    GtkWidget* FPanelLogoBox = nullptr;
    // Last member: destroyed right after the destructor's body, it refuses
    // every pending hand-off of this window's worker threads (see uthreads.h).
    TGuiShutdownNotice FShutdownNotice{FCore.Workers()};
};

// The core's news for `form`'s window (umain_playback.cpp).
std::unique_ptr<TPlayerEvents> MakeWindowEvents(TMainForm& form);
// Shows `menu` at the pointer; it is destroyed once it closes (umain_recordmenu.cpp).
void PopupPassingMenu(GtkWidget* menu, guint button, guint32 time);


// The maker's web site, opened by the logo.
extern const char* const WebsiteUrl;
