// The window's look: palette, the 96-dpi length scale, text helpers, the
// custom-drawn push button and slider, and a small GLib timer.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

// Colour as 0xRRGGBB (same type as in umain.h).
using TColor = uint32_t;

constexpr TColor ColWindow = 0x09090B;
constexpr TColor ColPanel = 0x131318;
constexpr TColor ColButton = 0x1B1B22;
constexpr TColor ColButtonHover = 0x22222B;
constexpr TColor ColButtonDown = 0x2A2A34;
constexpr TColor ColAccent = 0xE0AB2B;
constexpr TColor ColAccentLight = 0xFFD36B;
constexpr TColor ColText = 0xECEEF3;
constexpr TColor ColMuted = 0x8D93A3;
constexpr TColor ColRed = 0xFF4646;
constexpr TColor ColRedDark = 0x461414;
constexpr TColor ColGreen = 0x3DDC84;

// The screen's pixels per inch as GTK reports it, rounded; 96 when unknown.
int ScreenPPI();
// Length v given for 96 dpi -> device pixels: (PPI * v + 48) div 96.
int Scale96(int v);

// ---- Drawing helpers (cairo) ---------------------------------------------

void SetSourceColour(cairo_t* cr, TColor colour);
// Fills the rectangle (left, top, right, bottom), right and bottom exclusive.
void FillRect(cairo_t* cr, int left, int top, int right, int bottom, TColor colour);
// Rounded rectangle path through pixel centres, corner ellipse e × e.
void RoundRectPath(cairo_t* cr, double left, double top, double right, double bottom, double e);
// Text layout in font "Sans" at `points`, measured and drawn at the screen's
// resolution with fixed font options, so that off-screen measurements and
// on-screen drawing agree to the pixel. Caller unrefs.
PangoLayout* CreateTextLayout(cairo_t* cr, const PangoFontDescription* font);
PangoFontDescription* SansFont(int points, bool bold);  // caller frees
// Logical size of `text` in `font`, in pixels.
void TextExtent(cairo_t* cr, const PangoFontDescription* font, const std::string& text,
                int& width, int& height);
// Draws `text` with its logical top-left at (x, y).
void DrawText(cairo_t* cr, const PangoFontDescription* font, const std::string& text, int x,
              int y, TColor colour);

// `text` as it fits into `width` pixels: itself, or shortened at the end
// (whole characters) and followed by `mark`.
std::string FitTextToWidth(cairo_t* cr, const PangoFontDescription* font, const std::string& text, int width,
                           const std::string& mark = "\u2026");

// ---- Dark GTK parts ----------------------------------------------------------

// Gives a GTK widget and everything inside it the window's dark palette
// (backgrounds, text, entries, lists, scroll bars, the pop-ups of its combos).
void UseDarkPalette(GtkWidget* widget);
// The same for a menu and its submenus (pop-up menus are windows of their own).
void UseDarkMenu(GtkWidget* menu);

// ---- Timer -----------------------------------------------------------------

// A repeating GLib timeout that calls OnTimer on the main loop while enabled
// and not held. Its source is removed when disabled, held or destroyed.
class TTimer {
public:
    TTimer(unsigned intervalMs, std::function<void()> onTimer, bool enabled);
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    void SetEnabled(bool enabled);
    bool Enabled() const { return EnabledValue; }
    // A held timer keeps its enabled state but does not run (its window is
    // out of sight); released, an enabled timer runs again at once.
    void SetHeld(bool held);
    bool Held() const { return HeldValue; }
    bool Running() const { return SourceId != 0; }
    void SetInterval(unsigned intervalMs);
    unsigned Interval() const { return IntervalMs; }
    // Runs the handler as a tick would (tests, and callers that want a tick now).
    void Fire();

private:
    static gboolean OnTimeout(gpointer self);
    void Apply();  // the source runs exactly while enabled and not held
    unsigned IntervalMs;
    bool EnabledValue = false, HeldValue = false;
    std::function<void()> OnTimer;
    guint SourceId = 0;
};

// ---- Custom controls -------------------------------------------------------

enum TButtonGlyph : int32_t {
    bgPlay = 0,
    bgStop = 1,
    bgPrevious = 2,
    bgNext = 3,
    bgRecord = 4,
    bgStar = 5,
    bgStarFilled = 6,
    bgCalendar = 7,
    bgPause = 8,
    bgText = 9
};

// Base of the two controls: a drawing area with its own input window, placed
// by the owner. Holds a reference on the widget, so the object may outlive the
// window or the other way round.
class TKlangControl {
public:
    TKlangControl(const TKlangControl&) = delete;
    TKlangControl& operator=(const TKlangControl&) = delete;
    virtual ~TKlangControl();

    GtkWidget* Widget() const { return Area; }
    // Places the control on a GtkFixed at device-pixel bounds.
    void Place(GtkWidget* fixed, int left, int top, int width, int height);
    void SetBounds(int width, int height);
    int Width() const { return W; }
    int Height() const { return H; }
    void SetVisible(bool visible);
    bool Visible() const;
    void SetHint(const std::string& hint);
    void Invalidate();
    // Paints on a cairo context whose origin is the control's top-left.
    virtual void Paint(cairo_t* cr) = 0;
    // Mouse handling, x and y relative to the control; GDK events land here.
    virtual void MouseDown(int /*button*/, int /*x*/, int /*y*/) {}
    virtual void MouseUp(int /*button*/, int /*x*/, int /*y*/) {}
    virtual void MouseMove(int /*x*/, int /*y*/) {}
    virtual void MouseEnter() {}
    virtual void MouseLeave() {}

protected:
    TKlangControl(int width, int height);

private:
    static gboolean OnExpose(GtkWidget* w, GdkEventExpose* ev, gpointer self);
    static void OnRealize(GtkWidget* w, gpointer self);
    static gboolean OnButton(GtkWidget* w, GdkEventButton* ev, gpointer self);
    static gboolean OnMotion(GtkWidget* w, GdkEventMotion* ev, gpointer self);
    static gboolean OnCrossing(GtkWidget* w, GdkEventCrossing* ev, gpointer self);
    GtkWidget* Area;
    int W, H;
};

class TKlangButton : public TKlangControl {
public:
    TKlangButton();

    bool Accent = false;  // amber face; written once by the owner before showing
    std::function<void()> OnClick;
    std::function<void()> OnContextMenu;  // the right button was released over it

    void SetGlyph(TButtonGlyph value);
    void SetCaption(const std::string& value);
    void SetActive(bool value);
    // A disabled button is drawn greyed and ignores clicks; its hint still
    // shows (it may say why it is disabled).
    void SetEnabled(bool value);
    bool Enabled() const { return EnabledValue; }
    TButtonGlyph Glyph() const { return GlyphValue; }
    const std::string& Caption() const { return CaptionValue; }
    bool Active() const { return ActiveValue; }
    bool Hover() const { return HoverValue; }
    bool Pressed() const { return PressedValue; }

    void MouseDown(int button, int x, int y) override;
    void MouseUp(int button, int x, int y) override;
    void MouseEnter() override;
    void MouseLeave() override;
    void Paint(cairo_t* cr) override;
    // Face, border and glyph colours for the current state.
    void StateColours(TColor& face, TColor& border, TColor& glyph) const;

private:
    void PaintGlyph(cairo_t* cr, TColor glyph);
    TButtonGlyph GlyphValue = bgText;
    std::string CaptionValue;
    bool ActiveValue = false;
    bool EnabledValue = true;
    bool HoverValue = false;
    bool PressedValue = false;
    bool LeftDown = false;  // the left button went down here: a click is pending
};

class TKlangSlider : public TKlangControl {
public:
    TKlangSlider();

    std::function<void()> OnChange;   // after every change of Position
    std::function<void()> OnRelease;  // once when a drag ends
    std::function<void()> OnContextMenu;  // the right button was released over it

    void SetPosition(int value);
    int Position() const { return PositionValue; }
    bool Dragging() const { return DraggingValue; }
    void PositionFromX(int x);

    void MouseDown(int button, int x, int y) override;
    void MouseMove(int x, int y) override;
    void MouseUp(int button, int x, int y) override;
    void Paint(cairo_t* cr) override;

private:
    int PositionValue = 80;
    bool DraggingValue = false;
};
