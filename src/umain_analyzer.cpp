// The 48-bar spectrum display, fed every 60 ms from the audible channel
// (the timer slows down while there is nothing to animate, and stops while
// the window cannot be seen).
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

// The ticker text is wider than its box, so it scrolls.
bool TickerScrolls(GtkWidget* tickerBox, int textWidth) {
    int width = -1;
    if (tickerBox) gtk_widget_get_size_request(tickerBox, &width, nullptr);
    return width < textWidth;
}

}  // namespace

void TMainForm::SpectrumTimerTick() {
    TickerStep();
    const kw_handle channel = Core.PlayMode != pmLive ? Core.TsChannel : Core.LiveChannel;
    const bool haveData = Core.AudioOk && channel != 0 && Bass.ChannelIsActive(channel) == KW_ACTIVE_PLAYING &&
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
    if ((haveData || anyVisible) && SpectrumBox) gtk_widget_queue_draw(SpectrumBox);
    ++SpectrumTicks;
    if (SpectrumTicks % 4 == 0) Core.UpdateTimeshiftStatus();
    const bool busy = haveData || anyVisible || Core.PlayMode != pmLive || TickerScrolls(TickerBox, TickerWidth);
    const unsigned interval = busy ? BusyIntervalMs : IdleIntervalMs;
    if (SpectrumTimer && SpectrumTimer->Interval() != interval) SpectrumTimer->SetInterval(interval);
}

void TMainForm::WindowSeenChanged(bool seen) {
    if (!SpectrumTimer) return;
    SpectrumTimer->SetHeld(!seen);
    if (!seen) {
        // Nothing analysed meanwhile: the bars rise afresh when it shows.
        SpectrumLevels.fill(0);
        return;
    }
    TickerLastTick = g_get_monotonic_time() / 1000;  // the ticker goes on where it stood
    if (SpectrumTimer->Enabled()) SpectrumTimerTick();
}

void TMainForm::PaintSpectrum(cairo_t* cr) {
    GtkAllocation a;
    gtk_widget_get_allocation(SpectrumBox, &a);
    const int w = a.width, h = a.height;
    const int gap = Scale96(3);
    int barW = (w - 47 * gap) / BarCount;
    if (barW < 1) barW = 1;
    const int minimum = Scale96(2);
    // Every pixel is painted once (the box paints straight to the screen):
    // the panel above each bar, the bar, the gap after it.
    for (int i = 0; i < BarCount; ++i) {
        int bar = int(std::nearbyint(float(h) * SpectrumLevels[size_t(i)]));
        if (bar < minimum) bar = minimum;
        if (bar > h) bar = h;
        const TColor colour = bar > (h * 7) / 10 ? ColAccentLight : ColAccent;
        const int x = (barW + gap) * i;
        FillRect(cr, x, 0, x + barW, h - bar, ColPanel);
        FillRect(cr, x, h - bar, x + barW, h, colour);
        FillRect(cr, x + barW, 0, i + 1 < BarCount ? x + barW + gap : std::max(w, x + barW), h, ColPanel);
    }
}

