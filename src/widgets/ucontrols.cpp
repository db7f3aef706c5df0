// Palette helpers, Scale96, text layouts, TTimer and the two custom controls.
#include "ucontrols.h"

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cmath>

#include "ucore_text.h"

// ---- Screen scale ------------------------------------------------------------

int ScreenPPI() {
    // Falls back to 96, the scale of 1, without a display or a known resolution.
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return 96;
    // The resolution stays -1 until a GtkSettings object exists.
    gtk_settings_get_for_screen(screen);
    double ppi = gdk_screen_get_resolution(screen);
    if (ppi <= 0) return 96;
    return int(std::lround(ppi));
}

// Adding 48, half of 96, rounds to the nearest pixel for values that are not negative: at 120 dpi
// 3 becomes (360 + 48) / 96 = 4, and at 96 dpi values stay as they are.
int Scale96(int v) { return (ScreenPPI() * v + 48) / 96; }

// ---- Drawing helpers ---------------------------------------------------------

void SetSourceColour(cairo_t* cr, TColor colour) {
    // A colour is 0xRRGGBB; cairo wants each part from 0 to 1.
    cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                         (colour & 0xFF) / 255.0);
}

void FillRect(cairo_t* cr, int left, int top, int right, int bottom, TColor colour) {
    // The right and bottom edges are exclusive, so equal edges mean an empty rectangle. Reversed
    // ones are dropped too; cairo would fill them.
    if (right <= left || bottom <= top) return;
    SetSourceColour(cr, colour);
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_fill(cr);
}

// The caller owns the description and frees it, or keeps it for good as the calendar does.
PangoFontDescription* SansFont(int points, bool bold) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Sans");
    pango_font_description_set_size(font, points * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return font;
}

// Shared by TextExtent and DrawText, so that text is measured exactly as it is drawn. The caller
// unrefs the layout.
PangoLayout* CreateTextLayout(cairo_t* cr, const PangoFontDescription* font) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoContext* context = pango_layout_get_context(layout);
    // The same resolution as in Scale96, so text grows in step with the scaled sizes around it.
    pango_cairo_context_set_resolution(context, ScreenPPI());
    // Fixed options: the off-screen measuring surface and the window must
    // produce the same glyph advances.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // The layout has to be told that its context changed, or it may keep results worked out with
    // the old settings.
    pango_layout_context_changed(layout);
    // The layout copies the description, so the caller may free its font at any time afterwards.
    pango_layout_set_font_description(layout, font);
    return layout;
}

void TextExtent(cairo_t* cr, const PangoFontDescription* font, const std::string& text,
                int& width, int& height) {
    PangoLayout* layout = CreateTextLayout(cr, font);
    // Measured without the same characters that DrawText leaves out, or the width would not match
    // what is shown.
    const std::string shown = WithoutBidiControls(text);
    pango_layout_set_text(layout, shown.data(), int(shown.size()));
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
}

void DrawText(cairo_t* cr, const PangoFontDescription* font, const std::string& text, int x,
              int y, TColor colour) {
    PangoLayout* layout = CreateTextLayout(cr, font);
    const std::string shown = WithoutBidiControls(text);  // a name must not turn the row around
    pango_layout_set_text(layout, shown.data(), int(shown.size()));
    SetSourceColour(cr, colour);
    // The position is the top left corner of the text, not its baseline.
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Returns the text unchanged if it fits, otherwise its start followed by the mark. If not even one
// character fits beside the mark, the mark alone comes back, however narrow the width.
std::string FitTextToWidth(cairo_t* cr, const PangoFontDescription* font, const std::string& text, int width,
                           const std::string& mark) {
    auto fits = [&](const std::string& t) {
        int w = 0, h = 0;
        TextExtent(cr, font, t, w, h);
        return w <= width;
    };
    if (fits(text)) return text;
    // Character starts; the longest prefix that fits with the mark, by halving.
    std::vector<size_t> starts;
    // UTF-8 continuation bytes have the form 10xxxxxx and are passed over, so a cut never splits a
    // character: "März" has its starts at 0, 1, 3 and 4.
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    // The search keeps `low` as a length that fits and `high` as one taken not to. With 8
    // characters of which 5 fit, it tries 4 (fits), 6 (too wide) and 5 (fits), and ends with low =
    // 5. Length 0 is assumed, not measured.
    size_t low = 0, high = starts.size();  // prefix of `low` characters fits
    while (low + 1 < high) {
        const size_t middle = (low + high) / 2;
        if (fits(text.substr(0, starts[middle]) + mark)) low = middle;
        else high = middle;
    }
    // For an empty text `starts` is empty too, so the index must be checked before it is used.
    return text.substr(0, low < starts.size() ? starts[low] : text.size()) + mark;
}

namespace {

std::string Hex(TColor colour) {
    // Room for "#", six digits and the closing zero; the mask below keeps the number to six
    // digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(colour & 0xFFFFFF));
    return text;
}

}  // namespace

void UseDarkPalette(GtkWidget* widget) {
    // The styles are parsed once per process, at the first call; later calls only name their
    // widget. The patterns match a widget's whole path, so the children of a widget named kw-dark
    // take the style as well. Combo box popups are windows with a path of their own and need their
    // own pattern.
    static const bool parsed = [] {
        const std::string rc =
            "style \"kw-dark\" {\n"
            "  bg[NORMAL] = \"" + Hex(ColWindow) + "\" bg[PRELIGHT] = \"" + Hex(ColButtonHover) +
            "\" bg[ACTIVE] = \"" + Hex(ColPanel) + "\" bg[SELECTED] = \"" + Hex(ColAccent) +
            "\" bg[INSENSITIVE] = \"" + Hex(ColPanel) + "\"\n"
            "  fg[NORMAL] = \"" + Hex(ColText) + "\" fg[PRELIGHT] = \"" + Hex(ColText) + "\" fg[ACTIVE] = \"" +
            Hex(ColText) + "\" fg[SELECTED] = \"" + Hex(ColWindow) + "\" fg[INSENSITIVE] = \"" + Hex(ColMuted) +
            "\"\n"
            "  base[NORMAL] = \"" + Hex(ColPanel) + "\" base[PRELIGHT] = \"" + Hex(ColButtonHover) +
            "\" base[ACTIVE] = \"" + Hex(ColButtonDown) + "\" base[SELECTED] = \"" + Hex(ColAccent) +
            "\" base[INSENSITIVE] = \"" + Hex(ColWindow) + "\"\n"
            "  text[NORMAL] = \"" + Hex(ColText) + "\" text[PRELIGHT] = \"" + Hex(ColText) + "\" text[ACTIVE] = \"" +
            Hex(ColText) + "\" text[SELECTED] = \"" + Hex(ColWindow) + "\" text[INSENSITIVE] = \"" +
            Hex(ColMuted) + "\"\n"
            "  GtkWidget::cursor-color = \"" + Hex(ColText) + "\"\n"  // the text cursor on the dark fields
            "}\n"
            // Buttons, scroll bar sliders and combos stand out from the background;
            // troughs and pressed buttons are darker.
            "style \"kw-dark-raised\" = \"kw-dark\" { bg[NORMAL] = \"" + Hex(ColButtonDown) +
            "\" bg[ACTIVE] = \"" + Hex(ColPanel) + "\" }\n"
            "widget \"*kw-dark*\" style \"kw-dark\"\n"
            "widget \"gtk-combobox-popup-*\" style \"kw-dark\"\n"
            "widget \"*kw-dark*Button*\" style \"kw-dark-raised\"\n"
            "widget \"*kw-dark*Scrollbar\" style \"kw-dark-raised\"\n";
        gtk_rc_parse_string(rc.c_str());
        return true;
    }();
    (void)parsed;
    // This replaces any name the widget had.
    gtk_widget_set_name(widget, "kw-dark");
}

// A submenu hangs in a window of its own, not below its parent menu in the widget path, so each
// one has to be named itself, down through all levels.
void UseDarkMenu(GtkWidget* menu) {
    UseDarkPalette(menu);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* item = items; item != nullptr; item = item->next)
        if (GTK_IS_MENU_ITEM(item->data))
            if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item->data))) UseDarkMenu(submenu);
    // The list is ours to free, the items in it are not.
    g_list_free(items);
}

// ---- TTimer ------------------------------------------------------------------

TTimer::TTimer(unsigned intervalMs, std::function<void()> onTimer, bool enabled)
    : IntervalMs(intervalMs), OnTimer(std::move(onTimer)) {
    SetEnabled(enabled);
}

// Removes the source, which holds a bare pointer to this timer.
TTimer::~TTimer() { SetEnabled(false); }

// Enabled and held are kept apart: releasing a hold brings the timer back only if it is still
// enabled, and enabling a held timer starts nothing until the hold ends.
void TTimer::SetEnabled(bool enabled) {
    EnabledValue = enabled;
    Apply();
}

void TTimer::SetHeld(bool held) {
    HeldValue = held;
    Apply();
}

// The one place that matches the source to the two flags. If the state already fits, nothing
// happens, so enabling a running timer again does not restart its period.
void TTimer::Apply() {
    const bool run = EnabledValue && !HeldValue;
    if (run == Running()) return;
    if (run) {
        SourceId = g_timeout_add(IntervalMs, &TTimer::OnTimeout, this);
    } else {
        g_source_remove(SourceId);
        SourceId = 0;
    }
}

void TTimer::SetInterval(unsigned intervalMs) {
    // A stopped timer just remembers the value for its next start; a running one begins a full new
    // period now.
    IntervalMs = intervalMs;
    if (Running()) {  // restart with the new period
        g_source_remove(SourceId);
        SourceId = g_timeout_add(IntervalMs, &TTimer::OnTimeout, this);
    }
}

void TTimer::Fire() {
    if (OnTimer) OnTimer();
}

// Returning FALSE ends the source that called. If the handler calls SetInterval, source 7 may be
// replaced by source 9: the ids differ, 7 ends and 9 runs on. The timer is read again after the
// handler, so it has to outlive that call.
gboolean TTimer::OnTimeout(gpointer self) {
    auto* timer = static_cast<TTimer*>(self);
    guint running = timer->SourceId;
    timer->Fire();
    // The handler may have disabled (and removed) this source, or restarted it.
    return timer->SourceId == running ? TRUE : FALSE;
}

// ---- TKlangControl -------------------------------------------------------------

TKlangControl::TKlangControl(int width, int height) : Area(gtk_drawing_area_new()), W(width), H(height) {
    // The control holds its own reference, so Area stays valid even when the container it was
    // placed in is destroyed first.
    g_object_ref_sink(Area);
    gtk_widget_set_size_request(Area, W, H);
    // A drawing area gets none of these events by default.
    gtk_widget_add_events(Area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                    GDK_LEAVE_NOTIFY_MASK);
    // All the handlers get `this` as their data, which is how the destructor finds them.
    g_signal_connect(Area, "expose-event", G_CALLBACK(&TKlangControl::OnExpose), this);
    g_signal_connect(Area, "realize", G_CALLBACK(&TKlangControl::OnRealize), this);
    g_signal_connect(Area, "button-press-event", G_CALLBACK(&TKlangControl::OnButton), this);
    g_signal_connect(Area, "button-release-event", G_CALLBACK(&TKlangControl::OnButton), this);
    g_signal_connect(Area, "motion-notify-event", G_CALLBACK(&TKlangControl::OnMotion), this);
    g_signal_connect(Area, "enter-notify-event", G_CALLBACK(&TKlangControl::OnCrossing), this);
    g_signal_connect(Area, "leave-notify-event", G_CALLBACK(&TKlangControl::OnCrossing), this);
    gtk_widget_show(Area);
}

TKlangControl::~TKlangControl() {
    // A container may keep Area alive after the control is gone; its signals must then no longer
    // lead here.
    g_signal_handlers_disconnect_matched(Area, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_object_unref(Area);
}

// The size is set before the widget is added, so the container's first layout already uses it.
void TKlangControl::Place(GtkWidget* fixed, int left, int top, int width, int height) {
    SetBounds(width, height);
    gtk_fixed_put(GTK_FIXED(fixed), Area, left, top);
}

// W and H are kept along with the request, so the control has its new size at once and not just
// after the next layout.
void TKlangControl::SetBounds(int width, int height) {
    W = width;
    H = height;
    gtk_widget_set_size_request(Area, W, H);
}

void TKlangControl::SetVisible(bool visible) { gtk_widget_set_visible(Area, visible); }

bool TKlangControl::Visible() const { return gtk_widget_get_visible(Area); }

void TKlangControl::SetHint(const std::string& hint) {
    // Null, rather than an empty text, switches the tooltip off.
    gtk_widget_set_tooltip_text(Area, hint.empty() ? nullptr : hint.c_str());
}

// Only marks the area; painting follows from the main loop, so several changes in a row cost one
// Paint.
void TKlangControl::Invalidate() { gtk_widget_queue_draw(Area); }

gboolean TKlangControl::OnExpose(GtkWidget* w, GdkEventExpose* ev, gpointer self) {
    cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(w));
    // Drawing is limited to the part that needs it, although Paint draws the whole control.
    gdk_cairo_region(cr, ev->region);
    cairo_clip(cr);
    static_cast<TKlangControl*>(self)->Paint(cr);
    cairo_destroy(cr);
    return TRUE;
}

void TKlangControl::OnRealize(GtkWidget* w, gpointer) {
    // The window exists only from realize on, so the cursor cannot be set in the constructor. The
    // window keeps its own reference, so ours is dropped.
    GdkCursor* hand = gdk_cursor_new(GDK_HAND2);
    gdk_window_set_cursor(gtk_widget_get_window(w), hand);
    gdk_cursor_unref(hand);
}

gboolean TKlangControl::OnButton(GtkWidget*, GdkEventButton* ev, gpointer self) {
    auto* control = static_cast<TKlangControl*>(self);
    // The extra event of a double click matches neither branch; its two presses and releases have
    // already been passed on one by one.
    if (ev->type == GDK_BUTTON_PRESS)
        control->MouseDown(int(ev->button), int(ev->x), int(ev->y));
    else if (ev->type == GDK_BUTTON_RELEASE)
        control->MouseUp(int(ev->button), int(ev->x), int(ev->y));
    return TRUE;
}

gboolean TKlangControl::OnMotion(GtkWidget*, GdkEventMotion* ev, gpointer self) {
    static_cast<TKlangControl*>(self)->MouseMove(int(ev->x), int(ev->y));
    return TRUE;
}

gboolean TKlangControl::OnCrossing(GtkWidget*, GdkEventCrossing* ev, gpointer self) {
    auto* control = static_cast<TKlangControl*>(self);
    if (ev->type == GDK_ENTER_NOTIFY)
        control->MouseEnter();
    else
        control->MouseLeave();
    // Not claimed as handled, so other handlers still see the crossing.
    return FALSE;
}

// ---- TKlangButton ------------------------------------------------------------

TKlangButton::TKlangButton() : TKlangControl(Scale96(48), Scale96(48)) {}

void TKlangButton::SetGlyph(TButtonGlyph value) {
    if (value == GlyphValue) return;
    GlyphValue = value;
    Invalidate();
}

void TKlangButton::SetCaption(const std::string& value) {
    if (value == CaptionValue) return;
    CaptionValue = value;
    Invalidate();
}

void TKlangButton::SetActive(bool value) {
    if (value == ActiveValue) return;
    ActiveValue = value;
    Invalidate();
}

// Forgets a press in progress, so that a button disabled and enabled again in between does not
// click on the release.
void TKlangButton::SetEnabled(bool value) {
    if (value == EnabledValue) return;
    EnabledValue = value;
    LeftDown = false;
    Invalidate();
}

// Any mouse button gives the pressed look, but only the left one arms a click through LeftDown.
void TKlangButton::MouseDown(int button, int, int) {
    if (!EnabledValue) return;
    PressedValue = true;
    if (button == 1) LeftDown = true;
    Invalidate();
}

// The right button is dealt with before the enabled check, so the context menu opens on a disabled
// button too. A click needs a left press that began here, an enabled button and a release inside.
void TKlangButton::MouseUp(int button, int x, int y) {
    PressedValue = false;
    Invalidate();
    if (button == 3 && OnContextMenu) {
        OnContextMenu();
        return;
    }
    if (button != 1 || !LeftDown || !EnabledValue) return;
    // Cleared before the handler runs and also when the release is outside, so one press gives at
    // most one click.
    LeftDown = false;
    // A click needs the release over the control.
    bool inside = x >= 0 && y >= 0 && x < Width() && y < Height();
    if (inside && OnClick) OnClick();
}

void TKlangButton::MouseEnter() {
    HoverValue = true;
    Invalidate();
}

// LeftDown is kept: dragging out and back in before the release still clicks, though the pressed
// look is gone.
void TKlangButton::MouseLeave() {
    HoverValue = false;
    PressedValue = false;
    Invalidate();
}

// Later blocks override earlier ones: first the plain or accent colours, then the red of an active
// record button, and last the disabled colours, which win over everything.
void TKlangButton::StateColours(TColor& face, TColor& border, TColor& glyph) const {
    if (Accent) {
        face = HoverValue ? ColAccentLight : ColAccent;
        border = face;
        glyph = ColWindow;
    } else {
        // Pressed wins over hover, as the pointer is normally over the button while it is pressed.
        face = PressedValue ? ColButtonDown : HoverValue ? ColButtonHover : ColButton;
        border = ActiveValue ? ColAccent : ColButtonDown;
        glyph = ActiveValue ? ColAccentLight : ColText;
    }
    if (GlyphValue == bgRecord && ActiveValue) {
        face = ColRedDark;
        border = ColRed;
    }
    if (!EnabledValue) {
        face = ColButton;
        border = ColButtonDown;
        glyph = ColMuted;
    }
}

// `e` is the diameter of the corners, not the radius. The radius is limited to half of each side,
// so a small shape becomes a pill instead of crossing itself: 4 pixels high with e = 4 gives a
// radius of 2 and half round ends. Only the path is made; the caller fills or strokes it.
void RoundRectPath(cairo_t* cr, double left, double top, double right, double bottom, double e) {
    double r = std::min({e / 2, (right - left) / 2, (bottom - top) / 2});
    cairo_new_sub_path(cr);
    // The angles run clockwise from the top right corner, as y grows downwards; cairo joins the
    // arcs with the straight sides.
    cairo_arc(cr, right - r, top + r, r, -M_PI / 2, 0);
    cairo_arc(cr, right - r, bottom - r, r, 0, M_PI / 2);
    cairo_arc(cr, left + r, bottom - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, left + r, top + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

namespace {

// Needs at least one point. The half pixel puts the corners on pixel centres, and the stroke over
// the fill takes in the edge pixels. The line width is left at 1.
void FillPolygon(cairo_t* cr, const int (*points)[2], int count) {
    cairo_move_to(cr, points[0][0] + 0.5, points[0][1] + 0.5);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i][0] + 0.5, points[i][1] + 0.5);
    cairo_close_path(cr);
    cairo_set_line_width(cr, 1);
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
}

// Draws a unit circle under a scale. The sides must not be of zero length, since a scale of 0 puts
// the cairo context into an error state.
void FillEllipse(cairo_t* cr, int left, int top, int right, int bottom) {
    cairo_save(cr);
    cairo_translate(cr, (left + right) / 2.0, (top + bottom) / 2.0);
    cairo_scale(cr, (right - left) / 2.0, (bottom - top) / 2.0);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // The path keeps its shape when the scale is undone, so the fill comes out the same and the
    // caller's transformation is back.
    cairo_restore(cr);
    cairo_fill(cr);
}

// Uses the colour and line width set by the caller.
void Line(cairo_t* cr, int x1, int y1, int x2, int y2) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_stroke(cr);
}

}  // namespace

void TKlangButton::Paint(cairo_t* cr) {
    TColor face, border, glyph;
    StateColours(face, border, glyph);
    const int w = Width(), h = Height();
    // The corners show the window's background (buttons sit on the window).
    FillRect(cr, 0, 0, w, h, ColWindow);
    // With the outline on pixel centres, the 1 pixel border covers whole pixels and stays inside
    // the control.
    RoundRectPath(cr, 0.5, 0.5, w - 0.5, h - 0.5, Scale96(14));
    SetSourceColour(cr, face);
    // The path is kept for the border that follows.
    cairo_fill_preserve(cr);
    SetSourceColour(cr, border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    PaintGlyph(cr, glyph);
}

void TKlangButton::PaintGlyph(cairo_t* cr, TColor glyph) {
    const int w = Width(), h = Height();
    // The glyphs are built around the centre, with `s` as half their size: a button 48 pixels high
    // has its centre at 24 and s = 9.
    const int cx = w / 2, cy = h / 2, s = h / 5;
    SetSourceColour(cr, glyph);
    switch (GlyphValue) {
    case bgPlay: {
        // With cx = cy = 24 and s = 9 the corners are (20, 15), (20, 33) and (33, 24). The tip
        // reaches further from the centre than the back, which puts the centre of gravity near the
        // middle.
        const int p[3][2] = {{cx - s / 2, cy - s}, {cx - s / 2, cy + s}, {cx + s, cy}};
        FillPolygon(cr, p, 3);
        break;
    }
    case bgStop:
        // The left and top edges start 1 later because the right and bottom ones are exclusive: 16
        // to 32 lies evenly around pixel 24.
        FillRect(cr, cx - s + 1, cy - s + 1, cx + s, cy + s, glyph);
        break;
    case bgPrevious: {
        // The bar is 3 wide and the triangle's tip lies 5 from the same edge, which leaves a gap
        // of 2 between them at 96 dpi. bgNext mirrors this.
        FillRect(cr, cx - s, cy - s + 1, cx - s + Scale96(3), cy + s, glyph);
        const int p[3][2] = {{cx + s, cy - s}, {cx + s, cy + s}, {cx - s + Scale96(5), cy}};
        FillPolygon(cr, p, 3);
        break;
    }
    case bgNext: {
        FillRect(cr, cx + s - Scale96(3), cy - s + 1, cx + s, cy + s, glyph);
        const int p[3][2] = {{cx - s, cy - s}, {cx - s, cy + s}, {cx + s - Scale96(5), cy}};
        FillPolygon(cr, p, 3);
        break;
    }
    case bgRecord:
        // The dot has its own red and does not follow the glyph colour.
        SetSourceColour(cr, ColRed);
        FillEllipse(cr, cx - s, cy - s, cx + s, cy + s);
        break;
    case bgStar:
    case bgStarFilled: {
        for (int i = 0; i < 10; ++i) {
            // Ten corners, 36 degrees apart from the top, lie in turn on an outer and an inner
            // circle. With s = 9 the radii are 11.25 and 4.95, and the first corner is 11 pixels
            // above the centre after rounding.
            double r = (i % 2 == 0) ? s * 1.25 : s * 0.55;
            double a = i * M_PI / 5 - M_PI / 2;
            double x = cx + std::nearbyint(std::cos(a) * r) + 0.5;
            double y = cy + std::nearbyint(std::sin(a) * r) + 0.5;
            if (i == 0)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
        }
        cairo_close_path(cr);
        // The filled star gets the same outline as the empty one, so both have the same size.
        if (GlyphValue == bgStarFilled) cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 2);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
        // The width is put back to 1 for whatever is drawn next.
        cairo_set_line_width(cr, 1);
        break;
    }
    case bgCalendar: {
        cairo_set_line_width(cr, 2);
        // A 2 px pen straddles the outline of (l, t, r, b).
        int l = cx - s - 1, t = cy - s + 1, r = cx + s + 2, b = cy + s + 1;
        cairo_rectangle(cr, l + 0.5, t + 0.5, r - l - 2, b - t - 2);
        cairo_stroke(cr);
        // The line under the calendar's head, then the two rings across its upper edge, then two
        // day marks.
        Line(cr, cx - s - 1, cy - s / 3, cx + s + 1, cy - s / 3);
        Line(cr, cx - s / 2, cy - s - 2, cx - s / 2, cy - s + 3);
        Line(cr, cx + s / 2, cy - s - 2, cx + s / 2, cy - s + 3);
        cairo_set_line_width(cr, 1);
        FillRect(cr, cx - s / 2, cy + 1, cx - s / 2 + Scale96(3), cy + 1 + Scale96(3), glyph);
        FillRect(cr, cx + s / 4, cy + 1, cx + s / 4 + Scale96(3), cy + 1 + Scale96(3), glyph);
        break;
    }
    case bgPause:
        FillRect(cr, cx - s + 1, cy - s + 1, cx - s / 3, cy + s, glyph);
        FillRect(cr, cx + s / 3, cy - s + 1, cx + s, cy + s, glyph);
        break;
    case bgText: {
        // Made for each painting, so it is freed here once measuring and drawing are done.
        PangoFontDescription* font = SansFont(10, true);
        int tw = 0, th = 0;
        TextExtent(cr, font, CaptionValue, tw, th);
        DrawText(cr, font, CaptionValue, (w - tw) / 2, (h - th) / 2, glyph);
        pango_font_description_free(font);
        break;
    }
    }
}

// ---- TKlangSlider ------------------------------------------------------------

TKlangSlider::TKlangSlider() : TKlangControl(Scale96(200), Scale96(24)) {}

// Every change of position comes through here, by mouse or by the program, and both call OnChange.
// An unchanged value returns early, so a handler that sets the same position again does not loop.
void TKlangSlider::SetPosition(int value) {
    value = std::clamp(value, 0, 100);
    if (value == PositionValue) return;
    PositionValue = value;
    Invalidate();
    if (OnChange) OnChange();
}

// The inverse of the knob's place in Paint: the track runs from 8 to 8 before the end, at 96 dpi.
// With a width of 200, x = 100 gives 92 * 100 / 184 = 50; x = 0 gives a negative value, which
// SetPosition clamps to 0.
void TKlangSlider::PositionFromX(int x) {
    const int m = Scale96(8);
    int w = Width() - 2 * m;
    // Keeps the division valid when the control is narrower than its two margins.
    if (w < 1) w = 1;
    SetPosition(int(std::nearbyint(double((x - m) * 100) / w)));
}

// The knob jumps to the pointer at once; there is no need to grab it first.
void TKlangSlider::MouseDown(int button, int x, int) {
    if (button != 1) return;
    DraggingValue = true;
    PositionFromX(x);
}

void TKlangSlider::MouseMove(int x, int) {
    // While the button is held, moves outside the control arrive as well; SetPosition limits them
    // to the ends.
    if (DraggingValue) PositionFromX(x);
}

// OnChange accompanies the drag, while OnRelease comes once at its end, also when the position did
// not change. A release without a drag is ignored, except for the right button's menu.
void TKlangSlider::MouseUp(int button, int, int) {
    if (button == 3 && OnContextMenu) {
        OnContextMenu();
        return;
    }
    if (!DraggingValue) return;
    DraggingValue = false;
    if (OnRelease) OnRelease();
}

void TKlangSlider::Paint(cairo_t* cr) {
    const int w = Width(), h = Height();
    const int m = Scale96(8), cy = h / 2, r = Scale96(8);
    // The margin equals the knob's radius, so the knob stays within the control at 0 and at 100.
    // Position 50 of a width of 200 is 8 + 92 = 100.
    const int x = m + int(std::nearbyint(double((w - 2 * m) * PositionValue) / 100.0));
    // Drawn on the window's own background colour (sliders sit on the window).
    FillRect(cr, 0, 0, w, h, ColWindow);
    RoundRectPath(cr, m, cy - Scale96(2), w - m, cy + Scale96(2), Scale96(4));
    SetSourceColour(cr, ColButtonDown);
    cairo_fill(cr);
    // At position 0 there is no filled part to draw.
    if (x > m) {
        RoundRectPath(cr, m, cy - Scale96(2), x, cy + Scale96(2), Scale96(4));
        SetSourceColour(cr, ColAccent);
        cairo_fill(cr);
    }
    SetSourceColour(cr, ColAccentLight);
    FillEllipse(cr, x - r, cy - r, x + r, cy + r);
}
