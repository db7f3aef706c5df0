// The 48-bar spectrum display, fed every 60 ms from the audible channel
// (the timer slows down while there is nothing to animate, and stops while
// the window cannot be seen); only bars that moved are painted.
#include <algorithm>
#include <cmath>

#include "ubass.h"
#include "ucontrols.h"
#include "umain.h"
#include "usight.h"

namespace {

constexpr int BarCount = 48;
constexpr unsigned BusyIntervalMs = 60;
// With nothing to animate the timer only looks for work: a few wake-ups a
// second keep the idle player cheap (the ticker clamps its steps to 250 ms).
constexpr unsigned IdleIntervalMs = 250;

// FFT bin shown by each bar: trunc((i / 48)^1.6 * 90) + 1.
const std::array<int, BarCount>& BinTable() {
    static const std::array<int, BarCount> table = [] {
        std::array<int, BarCount> t{};
        for (int i = 0; i < BarCount; ++i)
            t[size_t(i)] = int(std::pow(double(i) / BarCount, 1.6) * 90.0) + 1;
        return t;
    }();
    return table;
}

// Where the bars stand in a box `w` pixels wide.
struct TBarLayout {
    int Width, Gap, Minimum;
};

TBarLayout BarLayout(int w) {
    const int gap = Scale96(3);
    return {std::max((w - (BarCount - 1) * gap) / BarCount, 1), gap, Scale96(2)};
}

// A bar's height in pixels in a box `h` pixels high.
int BarPixels(float level, int h, const TBarLayout& layout) {
    return std::clamp(int(std::nearbyint(float(h) * level)), layout.Minimum, std::max(h, layout.Minimum));
}

// The ticker text is wider than its box, so it scrolls.
bool TickerScrolls(GtkWidget* tickerBox, int textWidth) {
    int width = -1;
    if (tickerBox) gtk_widget_get_size_request(tickerBox, &width, nullptr);
    return width < textWidth;
}

}  // namespace

void TMainForm::SpectrumTimerTick() {
    TickerStep();
    const kw_handle channel = Core.TimeshiftPlayer().PlayMode() != pmLive ? Core.TimeshiftPlayer().Channel() : Core.Connection().LiveChannel();
    const bool haveData = Core.Connection().AudioOk() && channel != 0 && Bass.ChannelIsActive(channel) == KW_ACTIVE_PLAYING &&
                          Bass.ChannelGetData(channel, FftData.data(), KW_DATA_FFT256) != 0xFFFFFFFFu;
    bool anyVisible = false;
    for (int i = 0; i < BarCount; ++i) {
        float target = 0.0f;
        if (haveData) {
            target = std::sqrt(FftData[size_t(BinTable()[size_t(i)])]) * 2.2f;
            if (target > 1.0f) target = 1.0f;
        }
        float& level = SpectrumLevels[size_t(i)];
        if (target > level)
            level += (target - level) * 0.5f;
        else
            level += (target - level) * 0.12f;
        if (level > 0.01f) anyVisible = true;
    }
    InvalidateChangedBars();
    ++SpectrumTicks;
    if (SpectrumTicks % 4 == 0) Core.UpdateTimeshiftStatus();
    const bool busy = haveData || anyVisible || Core.TimeshiftPlayer().PlayMode() != pmLive || TickerScrolls(TickerBox, TickerWidth);
    const unsigned interval = busy ? BusyIntervalMs : IdleIntervalMs;
    if (SpectrumTimer && SpectrumTimer->Interval() != interval) SpectrumTimer->SetInterval(interval);
}

// Asks for a paint of the columns whose bar changed by at least a pixel
// since it was last asked for; a steady or silent spectrum costs no paint.
void TMainForm::InvalidateChangedBars() {
    GdkWindow* own = SpectrumBox ? gtk_widget_get_window(SpectrumBox) : nullptr;
    if (!own) return;
    GtkAllocation a;
    gtk_widget_get_allocation(SpectrumBox, &a);
    const TBarLayout layout = BarLayout(a.width);
    for (int i = 0; i < BarCount; ++i) {
        const int bar = BarPixels(SpectrumLevels[size_t(i)], a.height, layout);
        if (SpectrumAsked[size_t(i)] == bar) continue;
        SpectrumAsked[size_t(i)] = bar;
        const GdkRectangle column = {(layout.Width + layout.Gap) * i, 0, layout.Width, a.height};
        gdk_window_invalidate_rect(own, &column, FALSE);
    }
}

void TMainForm::WindowSeenChanged(bool seen) {
    if (!SpectrumTimer) return;
    SpectrumTimer->SetHeld(!seen);
    if (!seen) {
        // Nothing analysed meanwhile: the bars rise afresh when it shows, and
        // what was painted before is unknown by then.
        SpectrumLevels.fill(0);
        SpectrumAsked.fill(0);
        return;
    }
    TickerLastTick = g_get_monotonic_time() / 1000;  // the ticker goes on where it stood
    if (SpectrumTimer->Enabled()) SpectrumTimerTick();
}

void TMainForm::PaintSpectrum(cairo_t* cr) {
    GtkAllocation a;
    gtk_widget_get_allocation(SpectrumBox, &a);
    const int w = a.width, h = a.height;
    const TBarLayout layout = BarLayout(w);
    const int step = layout.Width + layout.Gap;
    // Only the columns the paint box asks for; every pixel of them is painted
    // once (the box paints straight to the screen): the panel above each
    // bar, the bar, the gap after it.
    double left = 0, top = 0, right = 0, bottom = 0;
    cairo_clip_extents(cr, &left, &top, &right, &bottom);
    const int first = int(std::clamp(std::floor(left / step), 0.0, double(BarCount - 1)));
    const int last = int(std::clamp(std::floor(right / step), 0.0, double(BarCount - 1)));
    for (int i = first; i <= last; ++i) {
        const int bar = std::min(BarPixels(SpectrumLevels[size_t(i)], h, layout), h);
        const TColor colour = bar > (h * 7) / 10 ? ColAccentLight : ColAccent;
        const int x = step * i;
        FillRect(cr, x, 0, x + layout.Width, h - bar, ColPanel);
        FillRect(cr, x, h - bar, x + layout.Width, h, colour);
        FillRect(cr, x + layout.Width, 0, i + 1 < BarCount ? x + step : std::max(w, x + layout.Width), h, ColPanel);
    }
}
