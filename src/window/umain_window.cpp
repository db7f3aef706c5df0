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
#include "udialogs.h"
#include "umain.h"
#include "usight.h"
#include "uworkarea.h"
#include "ucore_text.h"

const char* const WebsiteUrl = "https://klangwerft.example.org/";

namespace {

GtkWidget* MakeLabel(GtkWidget* parent, int left, int top, int width, int height, int fontSize,
                     TColor colour, bool bold) {
    GtkWidget* label = CreateLabel(fontSize, colour, bold);
    PlaceWidget(parent, label, Scale96(left), Scale96(top), Scale96(width), Scale96(height));
    return label;
}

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
    gtk_widget_set_double_buffered(box, FALSE);
    gtk_widget_set_app_paintable(box, TRUE);
    auto noBackground = +[](GtkWidget* w) {
        if (GdkWindow* own = gtk_widget_get_window(w)) gdk_window_set_back_pixmap(own, nullptr, FALSE);
    };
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
    auto* target = new TPaintTarget{form, paint};
    g_signal_connect_data(
        box, "expose-event",
        G_CALLBACK(+[](GtkWidget* w, GdkEventExpose* ev, gpointer data) -> gboolean {
            auto* t = static_cast<TPaintTarget*>(data);
            cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(w));
            gdk_cairo_region(cr, ev->region);
            cairo_clip(cr);
            (t->Form->*(t->Paint))(cr);
            cairo_destroy(cr);
            return TRUE;
        }),
        target, +[](gpointer data, GClosure*) { delete static_cast<TPaintTarget*>(data); },
        GConnectFlags(0));
    gtk_widget_show(box);
    return box;
}

void SetHandCursor(GtkWidget* w) {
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

int MinimumClientHeight(bool search) {
    return ListTopFor(search) + ListMinimumRows * Scale96(ListRowHeight) + Scale96(ListBottomMargin);
}

// Byte offsets where each UTF-8 character starts, plus the text's length.
std::vector<size_t> CharacterStarts(const std::string& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 || starts.empty()) starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}

}  // namespace

void TMainForm::BuildUi() {
    // Window properties.
    Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    MarkAsDialogParent(Window);
    gtk_window_set_title(GTK_WINDOW(Window), "Klangwerft Player");
    gtk_window_set_position(GTK_WINDOW(Window), GTK_WIN_POS_CENTER);
    GdkColor background = {0, 0x0909, 0x0909, 0x0B0B};
    gtk_widget_modify_bg(Window, GTK_STATE_NORMAL, &background);
    gtk_widget_set_double_buffered(Window, TRUE);
    Fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(Window), Fixed);
    gtk_widget_show(Fixed);
    AllowVerticalResize();
    g_signal_connect(Window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* form = static_cast<TMainForm*>(self);
                         if (!form->FormCloseQuery()) return TRUE;
                         form->FormClose();
                         return FALSE;  // the default handler destroys the window
                     }),
                     this);
    g_signal_connect(Window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<TMainForm*>(self)->Window = nullptr;
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);

    // 1 Logo.
    LogoBox = MakePaintBox(Fixed, 16, 12, 44, 44, this, &TMainForm::PaintLogo);
    gtk_widget_add_events(LogoBox, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_widget_set_tooltip_text(LogoBox, (HostOfUrl(WebsiteUrl) + " im Browser öffnen").c_str());
    SetHandCursor(LogoBox);
    g_signal_connect(LogoBox, "button-release-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* ev, gpointer self) -> gboolean {
                         GtkAllocation a;
                         gtk_widget_get_allocation(w, &a);
                         if (ev->button == 1 && ev->x >= 0 && ev->y >= 0 && ev->x < a.width &&
                             ev->y < a.height)
                             static_cast<TMainForm*>(self)->OpenWebsite();
                         return TRUE;
                     }),
                     this);
    g_signal_connect(LogoBox, "enter-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer self) -> gboolean {
                         static_cast<TMainForm*>(self)->LogoMouseEnter();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(LogoBox, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer self) -> gboolean {
                         static_cast<TMainForm*>(self)->LogoMouseLeave();
                         return FALSE;
                     }),
                     this);

    // 2-4 Title, accent line, now-playing panel.
    TitleLabel = MakeLabel(Fixed, 72, 12, 392, 44, 20, ColText, true);
    SetLabelAlignment(TitleLabel, false, true);
    SetLabelCaption(TitleLabel, "Klangwerft");
    AccentLine = CreateShape(ColAccent, false, 0);
    PlaceWidget(Fixed, AccentLine, Scale96(16), Scale96(66), Scale96(448), Scale96(2));
    NowPlayingPanel = CreateShape(ColPanel, true, ColButtonDown);
    PlaceWidget(Fixed, NowPlayingPanel, Scale96(12), Scale96(80), Scale96(456), Scale96(172));
    PassTooltipsThrough(NowPlayingPanel);  // the status line's explanation

    // 5-9 Station name, ticker, info and status lines, spectrum.
    // The playing station's logo beside its name and the ticker.
    PanelLogoBox = MakePaintBox(Fixed, 28, 90, 60, 60, this, &TMainForm::PaintPanelLogo);
    StationLabel = MakeLabel(Fixed, 100, 88, 352, 30, 13, ColAccent, true);
    FitCaption(StationLabel, "Kein Sender gewählt");
    TickerBox = MakePaintBox(Fixed, 100, 120, 352, 32, this, &TMainForm::PaintTicker);
    PaintDirectly(TickerBox);  // one copy of the prepared strip
    SetTickerText("Sender unten auswählen");
    StreamInfoLabel = MakeLabel(Fixed, 28, 156, 240, 20, 9, ColMuted, false);
    StatusLabel = MakeLabel(Fixed, 268, 156, 184, 20, 9, ColMuted, false);
    SetLabelAlignment(StatusLabel, true, false);
    SpectrumBox = MakePaintBox(Fixed, 28, 180, 424, 60, this, &TMainForm::PaintSpectrum);
    PaintDirectly(SpectrumBox);  // bars and background side by side, nothing painted twice

    // 10-16 Command buttons.
    PrevButton = MakeButton(Fixed, bgPrevious, 14, 266, 48, 48, "Vorheriger Sender",
                            [this] { Core.StepStation(-1); });
    PlayButton = MakeButton(Fixed, bgPlay, 68, 260, 60, 60, "Start / Stopp",
                            [this] { Core.ToggleStartStop(); });
    PlayButton->Accent = true;
    NextButton = MakeButton(Fixed, bgNext, 134, 266, 48, 48, "Nächster Sender",
                            [this] { Core.StepStation(+1); });
    PauseButton = MakeButton(Fixed, bgPause, 190, 266, 48, 48, "Pause (Timeshift) / Weiter",
                             [this] { Core.PauseClick(); });
    RecordButton = MakeButton(Fixed, bgRecord, 250, 266, 48, 48,
                              "Sofortaufnahme starten / beenden", [this] { ToggleRecording(); });
    RecordButton->OnContextMenu = [this] { PopupRecordMenu(3, gtk_get_current_event_time()); };
    FavouriteButton = MakeButton(Fixed, bgStar, 304, 266, 48, 48,
                                 "Sender zu Favoriten hinzufügen / entfernen",
                                 [this] { FavouriteClick(); });
    ScheduleButton = MakeButton(Fixed, bgCalendar, 358, 266, 48, 48,
                                "Terminkalender (Timer-Aufnahme)", [this] { ScheduleClick(); });
    Sleep = std::make_unique<TSleepControl>(Core, Fixed, 412, 266, 48);

    // 17-19 Volume and recording line.
    VolumeLabel = MakeLabel(Fixed, 16, 334, 80, 20, 9, ColMuted, false);
    SetLabelCaption(VolumeLabel, "Lautstärke");
    VolumeSlider = std::make_unique<TKlangSlider>();
    VolumeSlider->Place(Fixed, Scale96(100), Scale96(330), Scale96(364), Scale96(26));
    VolumeSlider->SetPosition(Core.Connection().Volume());
    VolumeSlider->OnChange = [this] { VolumeChange(); };
    RecordingLabel = MakeLabel(Fixed, 16, 364, 448, 22, 10, ColRed, true);

    // 20-24 Timeshift controls, hidden until timeshift runs.
    TimeshiftSlider = std::make_unique<TKlangSlider>();
    TimeshiftSlider->Place(Fixed, Scale96(12), Scale96(392), Scale96(456), Scale96(26));
    TimeshiftSlider->SetPosition(0);
    TimeshiftSlider->OnRelease = [this] { TimeshiftSliderRelease(); };
    TimeshiftSlider->SetVisible(false);
    BackButton = MakeTextButton(Fixed, 16, 424, 96, 32, "« 30 s", [this] { Core.BackClick(); });
    BackButton->SetHint("30 Sekunden zurückspulen");
    BackButton->SetVisible(false);
    ForwardButton = MakeTextButton(Fixed, 118, 424, 96, 32, "30 s »", [this] { Core.ForwardClick(); });
    ForwardButton->SetHint("30 Sekunden vorspulen");
    ForwardButton->SetVisible(false);
    LiveButton = MakeTextButton(Fixed, 220, 424, 96, 32, "LIVE", [this] { Core.LiveClick(); });
    LiveButton->Accent = true;
    LiveButton->SetHint("Zurück zur Live-Übertragung (Timeshift-Datei wird gelöscht)");
    LiveButton->SetVisible(false);
    TimeshiftLabel = MakeLabel(Fixed, 322, 429, 146, 22, 9, ColAccent, true);
    SetLabelAlignment(TimeshiftLabel, true, false);
    gtk_widget_set_visible(TimeshiftLabel, FALSE);

    // 25-27 List tabs and the station list.
    FavouritesTab = MakeTextButton(Fixed, 16, 464, 150, 34, "★ Favoriten",
                                   [this] { ShowFavouritesClick(); });
    FavouritesTab->OnContextMenu = [this] { PopupFavouritesMenu(3, gtk_get_current_event_time()); };
    AllStationsTab = MakeTextButton(Fixed, 174, 464, 150, 34, "Alle Sender",
                                    [this] { ShowAllStationsClick(); });
    BuildSearchUi();
    TListBoxEvents events;
    events.DrawItem = [this](cairo_t* cr, int index, int top, bool selected) {
        DrawStationItem(cr, index, top, selected);
    };
    events.MouseUp = [this](int button, int x, int y) { StationListMouseUp(button, x, y); };
    events.KeyDown = [this](unsigned& key) { StationListKeyDown(key); };
    StationList = CreateListBox(Scale96(ListRowHeight), std::move(events));
    PlaceWidget(Fixed, StationList, Scale96(12), Scale96(ListTop), Scale96(456), Scale96(284));

    // Tray icon.
    TrayIcon = gtk_status_icon_new();
    LoadWindowIcon();
    gtk_status_icon_set_tooltip_text(TrayIcon, "Klangwerft Player");
    g_signal_connect(TrayIcon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                         static_cast<TMainForm*>(self)->TrayIconClick();
                     }),
                     this);
    gtk_status_icon_set_visible(TrayIcon, TRUE);

    // Timers.
    SpectrumTimer = std::make_unique<TTimer>(60, [this] { SpectrumTimerTick(); }, true);
    MainTimer = std::make_unique<TTimer>(1000, [this] { MainTimerTick(); }, true);
    StartupTimer = std::make_unique<TTimer>(500, [this] { StartupTimerTick(); }, false);
    Sight = std::make_unique<TWindowSight>(Window, [this](bool seen) { WindowSeenChanged(seen); });
    SpectrumTimer->SetHeld(!Sight->Seen());
}

void TMainForm::AskMinimumSize() {
    // The window asks for its smallest client area only, so the user can
    // shrink it down to three list rows on every tab; the width stays fixed.
    const int minimum = MinimumClientHeight(ListBelowSearch);
    gtk_widget_set_size_request(Fixed, Scale96(DesignWidth), minimum);
    GdkGeometry hints{};
    hints.min_width = hints.max_width = Scale96(DesignWidth);
    hints.min_height = minimum;
    hints.max_height = G_MAXSHORT;
    gtk_window_set_geometry_hints(GTK_WINDOW(Window), nullptr, &hints,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void TMainForm::PlaceListBelowSearch(bool search) {
    if (ListBelowSearch == search || !StationList) return;
    ListBelowSearch = search;
    gtk_fixed_move(GTK_FIXED(Fixed), StationList, Scale96(12), ListTopFor(search));
    AskMinimumSize();
    GtkAllocation area;
    gtk_widget_get_allocation(Fixed, &area);
    if (area.height > 1) FitListToHeight(area.height);
}

void TMainForm::AllowVerticalResize() {
    AskMinimumSize();
    // Before the window manager has framed the window only the work area is
    // known; the frame is taken into account once the window is mapped.
    const int height = std::clamp(Scale96(DesignHeight), MinimumClientHeight(false),
                                  std::max(ScreenWorkArea(Window).height, MinimumClientHeight(false)));
    gtk_window_set_default_size(GTK_WINDOW(Window), Scale96(DesignWidth), height);
    g_signal_connect(Fixed, "size-allocate", G_CALLBACK(+[](GtkWidget*, GtkAllocation* a, gpointer self) {
                         static_cast<TMainForm*>(self)->FitListToHeight(a->height);
                     }),
                     this);
    g_signal_connect(Window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<TMainForm*>(self)->FitWindowToScreen();
                         return FALSE;
                     }),
                     this);
}

void TMainForm::FitListToHeight(int clientHeight) {
    if (!StationList) return;
    const int height =
        std::max(clientHeight, MinimumClientHeight(ListBelowSearch)) - ListTopFor(ListBelowSearch) - Scale96(ListBottomMargin);
    if (WidgetHeight(StationList) != height) gtk_widget_set_size_request(StationList, Scale96(456), height);
}

void TMainForm::FitWindowToScreen() {
    if (FittedToScreen) return;  // once, when first shown: later sizes are the user's
    FittedToScreen = true;
    GdkWindow* own = gtk_widget_get_window(Window);
    const GdkRectangle area = ScreenWorkArea(Window);
    GdkRectangle frame;
    gdk_window_get_frame_extents(own, &frame);
    int width = 0, height = 0;
    gdk_drawable_get_size(own, &width, &height);
    const int decorations = frame.height - height;
    // Too tall: the window gets the work area's height, frame included.
    if (frame.height > area.height) height = std::max(area.height - decorations, MinimumClientHeight(ListBelowSearch));
    const int outerHeight = height + decorations;
    const int x = std::clamp(frame.x, area.x, std::max(area.x, area.x + area.width - frame.width));
    const int y = std::clamp(frame.y, area.y, std::max(area.y, area.y + area.height - outerHeight));
    if (outerHeight != frame.height) gtk_window_resize(GTK_WINDOW(Window), width, height);
    if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(Window), x, y);
}

void TMainForm::ShowStatus(const std::string& text, TColor colour, const std::string& why) {
    SetLabelColour(StatusLabel, colour);
    if (StatusLabel) {
        gchar* shown = gtk_widget_get_tooltip_text(StatusLabel);
        if (why != (shown ? shown : "")) gtk_widget_set_tooltip_text(StatusLabel, why.empty() ? nullptr : why.c_str());
        g_free(shown);
    }
    // The status texts end in "…" themselves; a shortened one ends the same way.
    FitCaption(StatusLabel, text, "\u2026");
    Core.AnnounceState();
}

namespace {

// What a label's caption was last fitted from: the status and record lines
// are set every second, mostly to the same text, which need not be measured
// again while the label still shows it.
struct TFitted {
    std::string Text, Mark, Caption;
    int Limit = 0;
    const PangoFontDescription* Font = nullptr;
};
constexpr const char* FittedKey = "kw-fitted";

}  // namespace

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
        g_object_set_data_full(G_OBJECT(label), FittedKey, fitted,
                               +[](gpointer data) { delete static_cast<TFitted*>(data); });
    }
    std::string s = text;
    if (font && !s.empty()) {
        cairo_t* cr = cairo_create(MeasureBitmap);
        auto width = [&](const std::string& t) {
            int w = 0, h = 0;
            TextExtent(cr, font, t, w, h);
            return w;
        };
        if (width(s) > limit) {
            std::vector<size_t> starts = CharacterStarts(s);
            size_t n = starts.size() - 1;
            while (n > 1 && width(s.substr(0, starts[n]) + mark) > limit) --n;
            s = s.substr(0, starts[n]) + mark;
        }
        cairo_destroy(cr);
    }
    SetLabelCaption(label, s);
    *fitted = {text, mark, s, limit, font};
}

void TMainForm::UpdateButtons() {
    PauseButton->SetGlyph(Core.TimeshiftPlayer().PlayMode() == pmTsPaused ? bgPlay : bgPause);
    PauseButton->SetActive(Core.TimeshiftPlayer().PlayMode() != pmLive);
    const bool timeshift = Core.TimeshiftPlayer().PlayMode() != pmLive;
    const bool reachBack = timeshift || Core.TimeshiftPlayer().Lookback();  // the look-back is reached from live too
    TimeshiftSlider->SetVisible(reachBack);
    BackButton->SetVisible(reachBack);
    ForwardButton->SetVisible(timeshift);
    LiveButton->SetVisible(timeshift);
    // Back to live deletes the pause's buffer file, but keeps the look-back going.
    LiveButton->SetHint(Core.TimeshiftPlayer().Lookback() && Core.TimeshiftPlayer().LookbackMinutes() > 0
                            ? "Zurück zur Live-Übertragung (Rückblick bleibt erhalten)"
                            : "Zurück zur Live-Übertragung (Timeshift-Datei wird gelöscht)");
    gtk_widget_set_visible(TimeshiftLabel, reachBack);
    UpdateSearchControls();
    PlayButton->SetGlyph(Core.Connection().PlayWanted() ? bgStop : bgPlay);
    const bool favourite = !Core.Connection().CurrentStation().Url.empty() && ContainsUrl(Core.Favourites, Core.Connection().CurrentStation().Url);
    FavouriteButton->SetGlyph(favourite ? bgStarFilled : bgStar);
    FavouriteButton->SetActive(favourite);
    RecordButton->SetActive(Recording.Recording());
    ListBoxInvalidate(StationList);
    Core.AnnounceState();
}

// The sizes desktops show; the icon file's larger images would only cost
// memory here and in the X server.
void TMainForm::LoadWindowIcon() {
    const std::vector<TPixbufPtr> icons = LoadIconSizes(Core.Folders().Program + "player.ico", {16, 24, 32, 48});
    if (icons.empty()) return;
    TitleNotifier.SetIcon(AppFolder + "player.ico");  // the notifications show the program's icon
    GList* list = nullptr;
    for (const TPixbufPtr& icon : icons) list = g_list_append(list, icon.get());
    gtk_window_set_default_icon_list(list);
    if (Window) gtk_window_set_icon_list(GTK_WINDOW(Window), list);
    g_list_free(list);
    if (TrayIcon) gtk_status_icon_set_from_pixbuf(TrayIcon, icons.back().get());
}

void TMainForm::OpenWebsite() {
    GError* error = nullptr;
    if (gtk_show_uri(nullptr, WebsiteUrl, GDK_CURRENT_TIME, &error)) return;
    g_clear_error(&error);
    // Without a GIO handler ask the desktop's opener; no shell involved.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(WebsiteUrl), nullptr};
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error))
        g_clear_error(&error);
}

void TMainForm::PaintLogo(cairo_t* cr) {
    GtkAllocation a;
    gtk_widget_get_allocation(LogoBox, &a);
    const int w = a.width, h = a.height;
    FillRect(cr, 0, 0, w, h, ColWindow);
    const int r = std::min(w, h) / 2 - 3, cx = w / 2, cy = h / 2;
    SetSourceColour(cr, LogoHover ? ColAccentLight : ColAccent);
    cairo_set_line_width(cr, 2);
    auto ellipse = [cr](double left, double top, double right, double bottom) {
        cairo_save(cr);
        cairo_translate(cr, (left + right) / 2, (top + bottom) / 2);
        cairo_scale(cr, (right - left) / 2 - 1, (bottom - top) / 2 - 1);
        cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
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
    const int k = int(std::nearbyint(r * 0.866));
    line(cx - k, cy - r / 2, cx + k, cy - r / 2);
    line(cx - k, cy + r / 2, cx + k, cy + r / 2);
}

void TMainForm::LogoMouseEnter() {
    LogoHover = true;
    gtk_widget_queue_draw(LogoBox);
}

void TMainForm::LogoMouseLeave() {
    LogoHover = false;
    gtk_widget_queue_draw(LogoBox);
}
