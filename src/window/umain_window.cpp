// The main window: building the controls, the window services (status line,
// fitted captions, button states), the logo and the window icon.
#include <algorithm>
#include <cmath>
#include <vector>

#include "usleepcontrol.h"
#include "ucontrols.h"
#include "uicon.h"
#include "ulabels.h"
#include "ulistbox.h"
#include "ubrowser.h"
#include "uhistory_view.h"
#include "udialogs.h"
#include "umain.h"
#include "usight.h"
#include "uworkarea.h"
#include "ucore_text.h"

// Builds the player's GTK 2 main window and keeps its controls in step with the playback core.
// BuildUi creates the widgets from design coordinates and connects their events to form methods
// and FCore calls. Core state flows back through UpdateButtons and ShowStatus, which both end by
// having the core announce its state. The window's height reaches the station list through the
// container's size-allocate signal and FitListToHeight, with FListBelowSearch deciding where the
// list begins. FMeasureBitmap has to exist before BuildUi runs, because captions are already
// measured while the controls are being built.
const char* const WebsiteUrl = "https://klangwerft.example.org/";

namespace {

// Takes position and size in design units and converts each with Scale96, so callers must not pass
// values that are already scaled. The font size goes to CreateLabel as it is.
GtkWidget* MakeLabel(GtkWidget* parent, int left, int top, int width, int height, int fontSize,
                     TColor colour, bool bold) {
    GtkWidget* label = CreateLabel(fontSize, colour, bold);
    PlaceWidget(parent, label, Scale96(left), Scale96(top), Scale96(width), Scale96(height));
    return label;
}

// The form keeps the returned object in a member, since the button's wrapper lives only as long as
// that pointer. The coordinates are unscaled design units, as in MakeLabel.
std::unique_ptr<TKlangButton> MakeButton(GtkWidget* parent, TButtonGlyph glyph, int left, int top,
                                         int width, int height, const std::string& hint,
                                         std::function<void()> onClick) {
    auto button = std::make_unique<TKlangButton>();
    button->Place(parent, Scale96(left), Scale96(top), Scale96(width), Scale96(height));
    button->SetGlyph(glyph);
    button->SetHint(hint);
    button->OnClick = std::move(onClick);
    return button;
}

// A text button created directly (tabs and timeshift controls).
std::unique_ptr<TKlangButton> MakeTextButton(GtkWidget* parent, int left, int top, int width,
                                             int height, const std::string& caption,
                                             std::function<void()> onClick) {
    auto button = std::make_unique<TKlangButton>();
    button->Place(parent, Scale96(left), Scale96(top), Scale96(width), Scale96(height));
    button->SetGlyph(bgText);
    button->SetCaption(caption);
    button->OnClick = std::move(onClick);
    return button;
}

// A paint whose every pixel is set once goes straight to the window: no
// background is cleared first, no GDK double buffer is filled and copied.
void PaintDirectly(GtkWidget* box) {
    // With double buffering off and no background pixmap, nothing clears the box before the paint
    // callback runs. A callback used with this must therefore cover the whole exposed area, or old
    // screen content shows through the gaps.
    gtk_widget_set_double_buffered(box, FALSE);
    gtk_widget_set_app_paintable(box, TRUE);
    auto noBackground = +[](GtkWidget* w) {
        if (GdkWindow* own = gtk_widget_get_window(w)) gdk_window_set_back_pixmap(own, nullptr, FALSE);
    };
    // The back pixmap belongs to the GdkWindow, which exists only once the widget is realized, so
    // it is removed in a handler. A style change can set a background again, or arrive before
    // realization, which is why the second handler repeats the step and checks for a window.
    g_signal_connect_after(box, "realize", G_CALLBACK(noBackground), nullptr);
    g_signal_connect_after(box, "style-set", G_CALLBACK(+[](GtkWidget* w, GtkStyle*, gpointer) {
                               if (GdkWindow* own = gtk_widget_get_window(w))
                                   gdk_window_set_back_pixmap(own, nullptr, FALSE);
                           }),
                           nullptr);
}

// A paint box: a drawing area whose expose event calls `paint` on the form.
GtkWidget* MakePaintBox(GtkWidget* parent, int left, int top, int width, int height,
                        TMainForm* form, void (TMainForm::*paint)(cairo_t*)) {
    struct TPaintTarget {
        TMainForm* Form;
        void (TMainForm::*Paint)(cairo_t*);
    };
    GtkWidget* box = gtk_drawing_area_new();
    PlaceWidget(parent, box, Scale96(left), Scale96(top), Scale96(width), Scale96(height));
    // The signal connection owns this small record: the destroy notify below deletes it when the
    // handler is disconnected or the box is destroyed. The form is held as a plain pointer, so it
    // must outlive the box's expose events.
    auto* target = new TPaintTarget{form, paint};
    g_signal_connect_data(
        box, "expose-event",
        G_CALLBACK(+[](GtkWidget* w, GdkEventExpose* ev, gpointer data) -> gboolean {
            auto* t = static_cast<TPaintTarget*>(data);
            cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(w));
            // Clipping to the exposed region lets a paint method draw its whole box while only the
            // damaged part is changed.
            gdk_cairo_region(cr, ev->region);
            cairo_clip(cr);
            (t->Form->*(t->Paint))(cr);
            cairo_destroy(cr);
            // TRUE ends the handling of this expose, so no later handler draws over the result.
            return TRUE;
        }),
        target, +[](gpointer data, GClosure*) { delete static_cast<TPaintTarget*>(data); },
        GConnectFlags(0));
    gtk_widget_show(box);
    return box;
}

void SetHandCursor(GtkWidget* w) {
    // The cursor is set on realize because the widget has no GdkWindow before that. The window
    // keeps its own reference to the cursor, so the local one is released straight away.
    g_signal_connect(w, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         GdkCursor* hand = gdk_cursor_new(GDK_HAND2);
                         gdk_window_set_cursor(gtk_widget_get_window(widget), hand);
                         gdk_cursor_unref(hand);
                     }),
                     nullptr);
}

// The station list's place: it ends ListBottomMargin above the window's
// bottom edge and takes every change of the window's height. On the search
// tab the search field and its info line stand above it (SearchBand).
constexpr int DesignWidth = 480, DesignHeight = 800;
constexpr int ListTop = TMainForm::ListAreaTop, ListBottomMargin = 8, ListRowHeight = 40, ListMinimumRows = 3;

int ListTopFor(bool search) { return Scale96(ListTop) + (search ? Scale96(TMainForm::SearchBandHeight) : 0); }

// The smallest height that still shows three full rows: list top, plus 3 times the scaled 40, plus
// the scaled margin of 8. The row height is scaled before it is multiplied, matching the row
// height given to CreateListBox, so rounding cannot cut off part of a row.
int MinimumClientHeight(bool search) {
    return ListTopFor(search) + ListMinimumRows * Scale96(ListRowHeight) + Scale96(ListBottomMargin);
}

// Byte offsets where each UTF-8 character starts, plus the text's length.
std::vector<size_t> CharacterStarts(const std::string& s) {
    // Continuation bytes have the bit pattern 10xxxxxx and are skipped, except that offset 0 is
    // recorded even for malformed text. "aä€" takes 1 + 2 + 3 bytes and gives 0, 1, 3, 6; an empty
    // string gives just 0. The final entry makes size() - 1 the number of characters, and entry n
    // the byte length of the first n characters.
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 || starts.empty()) starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}

}  // namespace

// Runs once, from the constructor. The order matters in several places: the fixed container comes
// before everything placed in it, the tray icon before LoadWindowIcon, and the timers after the
// controls their ticks use. Handlers that can fire before the list or the history view exists test
// those members for null.
void TMainForm::BuildUi() {
    // Window properties.
    FWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    MarkAsDialogParent(FWindow);
    gtk_window_set_title(GTK_WINDOW(FWindow), "Klangwerft Player");
    gtk_window_set_position(GTK_WINDOW(FWindow), GTK_WIN_POS_CENTER);
    // GdkColor channels have 16 bits, so each 8-bit value is written twice: 0x09 becomes 0x0909.
    // The result is RGB 9, 9, 11.
    GdkColor background = {0, 0x0909, 0x0909, 0x0B0B};
    gtk_widget_modify_bg(FWindow, GTK_STATE_NORMAL, &background);
    gtk_widget_set_double_buffered(FWindow, TRUE);
    FFixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(FWindow), FFixed);
    gtk_widget_show(FFixed);
    AllowVerticalResize();
    g_signal_connect(FWindow, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* form = static_cast<TMainForm*>(self);
                         // TRUE stops the close and leaves the window as it was. Otherwise
                         // FormClose must finish first, because it saves the settings and closes
                         // the core while the widgets still exist.
                         if (!form->FormCloseQuery()) return TRUE;
                         form->FormClose();
                         return FALSE;  // the default handler destroys the window
                     }),
                     this);
    g_signal_connect(FWindow, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         // Clearing the pointer keeps the destructor from destroying the window a
                         // second time. The destructor disconnects this handler before its own
                         // gtk_widget_destroy, so that path does not end a main loop. The level
                         // check avoids quitting when no loop is running.
                         static_cast<TMainForm*>(self)->FWindow = nullptr;
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);

    // 1 Logo.
    FLogoBox = MakePaintBox(FFixed, 16, 12, 44, 44, this, &TMainForm::PaintLogo);
    // A drawing area receives only the input events it asks for. The press is requested although
    // only the release is handled: it starts the pointer grab that delivers the release to this
    // box even when the pointer has left it.
    gtk_widget_add_events(FLogoBox, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_widget_set_tooltip_text(FLogoBox, (HostOfUrl(WebsiteUrl) + " im Browser öffnen").c_str());
    SetHandCursor(FLogoBox);
    g_signal_connect(FLogoBox, "button-release-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* ev, gpointer self) -> gboolean {
                         GtkAllocation a;
                         gtk_widget_get_allocation(w, &a);
                         // Because of that grab a release can carry coordinates outside the box.
                         // In a box 44 pixels wide, x from 0 up to but not including 44 counts, so
                         // dragging off the logo before letting go cancels the click.
                         if (ev->button == 1 && ev->x >= 0 && ev->y >= 0 && ev->x < a.width &&
                             ev->y < a.height)
                             static_cast<TMainForm*>(self)->OpenWebsite();
                         return TRUE;
                     }),
                     this);
    g_signal_connect(FLogoBox, "enter-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer self) -> gboolean {
                         static_cast<TMainForm*>(self)->LogoMouseEnter();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(FLogoBox, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer self) -> gboolean {
                         static_cast<TMainForm*>(self)->LogoMouseLeave();
                         return FALSE;
                     }),
                     this);

    // 2-4 Title, accent line, now-playing panel.
    FTitleLabel = MakeLabel(FFixed, 72, 12, 392, 44, 20, ColText, true);
    SetLabelAlignment(FTitleLabel, false, true);
    SetLabelCaption(FTitleLabel, "Klangwerft");
    FAccentLine = CreateShape(ColAccent, false, 0);
    PlaceWidget(FFixed, FAccentLine, Scale96(16), Scale96(66), Scale96(448), Scale96(2));
    FNowPlayingPanel = CreateShape(ColPanel, true, ColButtonDown);
    // The panel covers x 12 to 468 and y 80 to 252, and the name, ticker, info line, status line
    // and spectrum all lie inside it. It is placed before them; keep that order when adding
    // controls here.
    PlaceWidget(FFixed, FNowPlayingPanel, Scale96(12), Scale96(80), Scale96(456), Scale96(172));
    PassTooltipsThrough(FNowPlayingPanel);  // the status line's explanation

    // 5-9 Station name, ticker, info and status lines, spectrum.
    // The playing station's logo beside its name and the ticker.
    FPanelLogoBox = MakePaintBox(FFixed, 28, 90, 60, 60, this, &TMainForm::PaintPanelLogo);
    FStationLabel = MakeLabel(FFixed, 100, 88, 352, 30, 13, ColAccent, true);
    FitCaption(FStationLabel, "Kein Sender gewählt");
    FTickerBox = MakePaintBox(FFixed, 100, 120, 352, 32, this, &TMainForm::PaintTicker);
    PaintDirectly(FTickerBox);  // one copy of the prepared strip
    SetTickerText("Sender unten auswählen");
    FStreamInfoLabel = MakeLabel(FFixed, 28, 156, 240, 20, 9, ColMuted, false);
    FStatusLabel = MakeLabel(FFixed, 268, 156, 184, 20, 9, ColMuted, false);
    SetLabelAlignment(FStatusLabel, true, false);
    FSpectrumBox = MakePaintBox(FFixed, 28, 180, 424, 60, this, &TMainForm::PaintSpectrum);
    PaintDirectly(FSpectrumBox);  // bars and background side by side, nothing painted twice

    // 10-16 Command buttons.
    FPrevButton = MakeButton(FFixed, bgPrevious, 14, 266, 48, 48, "Vorheriger Sender",
                            [this] { FCore.StepStation(-1); });
    FPlayButton = MakeButton(FFixed, bgPlay, 68, 260, 60, 60, "Start / Stopp",
                            [this] { FCore.ToggleStartStop(); });
    FPlayButton->Accent = true;
    FNextButton = MakeButton(FFixed, bgNext, 134, 266, 48, 48, "Nächster Sender",
                            [this] { FCore.StepStation(+1); });
    FPauseButton = MakeButton(FFixed, bgPause, 190, 266, 48, 48, "Pause (Timeshift) / Weiter",
                             [this] { FCore.PauseClick(); });
    FRecordButton = MakeButton(FFixed, bgRecord, 250, 266, 48, 48,
                              "Sofortaufnahme starten / beenden", [this] { ToggleRecording(); });
    FRecordButton->OnContextMenu = [this] { PopupRecordMenu(3, gtk_get_current_event_time()); };
    FFavouriteButton = MakeButton(FFixed, bgStar, 304, 266, 48, 48,
                                 "Sender zu Favoriten hinzufügen / entfernen",
                                 [this] { FavouriteClick(); });
    FScheduleButton = MakeButton(FFixed, bgCalendar, 358, 266, 48, 48,
                                "Terminkalender (Timer-Aufnahme)", [this] { ScheduleClick(); });
    FSleep = std::make_unique<TSleepControl>(FCore, FFixed, 412, 266, 48);

    // 17-19 Volume and recording line.
    FVolumeLabel = MakeLabel(FFixed, 16, 334, 80, 20, 9, ColMuted, false);
    SetLabelCaption(FVolumeLabel, "Lautstärke");
    FVolumeSlider = std::make_unique<TKlangSlider>();
    FVolumeSlider->Place(FFixed, Scale96(100), Scale96(330), Scale96(364), Scale96(26));
    // The stored volume is set before OnChange is assigned, so this first positioning cannot run
    // VolumeChange.
    FVolumeSlider->SetPosition(FCore.Connection().Volume());
    FVolumeSlider->OnChange = [this] { VolumeChange(); };
    FVolumeSlider->OnContextMenu = [this] { PopupVolumeMenu(3, gtk_get_current_event_time()); };
    FRecordingLabel = MakeLabel(FFixed, 16, 364, 448, 22, 10, ColRed, true);

    // 20-24 Timeshift controls, hidden until timeshift runs.
    FTimeshiftSlider = std::make_unique<TKlangSlider>();
    FTimeshiftSlider->Place(FFixed, Scale96(12), Scale96(392), Scale96(456), Scale96(26));
    FTimeshiftSlider->SetPosition(0);
    // Seeking hangs on OnRelease, unlike the volume slider's OnChange, so the handler is tied to
    // the end of a drag and not to each movement.
    FTimeshiftSlider->OnRelease = [this] { TimeshiftSliderRelease(); };
    FTimeshiftSlider->SetVisible(false);
    FBackButton = MakeTextButton(FFixed, 16, 424, 96, 32, "« 30 s", [this] { FCore.BackClick(); });
    FBackButton->SetHint("30 Sekunden zurückspulen");
    FBackButton->SetVisible(false);
    FForwardButton = MakeTextButton(FFixed, 118, 424, 96, 32, "30 s »", [this] { FCore.ForwardClick(); });
    FForwardButton->SetHint("30 Sekunden vorspulen");
    FForwardButton->SetVisible(false);
    FLiveButton = MakeTextButton(FFixed, 220, 424, 96, 32, "LIVE", [this] { FCore.LiveClick(); });
    FLiveButton->Accent = true;
    FLiveButton->SetHint("Zurück zur Live-Übertragung (Timeshift-Datei wird gelöscht)");
    FLiveButton->SetVisible(false);
    FTimeshiftLabel = MakeLabel(FFixed, 322, 429, 146, 22, 9, ColAccent, true);
    SetLabelAlignment(FTimeshiftLabel, true, false);
    gtk_widget_set_visible(FTimeshiftLabel, FALSE);

    // 25-27 List tabs and the station list.
    FFavouritesTab = MakeTextButton(FFixed, 16, 464, 112, 34, "★ Favoriten",
                                   [this] { ShowFavouritesClick(); });
    FFavouritesTab->OnContextMenu = [this] { PopupFavouritesMenu(3, gtk_get_current_event_time()); };
    FAllStationsTab = MakeTextButton(FFixed, 134, 464, 112, 34, "Alle Sender",
                                    [this] { ShowAllStationsClick(); });
    BuildSearchUi();
    TListBoxEvents events;
    events.DrawItem = [this](cairo_t* cr, int index, int top, bool selected) {
        DrawStationItem(cr, index, top, selected);
    };
    events.MouseUp = [this](int button, int x, int y) { StationListMouseUp(button, x, y); };
    events.KeyDown = [this](unsigned& key) { StationListKeyDown(key); };
    FStationList = CreateListBox(Scale96(ListRowHeight), std::move(events));
    // The height of 284 is only a starting value; FitListToHeight replaces it once the container
    // is given its size.
    PlaceWidget(FFixed, FStationList, Scale96(12), Scale96(ListTop), Scale96(456), Scale96(284));
    FHistory = std::make_unique<THistoryView>(*this);

    // Tray icon.
    FTrayIcon = gtk_status_icon_new();
    LoadWindowIcon();
    gtk_status_icon_set_tooltip_text(FTrayIcon, "Klangwerft Player");
    g_signal_connect(FTrayIcon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                         static_cast<TMainForm*>(self)->TrayIconClick();
                     }),
                     this);
    gtk_status_icon_set_visible(FTrayIcon, TRUE);

    // Timers.
    FSpectrumTimer = std::make_unique<TTimer>(60, [this] { SpectrumTimerTick(); }, true);
    FMainTimer = std::make_unique<TTimer>(1000, [this] { MainTimerTick(); }, true);
    // Created switched off, unlike the two timers above. The constructor enables it as its last
    // step, so the start-up tick cannot come before the stations are loaded and the desktop
    // services started.
    FStartupTimer = std::make_unique<TTimer>(500, [this] { StartupTimerTick(); }, false);
    FSight = std::make_unique<TWindowSight>(FWindow, [this](bool seen) { WindowSeenChanged(seen); });
    // WindowSeenChanged reports changes only, so the spectrum timer's hold is first set here from
    // the current visibility.
    FSpectrumTimer->SetHeld(!FSight->Seen());
}

void TMainForm::AskMinimumSize() {
    // The window asks for its smallest client area only, so the user can
    // shrink it down to three list rows on every tab; the width stays fixed.
    const int minimum = MinimumClientHeight(FListBelowSearch);
    // A fixed container would otherwise ask for room for all its children, including a list that
    // has grown with the window, and the window could not be shrunk again. The explicit request
    // replaces that sum.
    gtk_widget_set_size_request(FFixed, Scale96(DesignWidth), minimum);
    GdkGeometry hints{};
    // Equal minimum and maximum widths pin the width, while G_MAXSHORT (32767) leaves the height
    // practically unlimited.
    hints.min_width = hints.max_width = Scale96(DesignWidth);
    hints.min_height = minimum;
    hints.max_height = G_MAXSHORT;
    gtk_window_set_geometry_hints(GTK_WINDOW(FWindow), nullptr, &hints,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void TMainForm::PlaceListBelowSearch(bool search) {
    // Does nothing when the position is unchanged or the list has not been created yet; in the
    // latter case the flag also keeps its old value.
    if (FListBelowSearch == search || !FStationList) return;
    // The flag must change before the calls below, since AskMinimumSize and FitListToHeight both
    // read it to work out the list's top.
    FListBelowSearch = search;
    gtk_fixed_move(GTK_FIXED(FFixed), FStationList, Scale96(12), ListTopFor(search));
    AskMinimumSize();
    GtkAllocation area;
    gtk_widget_get_allocation(FFixed, &area);
    // GTK 2 reports a height of 1 for a widget that has not been laid out. In that case the first
    // size-allocate does the fitting.
    if (area.height > 1) FitListToHeight(area.height);
}

// Prepares the start size before the window is shown: the scaled design height, limited to the
// work area but never below the minimum. A scaled height of 1600 on a work area 1040 high starts
// at 1040. Taking the larger of work area and minimum as the upper bound also keeps std::clamp's
// bounds in order on a very small screen.
void TMainForm::AllowVerticalResize() {
    AskMinimumSize();
    // Before the window manager has framed the window only the work area is
    // known; the frame is taken into account once the window is mapped.
    const int height = std::clamp(Scale96(DesignHeight), MinimumClientHeight(false),
                                  std::max(ScreenWorkArea(FWindow).height, MinimumClientHeight(false)));
    gtk_window_set_default_size(GTK_WINDOW(FWindow), Scale96(DesignWidth), height);
    g_signal_connect(FFixed, "size-allocate", G_CALLBACK(+[](GtkWidget*, GtkAllocation* a, gpointer self) {
                         static_cast<TMainForm*>(self)->FitListToHeight(a->height);
                     }),
                     this);
    // Each mapping of the window comes through here, also after it was hidden in the tray;
    // FitWindowToScreen itself makes sure that only the first one counts.
    g_signal_connect(FWindow, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<TMainForm*>(self)->FitWindowToScreen();
                         return FALSE;
                     }),
                     this);
}

// Gives the list whatever lies between its top and the bottom margin. A client height below the
// minimum is treated as the minimum, so the result never falls under three rows. The history view
// gets the same height.
void TMainForm::FitListToHeight(int clientHeight) {
    if (!FStationList) return;
    const int height =
        std::max(clientHeight, MinimumClientHeight(FListBelowSearch)) - ListTopFor(FListBelowSearch) - Scale96(ListBottomMargin);
    // A new size request queues another layout pass, which comes back here through size-allocate.
    // Setting it only when the height differs lets that cycle end.
    if (WidgetHeight(FStationList) != height) gtk_widget_set_size_request(FStationList, Scale96(456), height);
    if (FHistory) FHistory->FitHeight(height);
}

void TMainForm::FitWindowToScreen() {
    if (FFittedToScreen) return;  // once, when first shown: later sizes are the user's
    FFittedToScreen = true;
    GdkWindow* own = gtk_widget_get_window(FWindow);
    const GdkRectangle area = ScreenWorkArea(FWindow);
    GdkRectangle frame;
    gdk_window_get_frame_extents(own, &frame);
    int width = 0, height = 0;
    gdk_drawable_get_size(own, &width, &height);
    // The title bar and borders are the difference between the framed and the client height. With
    // a client of 1040, a frame of 1070 and a work area of 1053, the decorations take 30, the
    // client shrinks to 1023 and the outer height becomes 1053.
    const int decorations = frame.height - height;
    // Too tall: the window gets the work area's height, frame included.
    if (frame.height > area.height) height = std::max(area.height - decorations, MinimumClientHeight(FListBelowSearch));
    const int outerHeight = height + decorations;
    // The inner std::max keeps the upper bound from dropping below the lower one when the window
    // is larger than the work area; the window then sits at the area's left or top edge. The
    // vertical bound uses outerHeight because frame still holds the size from before the resize.
    const int x = std::clamp(frame.x, area.x, std::max(area.x, area.x + area.width - frame.width));
    const int y = std::clamp(frame.y, area.y, std::max(area.y, area.y + area.height - outerHeight));
    if (outerHeight != frame.height) gtk_window_resize(GTK_WINDOW(FWindow), width, height);
    // With GTK's default gravity gtk_window_move places the frame's corner, so the frame
    // coordinates are passed without correcting for decorations.
    if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(FWindow), x, y);
}

void TMainForm::ShowStatus(const std::string& text, TColor colour, const std::string& why) {
    SetLabelColour(FStatusLabel, colour);
    if (FStatusLabel) {
        gchar* shown = gtk_widget_get_tooltip_text(FStatusLabel);
        // The tooltip is touched only when the explanation changes, as this runs often with the
        // same text. A missing tooltip compares equal to an empty `why`, and an empty `why`
        // removes the tooltip. The getter returns a copy, hence the g_free.
        if (why != (shown ? shown : "")) gtk_widget_set_tooltip_text(FStatusLabel, why.empty() ? nullptr : why.c_str());
        g_free(shown);
    }
    // The status texts end in "…" themselves; a shortened one ends the same way.
    FitCaption(FStatusLabel, text, "\u2026");
    FCore.AnnounceState();
}

namespace {

// What a label's caption was last fitted from: the status and record lines
// are set every second, mostly to the same text, which need not be measured
// again while the label still shows it.
struct TFitted {
    // Text, Mark, Limit and Font are the inputs of a fit and Caption is its result. Keeping the
    // result reveals when the label was given another caption directly, which forces a new fit.
    std::string Text, Mark, Caption;
    int Limit = 0;
    // Compared by address only and not owned. A label that gets a different font description is
    // measured again.
    const PangoFontDescription* Font = nullptr;
};
constexpr const char* FittedKey = "kw-fitted";

}  // namespace

// Shows the text whole if it fits the label's width, otherwise the longest beginning that fits
// together with `mark`. Cutting happens between UTF-8 characters, never inside one. Empty text, or
// a label without a font, is set without measuring.
void TMainForm::FitCaption(GtkWidget* label, const std::string& text, const std::string& mark) {
    if (!label) return;
    const PangoFontDescription* font = LabelFont(label);
    const int limit = WidgetWidth(label);
    auto* fitted = static_cast<TFitted*>(g_object_get_data(G_OBJECT(label), FittedKey));
    if (fitted && fitted->Text == text && fitted->Mark == mark && fitted->Limit == limit && fitted->Font == font &&
        LabelCaption(label) == fitted->Caption)
        return;
    if (!fitted) {
        fitted = new TFitted;  // owned by the label
        // The label deletes the record when it is finalized or the key is given other data, so
        // nothing else may free it.
        g_object_set_data_full(G_OBJECT(label), FittedKey, fitted,
                               +[](gpointer data) { delete static_cast<TFitted*>(data); });
    }
    std::string s = text;
    if (font && !s.empty()) {
        cairo_t* cr = cairo_create(FMeasureBitmap);
        auto width = [&](const std::string& t) {
            int w = 0, h = 0;
            TextExtent(cr, font, t, w, h);
            return w;
        };
        if (width(s) > limit) {
            std::vector<size_t> starts = CharacterStarts(s);
            // n counts the characters kept and falls by one until the beginning plus mark fits. If
            // "Radio N…" is the first candidate narrow enough for "Radio Nord", n goes from 10 to
            // 7. At least one character stays, even when that is still wider than the label.
            size_t n = starts.size() - 1;
            while (n > 1 && width(s.substr(0, starts[n]) + mark) > limit) --n;
            s = s.substr(0, starts[n]) + mark;
        }
        cairo_destroy(cr);
    }
    SetLabelCaption(label, s);
    *fitted = {text, mark, s, limit, font};
}

// Derives the state of the command and timeshift buttons from the core instead of tracking it
// here, so it can be called after any change and repeated calls do no harm. The controls must
// already exist, as they are used without null checks.
void TMainForm::UpdateButtons() {
    FPauseButton->SetGlyph(FCore.TimeshiftPlayer().PlayMode() == pmTsPaused ? bgPlay : bgPause);
    FPauseButton->SetActive(FCore.TimeshiftPlayer().PlayMode() != pmLive);
    const bool timeshift = FCore.TimeshiftPlayer().PlayMode() != pmLive;
    // In live mode with look-back the slider, the back button and the time label are shown, while
    // forward and LIVE stay hidden. Once timeshift runs, all five are visible.
    const bool reachBack = timeshift || FCore.TimeshiftPlayer().Lookback();  // the look-back is reached from live too
    FTimeshiftSlider->SetVisible(reachBack);
    FBackButton->SetVisible(reachBack);
    FForwardButton->SetVisible(timeshift);
    FLiveButton->SetVisible(timeshift);
    // Back to live deletes the pause's buffer file, but keeps the look-back going.
    FLiveButton->SetHint(FCore.TimeshiftPlayer().Lookback() && FCore.TimeshiftPlayer().LookbackMinutes() > 0
                            ? "Zurück zur Live-Übertragung (Rückblick bleibt erhalten)"
                            : "Zurück zur Live-Übertragung (Timeshift-Datei wird gelöscht)");
    gtk_widget_set_visible(FTimeshiftLabel, reachBack);
    UpdateSearchControls();
    FPlayButton->SetGlyph(FCore.Connection().PlayWanted() ? bgStop : bgPlay);
    // The address is tested first, so having no station selected never counts as a favourite.
    const bool favourite = !FCore.Connection().CurrentStation().Url.empty() && FCore.Lists().IsFavourite(FCore.Connection().CurrentStation().Url);
    FFavouriteButton->SetGlyph(favourite ? bgStarFilled : bgStar);
    FFavouriteButton->SetActive(favourite);
    FRecordButton->SetActive(FRecording.Recording());
    // Rows are drawn on demand by DrawStationItem, so a changed state shows in the list only after
    // it is invalidated.
    ListBoxInvalidate(FStationList);
    FCore.AnnounceState();
}

// The sizes desktops show; the icon file's larger images would only cost
// memory here and in the X server.
void TMainForm::LoadWindowIcon() {
    const std::vector<TPixbufPtr> icons = LoadIconSizes(FCore.Folders().Program + "player.ico", {16, 24, 32, 48});
    // If no image could be loaded, the window, notification and tray icons are all left as they
    // are.
    if (icons.empty()) return;
    FTitleNotifier.SetIcon(FAppFolder + "player.ico");  // the notifications show the program's icon
    GList* list = nullptr;
    for (const TPixbufPtr& icon : icons) list = g_list_append(list, icon.get());
    // The default list serves windows that have no icons of their own, such as dialogs. GTK takes
    // its own references to the images, so g_list_free releases just the list cells, and the
    // pixbufs go with `icons`.
    gtk_window_set_default_icon_list(list);
    if (FWindow) gtk_window_set_icon_list(GTK_WINDOW(FWindow), list);
    g_list_free(list);
    if (FTrayIcon) gtk_status_icon_set_from_pixbuf(FTrayIcon, icons.back().get());
}

void TMainForm::OpenWebsite() { OpenInBrowser(WebsiteUrl); }

void TMainForm::PaintLogo(cairo_t* cr) {
    GtkAllocation a;
    gtk_widget_get_allocation(FLogoBox, &a);
    const int w = a.width, h = a.height;
    FillRect(cr, 0, 0, w, h, ColWindow);
    // Leaves 3 pixels around the globe. A box of 44 by 44 gives r = 19 with its centre at 22, 22.
    const int r = std::min(w, h) / 2 - 3, cx = w / 2, cy = h / 2;
    SetSourceColour(cr, FLogoHover ? ColAccentLight : ColAccent);
    cairo_set_line_width(cr, 2);
    auto ellipse = [cr](double left, double top, double right, double bottom) {
        cairo_save(cr);
        cairo_translate(cr, (left + right) / 2, (top + bottom) / 2);
        // Each radius is reduced by 1, half the line width, so the stroke's outer edge stays
        // within the given rectangle: r = 19 draws a radius of 18.
        cairo_scale(cr, (right - left) / 2 - 1, (bottom - top) / 2 - 1);
        cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
        // The scale is undone before stroking. The path keeps its elliptical shape, but the pen
        // stays an even 2 pixels wide.
        cairo_restore(cr);
        cairo_stroke(cr);
    };
    auto line = [cr](int x1, int y1, int x2, int y2) {
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
        cairo_stroke(cr);
    };
    ellipse(cx - r, cy - r, cx + r, cy + r);
    ellipse(cx - r / 2, cy - r, cx + r / 2, cy + r);
    line(cx - r, cy, cx + r, cy);
    line(cx, cy - r, cx, cy + r);
    // 0.866 is about the square root of 3 divided by 2, the half chord of a circle at half its
    // radius above the centre. For r = 19 that is 16.45, rounded to 16, so the two parallels drawn
    // at 9 pixels above and below the middle end near the outline.
    const int k = int(std::nearbyint(r * 0.866));
    line(cx - k, cy - r / 2, cx + k, cy - r / 2);
    line(cx - k, cy + r / 2, cx + k, cy + r / 2);
}

// Only records the state and asks for a redraw; PaintLogo picks the colour at the next expose.
void TMainForm::LogoMouseEnter() {
    FLogoHover = true;
    gtk_widget_queue_draw(FLogoBox);
}

void TMainForm::LogoMouseLeave() {
    FLogoHover = false;
    gtk_widget_queue_draw(FLogoBox);
}
