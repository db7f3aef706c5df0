// See uticker.h.
#include "uticker.h"

#include <algorithm>
#include <cmath>

#include "ucontrols.h"
#include "ucore.h"

namespace {

// A strip longer than this covers only part of a very long title and is
// rendered anew when the text moves past its end.
constexpr int MaxStripWidth = 4096;

}  // namespace

TTickerStrip::~TTickerStrip() {
    DropStrip();
    if (Layout) g_object_unref(Layout);
}

void TTickerStrip::DropStrip() {
    if (Strip) cairo_surface_destroy(Strip);
    Strip = nullptr;
}

// The strip goes first: Paint judges a strip by its range, height, gap and target, so it could not
// tell that one shows an older text. The measure surface is used only to create the layout, on the
// first call; later calls reuse that layout.
void TTickerStrip::SetText(const std::string& text, const PangoFontDescription* font, cairo_surface_t* measure) {
    DropStrip();
    if (!Layout) {
        cairo_t* cr = cairo_create(measure);
        Layout = CreateTextLayout(cr, font);
        cairo_destroy(cr);
    }
    pango_layout_set_font_description(Layout, font);
    pango_layout_set_text(Layout, "Ag", 2);  // the line's height, whatever the text
    int agWidth = 0;
    pango_layout_get_pixel_size(Layout, &agWidth, &LineHeight);
    const std::string shown = WithoutBidiControls(text);
    pango_layout_set_text(Layout, shown.data(), int(shown.size()));
    int height = 0;
    pango_layout_get_pixel_size(Layout, &Width, &height);
}

void TTickerStrip::Render(cairo_t* cr, int start, int width, int h, bool scrolls, int gap) {
    DropStrip();
    Strip = cairo_surface_create_similar(cairo_get_target(cr), CAIRO_CONTENT_COLOR, width, h);
    StripTarget = cairo_surface_get_type(cairo_get_target(cr));
    StripStart = start;
    StripWidth = width;
    StripHeight = h;
    StripGap = gap;
    StripScrolls = scrolls;
    cairo_t* strip = cairo_create(Strip);
    FillRect(strip, 0, 0, width, h, ColPanel);
    if (Layout) {
        SetSourceColour(strip, ColText);
        const int y = (h - LineHeight) / 2;
        // A negative origin puts text pixel start at the strip's left edge, so the strip shows the
        // text from start on.
        cairo_move_to(strip, -start, y);
        pango_cairo_show_layout(strip, Layout);
        if (scrolls) {
            // The second copy begins one period, Width + gap, after the first, so the view runs
            // from the text's end into its beginning.
            cairo_move_to(strip, -start + Width + gap, y);
            pango_cairo_show_layout(strip, Layout);
        }
    }
    cairo_destroy(strip);
}

void TTickerStrip::Paint(cairo_t* cr, int w, int h, double offset, bool scrolls, int gap) {
    if (w <= 0 || h <= 0) return;
    const int x = scrolls ? int(std::nearbyint(offset)) : 0;
    // The strip can be reused while the view, x to x + w, lies inside the range it was rendered
    // for.
    const bool fits = Strip && StripHeight == h && StripScrolls == scrolls && StripGap == gap &&
                      StripTarget == cairo_surface_get_type(cairo_get_target(cr)) && StripStart <= x &&
                      x + w <= StripStart + StripWidth;
    if (!fits) {
        // The whole period when it is short enough, so that it is rendered once per text.
        const int whole = scrolls ? Width + gap + w : w;
        // With Width 300, gap 40 and w 200, whole is 540, and each offset from 0 to 340 is served
        // by one strip. Otherwise the strip starts at x and is at least w wide, so it covers this
        // view.
        if (whole <= MaxStripWidth && x >= 0 && x + w <= whole)
            Render(cr, 0, whole, h, scrolls, gap);
        else
            Render(cr, x, std::max(MaxStripWidth, w), h, scrolls, gap);
    }
    cairo_set_source_surface(cr, Strip, StripStart - x, 0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
}
