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

    // The player core, and its recording and schedule runner, whose state
    // the views read (record line, buttons, tray, listeners).
    TPlayerCore& Core;
    TRecording& Recording;
    TScheduleRunner& ScheduleRunner;
    const std::string AppFolder;
    // How the core's news reach this window (umain_playback.cpp).
    std::unique_ptr<TPlayerEvents> CoreEvents;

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
    TNotifySend TitleNotifier;
    TNotifySend RecordNotifier;  // a recording's trouble, never replaced by a title
    int32_t SpectrumTicks = 0;
    bool ShowFavourites = true;
    std::optional<bool> FilledWithFavourites;  // the list in the list box, none before the first fill
    bool AutoStart = true;
    bool TitelEinblenden = true;  // new titles are announced on the desktop
    std::string DirectoryServer;  // the station directory's base address; empty: find its servers
    std::array<float, 48> SpectrumLevels{};
    std::array<int, 48> SpectrumAsked{};  // bar heights last asked to be painted; 0: unknown
    std::array<float, 128> FftData{};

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
    bool ListBelowSearch = false;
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
    void FavouriteClick();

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
    void ShowSearchNotice();  // the info line says when the rows are a saved copy
    void ShowKeptResults();   // the saved copy of the last search, asked for by its row
    std::string SearchInfoText() const;
    GtkWidget* SearchField() const;
    GtkWidget* SearchInfoLabel() const;

    // ---- Desktop: state for listeners, media commands, tray, keys, MPRIS ----
    std::unique_ptr<TTrayMenu> TrayMenu;
    std::unique_ptr<TSleepControl> Sleep;  // the sleep timer's button and menus
    TSleepInhibitor Inhibitor;             // no suspend while playing or recording
    void KeepAwakeAsNeeded();
    std::unique_ptr<TWindowKeys> Keys;
    std::unique_ptr<TMpris> Mpris;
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
    TStationLogos& StationLogos() { return *Logos; }
    GtkWidget* PanelLogo() const { return PanelLogoBox; }

private:
    std::unique_ptr<TStationLogos> Logos;  // made before the window's controls
    GtkWidget* PanelLogoBox = nullptr;

public:
    // Last member: destroyed right after the destructor's body, it refuses
    // every pending hand-off of this window's worker threads (see uthreads.h).
    TGuiShutdownNotice ShutdownNotice{Core.Workers()};
};

// The core's news for `form`'s window (umain_playback.cpp).
std::unique_ptr<TPlayerEvents> MakeWindowEvents(TMainForm& form);
// Shows `menu` at the pointer; it is destroyed once it closes (umain_recordmenu.cpp).
void PopupPassingMenu(GtkWidget* menu, guint button, guint32 time);


// The maker's web site, opened by the logo.
extern const char* const WebsiteUrl;
