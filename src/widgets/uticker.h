// The ticker's picture: its text laid out once per text, rendered once into
// a strip (panel colour, the text and, when it scrolls, the copy that
// follows it), and each frame one copy of the strip's visible part. Nothing
// is measured or shaped per frame.
#pragma once

#include <gtk/gtk.h>

#include <string>

class TTickerStrip {
public:
    TTickerStrip() = default;
    ~TTickerStrip();
    TTickerStrip(const TTickerStrip&) = delete;
    TTickerStrip& operator=(const TTickerStrip&) = delete;

    // Lays out `text` in `font`, measured on `measure` (the window's
    // measuring bitmap, whose resolution and font options the screen shares).
    void SetText(const std::string& text, const PangoFontDescription* font, cairo_surface_t* measure);
    int TextWidth() const { return Width; }
    // Paints the w x h box: the text at -offset, and when it scrolls its copy
    // `gap` pixels after its end. Covers the whole box.
    void Paint(cairo_t* cr, int w, int h, double offset, bool scrolls, int gap);

private:
    void DropStrip();
    void Render(cairo_t* cr, int start, int width, int h, bool scrolls, int gap);

    PangoLayout* Layout = nullptr;
    int Width = 0, LineHeight = 0;
    cairo_surface_t* Strip = nullptr;  // x from StripStart to StripStart + StripWidth of the text line
    cairo_surface_type_t StripTarget = CAIRO_SURFACE_TYPE_IMAGE;
    int StripStart = 0, StripWidth = 0, StripHeight = 0, StripGap = 0;
    bool StripScrolls = false;
};
