// Drawing parts of the main window: the ticker, the spectrum, the station list
// rows; and a screenshot renderer (run on demand, see Screenshot below).
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "directory_server.h"
#include "form_fixture.h"
#include "umain_test_access.h"
#include "logo_images.h"
#include "pixels.h"
#include "ucontrols.h"
#include "uhistory_view.h"
#include "ulabels.h"
#include "ulistbox.h"
#include "uticker.h"
#include "ucore_folder.h"
#include "uplayer_test_access.h"
#include "utitle_history.h"

namespace {

// Checks the main window's drawing by stepping it by hand and looking at three things: the state
// it keeps, the area it asks to have repainted, and the pixels it paints. SetUp stops the form's
// timers, so levels and offsets change only when a test calls a step itself. The tests plant state
// through the access helpers, run one step or paint routine, then compare. For repaint checks the
// order matters: drop the pending area first, step, then ask again without pumping in between,
// because pumping paints and empties the area.
class DrawingTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        // The base SetUp can leave Form empty; stopping here keeps the lines below from
        // dereferencing it.
        if (!Form) return;
        // The tests drive the ticks themselves.
        Form->SpectrumTimer()->SetEnabled(false);
        Form->MainTimer()->SetEnabled(false);
        Form->Core().TickFrom(nullptr);  // the core ticks by hand
        Form->StartupTimer()->SetEnabled(false);
    }
    // True when `w`'s window has an invalidated area pending (and clears it).
    static bool Invalidated(GtkWidget* w) {
        // GDK hands the region over to the caller and takes it off the window, hence the destroy
        // below and a false result from a second call. Tests that ignore the returned value use
        // the call just to start from a clean window.
        GdkRegion* r = gdk_window_get_update_area(gtk_widget_get_window(w));
        if (!r) return false;
        gdk_region_destroy(r);
        return true;
    }
    // Paints with `paint` into an image of w x h and returns pixel (x, y).
    template <typename F>
    static TColor PixelAfter(int w, int h, int x, int y, F paint) {
        return kwtest::PixelAfter(w, h, x, y, paint);
    }
    // The GLib clock counts microseconds, so 1000 of them make one millisecond. TickerLastTick is
    // compared with this same clock: planting NowMs() - 5000 makes the next step believe that five
    // seconds went by.
    static int64_t NowMs() { return g_get_monotonic_time() / 1000; }
    // Has to be wider than the ticker box, or nothing would scroll. The dash and the umlauts take
    // several bytes each in UTF-8, so byte length and drawn width differ.
    std::string LongTitle() const {
        return "Ein sehr langer Titel, der nicht in das Laufband passt – Künstler feat. "
               "Gäste – Remix";
    }
};

// ---- Ticker ----------------------------------------------------------------------

TEST_F(DrawingTest, TickerPausesScrollsAndWraps) {
    Form->SetTickerText(LongTitle());
    // Precondition for the rest of the test: a text that fitted would never leave offset 0, and
    // the scroll checks below would fail for the wrong reason.
    ASSERT_GT(TMainFormTestAccess(*Form).TickerWidth(), WidgetWidth(Form->TickerBox()));
    EXPECT_EQ(TMainFormTestAccess(*Form).TickerPause(), 2500);
    EXPECT_EQ(TMainFormTestAccess(*Form).TickerOffset(), 0);
    Pump();
    // Setting the text may have left an area pending; dropped here so that the check after the
    // step sees only what the step itself asked for.
    Invalidated(Form->TickerBox());

    // A late tick counts at most 250 ms; the pause does not repaint.
    TMainFormTestAccess(*Form).TickerLastTick() = NowMs() - 5000;
    Form->TickerStep();
    // 5000 ms were planted, but the step takes off just the capped 250: 2500 - 250 = 2250.
    EXPECT_EQ(TMainFormTestAccess(*Form).TickerPause(), 2250);
    EXPECT_EQ(TMainFormTestAccess(*Form).TickerOffset(), 0);
    EXPECT_FALSE(Invalidated(Form->TickerBox()));

    // Scrolling moves by speed x measured time and repaints.
    TMainFormTestAccess(*Form).TickerPause() = 0;
    TMainFormTestAccess(*Form).TickerLastTick() = NowMs() - 5000;
    Form->TickerStep();
    // The speed is Scale96(30) pixels a second and the capped tick a quarter of a second; at 96
    // dpi that is 30 * 0.25 = 7.5 pixels. The cap makes the result exact, however slowly the test
    // runs.
    EXPECT_DOUBLE_EQ(TMainFormTestAccess(*Form).TickerOffset(), Scale96(30) * 0.25);
    EXPECT_TRUE(Invalidated(Form->TickerBox()));
    TMainFormTestAccess(*Form).TickerLastTick() = NowMs() - 100;
    double before = TMainFormTestAccess(*Form).TickerOffset();
    Form->TickerStep();
    // Below the cap the real clock counts, and some time may pass between planting the tick and
    // the step. So the move is only bounded: at least 0.1 s worth of scrolling, at most the 0.25 s
    // the cap allows. The 1e-9 absorbs rounding.
    EXPECT_GE(TMainFormTestAccess(*Form).TickerOffset() - before, Scale96(30) * 0.1 - 1e-9);
    EXPECT_LE(TMainFormTestAccess(*Form).TickerOffset() - before, Scale96(30) * 0.25 + 1e-9);
    // A step that stays within the same pixel repaints nothing.
    Invalidated(Form->TickerBox());
    // A last tick in the future leaves no elapsed time to scroll by, so the offset cannot reach
    // another pixel.
    TMainFormTestAccess(*Form).TickerLastTick() = NowMs() + 1000;  // no time has passed for the ticker
    Form->TickerStep();
    EXPECT_FALSE(Invalidated(Form->TickerBox()));

    // When the copy reaches the start, the ticker rests again.
    TMainFormTestAccess(*Form).TickerOffset() = TMainFormTestAccess(*Form).TickerWidth() + Scale96(70) - 0.5;
    TMainFormTestAccess(*Form).TickerLastTick() = NowMs() - 5000;
    Form->TickerStep();
    EXPECT_EQ(TMainFormTestAccess(*Form).TickerOffset(), 0);
    EXPECT_EQ(TMainFormTestAccess(*Form).TickerPause(), 2500);

    // The same text again keeps the scroll state.
    TMainFormTestAccess(*Form).TickerOffset() = 12;
    TMainFormTestAccess(*Form).TickerPause() = 0;
    Form->SetTickerText(LongTitle());
    EXPECT_EQ(TMainFormTestAccess(*Form).TickerOffset(), 12);
    EXPECT_EQ(TMainFormTestAccess(*Form).TickerPause(), 0);
}

TEST_F(DrawingTest, TickerThatFitsNeverScrolls) {
    Form->SetTickerText("Live");
    Pump();
    Invalidated(Form->TickerBox());
    // Without a pause and with time elapsed, the fitting width is the one thing left that can hold
    // the text still.
    TMainFormTestAccess(*Form).TickerPause() = 0;
    TMainFormTestAccess(*Form).TickerLastTick() = NowMs() - 1000;
    Form->TickerStep();
    EXPECT_EQ(TMainFormTestAccess(*Form).TickerOffset(), 0);
    EXPECT_FALSE(Invalidated(Form->TickerBox()));
    // Exactly as wide as the box: still no scrolling; one pixel wider scrolls.
    TMainFormTestAccess(*Form).TickerWidth() = WidgetWidth(Form->TickerBox());
    Form->TickerStep();
    EXPECT_EQ(TMainFormTestAccess(*Form).TickerOffset(), 0);
    TMainFormTestAccess(*Form).TickerWidth() += 1;
    // The step before has taken up the elapsed time; a fresh second is planted so that there is
    // something to scroll by.
    TMainFormTestAccess(*Form).TickerLastTick() = NowMs() - 1000;
    Form->TickerStep();
    EXPECT_GT(TMainFormTestAccess(*Form).TickerOffset(), 0);
}

// The ticker paints from a strip rendered once per text (or, for a title
// too long for one strip, once per stretch): every frame must equal the text
// drawn in place, at the scroll offset, with its copy after the gap.
TEST_F(DrawingTest, TickerStripEqualsTheTextDrawnInPlace) {
    PangoFontDescription* font = SansFont(16, true);
    // Only there to give Pango a context to measure with; nothing drawn on it is looked at, so 10
    // x 10 is enough.
    cairo_surface_t* measure = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
    const int w = 424, h = 32, gap = 70;
    // Runs a painter on a fresh surface and returns its pixels row by row. The surface is flushed
    // before its memory is read, rows are found by the stride, which may exceed w * 4, and the top
    // byte is masked off because RGB24 leaves it unused.
    auto image = [&](auto paint) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(surface);
        paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        std::vector<uint32_t> pixels;
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                                y * cairo_image_surface_get_stride(surface));
            for (int x = 0; x < w; ++x) pixels.push_back(row[x] & 0xFFFFFF);
        }
        cairo_surface_destroy(surface);
        return pixels;
    };
    // One round adds 22 bytes, the dash counting three, so the loop ends after 28 rounds at 616
    // bytes. It appends whole pieces, so no character is cut in half.
    std::string huge;
    while (huge.size() < 600) huge += "Sehr langer Titel – ";
    struct TCase {
        std::string Text;
        std::vector<int> Offsets;  // in painting order
    };
    // One strip serves all offsets of a case, so each frame is painted with whatever the earlier
    // ones left behind. The lists therefore hold a one-pixel step (40, 41), long jumps forward and
    // jumps back to the start; a stretch kept by mistake would show as different pixels.
    const TCase cases[] = {{"Kurz", {0}},
                           {LongTitle(), {0, 40, 41, 700, 0}},
                           {huge, {0, 3600, 3700, 3900, 4000, 8100, 12, 0}}};
    for (const TCase& c : cases) {
        TTickerStrip strip;
        strip.SetText(c.Text, font, measure);
        int textW = 0, textH = 0, agW = 0, agH = 0;
        cairo_t* mcr = cairo_create(measure);
        TextExtent(mcr, font, c.Text, textW, textH);
        // The line is centred by the height of "Ag", not by that of the text, so the baseline does
        // not depend on which letters a title happens to contain.
        TextExtent(mcr, font, "Ag", agW, agH);
        cairo_destroy(mcr);
        ASSERT_EQ(strip.TextWidth(), textW);
        // The same rule as in the window: a text exactly as wide as the box does not scroll and
        // gets no copy.
        const bool scrolls = textW > w;
        for (int offset : c.Offsets) {
            SCOPED_TRACE(c.Text.substr(0, 12) + " at " + std::to_string(offset));
            const auto painted = image([&](cairo_t* cr) { strip.Paint(cr, w, h, offset, scrolls, gap); });
            const auto expected = image([&](cairo_t* cr) {
                FillRect(cr, 0, 0, w, h, ColPanel);
                // The reference frame: the text shifted left by the offset, and its copy one text
                // width plus gap further on. At offset 40 the text starts at -40 and the copy at
                // textW + 30; at offset textW + gap the copy would stand at 0, which is why the
                // wrap is not visible.
                DrawText(cr, font, c.Text, -offset, (h - agH) / 2, ColText);
                if (scrolls) DrawText(cr, font, c.Text, -offset + textW + gap, (h - agH) / 2, ColText);
            });
            EXPECT_TRUE(painted == expected);
        }
    }
    cairo_surface_destroy(measure);
    pango_font_description_free(font);
}

// ---- Spectrum --------------------------------------------------------------------

// Bar i shows FFT bin trunc((i / 48)^1.6 * 90) + 1, seen in the bars' levels:
// the fake FFT gives bin b the magnitude 0.5 / (b + 1), and from rest a bar
// rises half way to sqrt(magnitude) * 2.2 (at most 1) in one tick.
TEST_F(DrawingTest, EachBarShowsItsFftBin) {
    // Written out rather than computed, so that a change to the formula shows up. Bar 24, for
    // example: 0.5^1.6 * 90 is about 29.7, cut to 29, plus 1 gives bin 30.
    const int bins[48] = {1,  1,  1,  2,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14,
                          16, 18, 19, 21, 23, 24, 26, 28, 30, 32, 34, 36, 38, 41, 43, 45,
                          48, 50, 52, 55, 57, 60, 62, 65, 68, 70, 73, 76, 79, 82, 85, 88};
    kw_handle h = Bass.StreamCreateURL("http://127.0.0.1:1/s", 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    FakeBass::Instance().SetActive(h, KW_ACTIVE_PLAYING);
    TPlayerCoreTestAccess(Form->Core()).SetLiveChannel(h);
    // The expected half-way rise holds only from level 0.
    TMainFormTestAccess(*Form).SpectrumLevels().fill(0);
    Form->SpectrumTimerTick();
    for (int i = 0; i < 48; ++i) {
        // Bar 24 shows bin 30: magnitude 0.5 / 31 = 0.0161, its root 0.127, times 2.2 gives a
        // target of 0.279 and a level of 0.140 after one tick. For bar 0 the product is 1.1, which
        // is cut to 1, so its level is 0.5.
        const float target = std::min(1.0f, std::sqrt(0.5f / float(bins[i] + 1)) * 2.2f);
        EXPECT_NEAR(TMainFormTestAccess(*Form).SpectrumLevels()[size_t(i)], target / 2, 1e-6) << "bar " << i << ", bin " << bins[i];
    }
    // The channel was put into the core by hand, so it is also taken out by hand before the form
    // goes away.
    TPlayerCoreTestAccess(Form->Core()).SetLiveChannel(0);
}

TEST_F(DrawingTest, SpectrumRisesFastFallsToRestAndThenStopsRepainting) {
    // The fake FFT gives bin 1 a magnitude of 0.25: a full target for bars 0-2.
    kw_handle h = Bass.StreamCreateURL("http://127.0.0.1:1/s", 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    FakeBass::Instance().SetActive(h, KW_ACTIVE_PLAYING);
    TPlayerCoreTestAccess(Form->Core()).SetLiveChannel(h);
    Pump();
    // Each tick covers half of what is left to the target of 1: 0.5, then 0.75, then 0.875.
    const float rise[] = {0.5f, 0.75f, 0.875f};
    for (float level : rise) {
        Form->SpectrumTimerTick();
        EXPECT_FLOAT_EQ(TMainFormTestAccess(*Form).SpectrumLevels()[0], level);
        EXPECT_TRUE(Invalidated(Form->SpectrumBox()));
    }
    // Fill up, then stop: 37 ticks bring a full bar to 0.01 or below.
    for (int i = 0; i < 30; ++i) Form->SpectrumTimerTick();
    // Only bars 0-2 have a full target; the others settle lower. Setting every level to 1 lets
    // them all start the fall from the same height, so the last one comes to rest on the same
    // tick.
    std::fill(TMainFormTestAccess(*Form).SpectrumLevels().begin(), TMainFormTestAccess(*Form).SpectrumLevels().end(), 1.0f);
    // The channel stays attached but no longer plays, which takes the targets away and lets the
    // bars fall.
    FakeBass::Instance().SetActive(h, KW_ACTIVE_PAUSED);
    // One tick short of the 37, so that the two checks around the next tick pin the limit from
    // both sides.
    for (int i = 0; i < 36; ++i) Form->SpectrumTimerTick();
    EXPECT_GT(TMainFormTestAccess(*Form).SpectrumLevels()[0], 0.01f);
    // The 36 ticks of falling have asked for repaints; they are dropped so that only the last tick
    // is judged.
    Invalidated(Form->SpectrumBox());
    Form->SpectrumTimerTick();
    EXPECT_LE(TMainFormTestAccess(*Form).SpectrumLevels()[0], 0.01f);
    EXPECT_FALSE(Invalidated(Form->SpectrumBox())) << "an idle player repaints nothing";
    Form->SpectrumTimerTick();
    EXPECT_FALSE(Invalidated(Form->SpectrumBox()));
    TPlayerCoreTestAccess(Form->Core()).SetLiveChannel(0);
}

// A steady spectrum repaints nothing; a bar that moves repaints its column
// only; after the window was out of sight every bar is painted anew.
TEST_F(DrawingTest, SpectrumRepaintsOnlyTheBarsThatMoved) {
    const int w = WidgetWidth(Form->SpectrumBox()), h = WidgetHeight(Form->SpectrumBox());
    // 48 bars have 47 gaps between them, and the division rounds down. With a gap of 3, a box 448
    // wide gives (448 - 141) / 48 = 6; the bars then end at 47 * 9 + 6 = 429 and the rest on the
    // right stays empty.
    const int gap = Scale96(3), barW = (w - 47 * gap) / 48;
    Pump();
    TMainFormTestAccess(*Form).SpectrumLevels().fill(0);
    // The first tick may still repaint to catch up with the planted levels; the second must find
    // nothing to do.
    Form->SpectrumTimerTick();
    Invalidated(Form->SpectrumBox());
    Form->SpectrumTimerTick();
    EXPECT_FALSE(Invalidated(Form->SpectrumBox())) << "bars at rest";
    TMainFormTestAccess(*Form).SpectrumLevels()[5] = 1.0f;
    Form->SpectrumTimerTick();
    GdkRegion* area = gdk_window_get_update_area(gtk_widget_get_window(Form->SpectrumBox()));
    ASSERT_NE(area, nullptr);
    GdkRectangle box;
    // The clip box is the smallest rectangle around everything invalidated, so a second bar
    // repainted by mistake would widen it or shift its left edge.
    gdk_region_get_clipbox(area, &box);
    gdk_region_destroy(area);
    EXPECT_EQ(box.x, 5 * (barW + gap));
    EXPECT_EQ(box.width, barW);
    // The column is repainted over its full height, not just the part by which the bar changed.
    EXPECT_EQ(box.height, h);
    // No level changes between these calls, so a full repaint can come only from the window having
    // been hidden, not from moving bars.
    Form->WindowSeenChanged(false);
    Form->WindowSeenChanged(true);
    Form->SpectrumTimerTick();  // what the running timer does when the window shows
    area = gdk_window_get_update_area(gtk_widget_get_window(Form->SpectrumBox()));
    ASSERT_NE(area, nullptr);
    gdk_region_get_clipbox(area, &box);
    gdk_region_destroy(area);
    EXPECT_EQ(box.x, 0);
    // Reaches to the right edge of the last bar, not to the edge of the box: the pixels left over
    // by the division belong to no bar.
    EXPECT_EQ(box.width, 47 * (barW + gap) + barW);
}

TEST_F(DrawingTest, SpectrumBarsStandOnTheBottomWithPeakColour) {
    const int w = WidgetWidth(Form->SpectrumBox()), h = WidgetHeight(Form->SpectrumBox());
    // No tick runs in this test, so the planted levels are exactly what is painted.
    TMainFormTestAccess(*Form).SpectrumLevels().fill(0);
    TMainFormTestAccess(*Form).SpectrumLevels()[0] = 0.9f;  // above 70 %: light amber
    TMainFormTestAccess(*Form).SpectrumLevels()[1] = 0.5f;
    const int gap = Scale96(3), barW = (w - 47 * gap) / 48;
    auto paint = [&](cairo_t* cr) { Form->PaintSpectrum(cr); };
    EXPECT_EQ(PixelAfter(w, h, 0, h - 1, paint), ColAccentLight);
    // A level of 0.9 puts the bar's top at about h / 10. One pixel below that is still bar, while
    // h / 20 in the next check lies above it.
    EXPECT_EQ(PixelAfter(w, h, 0, h / 10 + 1, paint), ColAccentLight);
    EXPECT_EQ(PixelAfter(w, h, 0, h / 20, paint), ColPanel);
    EXPECT_EQ(PixelAfter(w, h, barW + gap, h - 1, paint), ColAccent);
    // At level 0.5 the bar ends at about half the height; two pixels above the middle leaves room
    // for rounding.
    EXPECT_EQ(PixelAfter(w, h, barW + gap, h / 2 - 2, paint), ColPanel);
    // Silent bars keep the minimum height.
    EXPECT_EQ(PixelAfter(w, h, 2 * (barW + gap), h - Scale96(2), paint), ColAccent);
    // Together with the check above this fixes the height exactly: the topmost row of the bar is
    // amber, the one over it is background.
    EXPECT_EQ(PixelAfter(w, h, 2 * (barW + gap), h - Scale96(2) - 1, paint), ColPanel);
    EXPECT_EQ(PixelAfter(w, h, barW, h - 1, paint), ColPanel) << "gap between bars";
}

// ---- Station list ------------------------------------------------------------------

TEST_F(DrawingTest, ListShowsStationsPlaceholderAndCurrentMarker) {
    WriteProgramFile("favoriten.txt", "# nur Kommentare\n");
    Form->ReloadStations();
    EXPECT_TRUE(Form->FavouritesTab()->Active());
    EXPECT_FALSE(Form->AllStationsTab()->Active());
    // The hint for an empty list is itself a row, so the count is 1 and not 0.
    ASSERT_EQ(ListBoxCount(Form->StationList()), 1);
    EXPECT_EQ(ListBoxItem(Form->StationList(), 0),
              "Noch keine Favoriten: Stern drücken oder favoriten.txt bearbeiten");
    TMainFormTestAccess(*Form).SetShowFavourites(false);
    Form->FillStationList();  // no stations.xml in the program folder
    EXPECT_TRUE(Form->AllStationsTab()->Active());
    EXPECT_EQ(ListBoxItem(Form->StationList(), 0), "Keine Senderliste (stations.xml) gefunden");

    WriteProgramFile("favoriten.txt", "Eins = http://127.0.0.1:1/eins\nZwei = http://127.0.0.1:1/zwei\n");
    TMainFormTestAccess(*Form).SetShowFavourites(true);
    Form->ReloadStations();
    ASSERT_EQ(ListBoxCount(Form->StationList()), 2);
    EXPECT_EQ(ListBoxItem(Form->StationList(), 1), "Zwei");
    TPlayerCoreTestAccess(Form->Core()).SetCurrentStation(Form->Core().Lists().Favourites()[1]);
    // The lines written above carry no bit rate, so one is added to a copy of the list and the
    // copy put back. The current station was set before that and still has none; row 1 must be
    // marked all the same, so the match must not depend on the bit rate.
    TStationArray favourites = Form->Core().Lists().Favourites();
    favourites[1].Bitrate = "128";
    Form->Core().Lists().Replace(favourites, {});

    const int w = ListBoxClientWidth(Form->StationList()), rowH = Scale96(40);
    auto row = [&](int index, bool selected) {
        // index and selected are captured by value because they are parameters of the outer lambda
        // and are gone by the time the painter runs.
        return [&, index, selected](cairo_t* cr) { Form->DrawStationItem(cr, index, 0, selected); };
    };
    EXPECT_EQ(PixelAfter(w, rowH, 1, rowH / 2, row(1, false)), ColAccent) << "marker bar";
    // The marker bar starts at Scale96(8); the pixel row just above it must still be background.
    EXPECT_EQ(PixelAfter(w, rowH, 1, Scale96(8) - 1, row(1, false)), ColWindow);
    EXPECT_EQ(PixelAfter(w, rowH, 1, rowH / 2, row(0, false)), ColWindow);
    EXPECT_EQ(PixelAfter(w, rowH, 1, rowH / 2, row(0, true)), ColButton) << "selected row";
    EXPECT_EQ(PixelAfter(w, rowH, w - 1, rowH / 2, row(1, false)), ColWindow);
    // Bit rate right-aligned: some muted ink near the right edge of row 1 only.
    auto inkNearRight = [&](int index) {
        // Looks at the middle third of the row, from 60 to 14 scaled pixels before the right edge.
        // Every probe paints the row again, so it stops at the first ink found.
        for (int x = w - Scale96(60); x < w - Scale96(14); ++x)
            for (int y = rowH / 3; y < rowH * 2 / 3; ++y)
                if (PixelAfter(w, rowH, x, y, row(index, false)) != ColWindow) return true;
        return false;
    };
    EXPECT_TRUE(inkNearRight(1));
    EXPECT_FALSE(inkNearRight(0));
}

// A long name ends with "…" and a gap before the bit-rate column.
TEST_F(DrawingTest, LongNamesEndBeforeTheBitrateColumn) {
    // Sixty capital W are wider than the row in any usual font, so the name has to be shortened.
    WriteProgramFile("favoriten.txt", "Kurz = http://127.0.0.1:1/kurz\n" + std::string(60, 'W') +
                                          " Sender mit langem Namen = http://127.0.0.1:1/lang\n");
    Form->ReloadStations();
    ASSERT_EQ(ListBoxCount(Form->StationList()), 2);
    TStationArray favourites = Form->Core().Lists().Favourites();
    // Both rows get the same bit rate, so its column starts at the same x in both. The short row
    // then shows where that is, and the long row can be measured against it.
    for (TStation& st : favourites) st.Bitrate = "128";
    Form->Core().Lists().Replace(favourites, {});
    const int w = ListBoxClientWidth(Form->StationList()), rowH = Scale96(40);
    // Columns of a row holding anything but background.
    auto inkColumns = [&](int index) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, rowH);
        cairo_t* cr = cairo_create(surface);
        Form->DrawStationItem(cr, index, 0, false);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        std::vector<bool> ink(size_t(w), false);
        // The middle half of the row holds the text; leaving out the top and bottom quarters keeps
        // edges between rows from counting as ink.
        for (int y = rowH / 4; y < rowH * 3 / 4; ++y) {
            const auto* line = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                                 y * cairo_image_surface_get_stride(surface));
            for (int x = 0; x < w; ++x) ink[size_t(x)] = ink[size_t(x)] || (line[x] & 0xFFFFFF) != ColWindow;
        }
        cairo_surface_destroy(surface);
        return ink;
    };
    const std::vector<bool> shortRow = inkColumns(0), longRow = inkColumns(1);
    // Starts at the middle, to the right of the short name, so the first ink met is the left edge
    // of the bit rate. If none was drawn, the scan ends at w and the assertion below reports it.
    int bitrateLeft = w / 2;
    while (bitrateLeft < w && !shortRow[size_t(bitrateLeft)]) ++bitrateLeft;
    ASSERT_LT(bitrateLeft, w - Scale96(14)) << "no bit rate drawn";
    // At 96 dpi the nine columns before the bit rate must be empty; if it starts at 250, these are
    // 241 to 249.
    for (int x = bitrateLeft - Scale96(10) + 1; x < bitrateLeft; ++x) EXPECT_FALSE(longRow[size_t(x)]) << "ink at " << x;
    auto inkAt = [&](int, int x) { return bool(longRow[size_t(x)]); };
    // Guards against an empty row, which would pass the gap check without any name in it.
    EXPECT_TRUE(inkAt(1, Scale96(14) + 2)) << "the name is drawn";

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
    cairo_t* cr = cairo_create(surface);
    PangoFontDescription* font = SansFont(10, false);
    const std::string fitted = FitTextToWidth(cr, font, Form->Core().Lists().Shown()[1].Name, 150);
    int tw = 0, th = 0;
    TextExtent(cr, font, fitted, tw, th);
    EXPECT_LE(tw, 150);
    // The ellipsis takes three bytes in UTF-8, so the last three bytes are compared.
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "\u2026");
    EXPECT_EQ(FitTextToWidth(cr, font, "Kurz", 150), "Kurz");
    pango_font_description_free(font);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// The list's scroll bar wears the window's dark palette, not the desktop's light one.
TEST_F(DrawingTest, ScrollBarIsDark) {
    GtkWidget* bar = ListBoxScrollBar(Form->StationList());
    // GTK attaches the themed style late; without this call the widget could still hold the
    // default one and the colours read below would not be those it is drawn with.
    gtk_widget_ensure_style(bar);
    GtkStyle* style = gtk_widget_get_style(bar);
    // GdkColor has 16 bits per channel; the upper eight are kept and packed as 0xRRGGBB. A red of
    // 0x2A2A becomes 0x2A and lands at 0x2A0000.
    auto colour = [](const GdkColor& c) { return TColor((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8)); };
    EXPECT_EQ(colour(style->bg[GTK_STATE_NORMAL]), ColButtonDown) << "slider";
    EXPECT_EQ(colour(style->bg[GTK_STATE_ACTIVE]), ColPanel) << "trough";
}

TEST_F(DrawingTest, LongListScrollsAndHitTestsWithTheOffset) {
    std::vector<std::string> names;
    for (int i = 0; i < 50000; ++i) names.push_back("Sender " + std::to_string(i));
    ListBoxSetItems(Form->StationList(), names);
    Pump();
    const int rowH = ListBoxRowHeight(Form->StationList());
    // Half a row past the top of row 25000. A hit test adds the offset to y and divides by the row
    // height: with rows of 40, 1000020 / 40 gives row 25000 and 1000060 / 40 gives 25001.
    ListBoxScrollTo(Form->StationList(), 25000 * rowH + rowH / 2);
    EXPECT_EQ(ListBoxItemAtPos(Form->StationList(), 5, 0), 25000);
    EXPECT_EQ(ListBoxItemAtPos(Form->StationList(), 5, rowH), 25001);
    // Far beyond the end; the list must stop where the last row touches the bottom edge, so the
    // lowest visible pixel belongs to item 49999.
    ListBoxScrollTo(Form->StationList(), 1 << 30);
    EXPECT_EQ(ListBoxItemAtPos(Form->StationList(), 5, Scale96(284) - 1), 49999);
    EXPECT_EQ(ListBoxItemAtPos(Form->StationList(), -1, 5), -1);
    ListBoxSetItemIndex(Form->StationList(), 10);
    EXPECT_EQ(ListBoxItemIndex(Form->StationList()), 10);
    // The list stood at its end, so choosing row 10 must scroll up to it, and only until that row
    // is the topmost one.
    EXPECT_EQ(ListBoxTopOffset(Form->StationList()), 10 * rowH);
}

TEST_F(DrawingTest, ListKeysMoveTheSelection) {
    ListBoxSetItems(Form->StationList(), {"A", "B", "C", "D"});
    GtkWidget* area = ListBoxArea(Form->StationList());
    // The key events below are sent to the top-level window, which passes them on to the widget
    // with the focus; without the focus the list would not get them.
    gtk_widget_grab_focus(area);
    auto press = [&](guint keyval) {
        GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
        // gdk_event_free releases the event's window, so the event needs a reference of its own;
        // otherwise each key press would take one away from the real window.
        ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Form->Window())));
        ev->key.keyval = keyval;
        ev->key.time = GDK_CURRENT_TIME;
        // Handles the event before returning, so the selection can be read right away without
        // pumping.
        gtk_main_do_event(ev);
        gdk_event_free(ev);
        return ListBoxItemIndex(Form->StationList());
    };
    EXPECT_EQ(ListBoxItemIndex(Form->StationList()), -1);
    // With nothing selected (-1), Down picks the first row. At either end the selection stays put
    // rather than wrapping round, as the second Down at 3 and the Up at 0 show.
    EXPECT_EQ(press(GDK_Down), 0);
    EXPECT_EQ(press(GDK_Down), 1);
    EXPECT_EQ(press(GDK_End), 3);
    EXPECT_EQ(press(GDK_Down), 3);
    EXPECT_EQ(press(GDK_Home), 0);
    EXPECT_EQ(press(GDK_Up), 0);
}

// ---- Screenshots -----------------------------------------------------------------
// Renders the window with sample content into $KW_SCREENSHOT_DIR/window-<dpi>.png.
// Run: test_window_drawing --gtest_also_run_disabled_tests --gtest_filter=Screenshot*

class Screenshot : public DrawingTest {};

TEST_F(Screenshot, DISABLED_Window) {
    const char* dir = std::getenv("KW_SCREENSHOT_DIR");
    ASSERT_NE(dir, nullptr) << "set KW_SCREENSHOT_DIR";
    // Two stations with a logo from a server on loopback, two with their tiles.
    const kwtest::DirectoryServer site([](const std::string& target) {
        return kwtest::DirectoryServer::Reply{200, kwtest::SolidPng(64, 64, target == "/jazz.png" ? 0x1E5AA8 : 0xC62828)};
    });
    WriteProgramFile("favoriten.txt", "Klangwerft Jazz = http://127.0.0.1:1/jazz  logo=" + site.Base() +
                                          "/jazz.png\nNordwelle = http://127.0.0.1:1/nord  logo=" + site.Base() +
                                          "/nord.png\nRadio Ölberg = http://127.0.0.1:1/oel\n"
                                          "Klassik Kanal = http://127.0.0.1:1/klassik\n");
    Form->ReloadStations();
    Pump();
    // Logos arrive while the main loop runs, so the test pumps until the second favourite's is
    // settled; a picture taken earlier could show a tile in its place.
    ASSERT_TRUE(PumpUntil([&] { return Form->StationLogos().Settled(Form->Core().Lists().Favourites()[1]); }, 20000));
    TStationArray favourites = Form->Core().Lists().Favourites();
    favourites[0].Bitrate = "128";
    favourites[2].Bitrate = "192";
    Form->Core().Lists().Replace(favourites, {});
    TPlayerCoreTestAccess(Form->Core()).SetCurrentStation(favourites[0]);
    Form->FitCaption(Form->StationLabel(), Form->Core().Connection().CurrentStation().Name);
    Form->SetTickerText(LongTitle());
    // No pause and an offset of 40 show the title in mid-scroll; with the timers stopped it stays
    // there for every picture.
    TMainFormTestAccess(*Form).TickerPause() = 0;
    TMainFormTestAccess(*Form).TickerOffset() = 40;
    Form->FitCaption(Form->StreamInfoLabel(), "MP3 · 128 kbit/s");
    Form->ShowStatus("Timeshift: Pause", ColAccent);
    // The recording line and the timeshift label as the player writes them.
    Form->Recording().State.Kind = rkInstant;
    // Makes the recording look 42 seconds old; the file name below is built from the same start
    // time, so the two agree.
    Form->Recording().State.Start = Now() - 42 * OneSecond;
    Form->Recording().State.File = RecordingsFolder(Form->AppFolder()) + "/Klangwerft Jazz_" +
                                 FormatFileTimeStamp(Form->Recording().State.Start) + ".mp3";
    Form->UpdateRecordLine();
    TPlayerCoreTestAccess(Form->Core()).SetPlayMode(pmTsPaused);
    TPlayerCoreTestAccess(Form->Core()).SetPlayWanted(true);
    // Called after mode and play wish have been set, so that the buttons are brought in line with
    // both.
    Form->UpdateButtons();
    Form->FitCaption(Form->TimeshiftLabel(), "-" + FormatMinSec(16) + " zu Live");
    Form->TimeshiftSlider()->SetPosition(70);
    // A falling slope from 0.95 at bar 0 to 0.95 - 47 * 0.018 = 0.104 at bar 47. Bars 0 to 13 are
    // above 0.7 and show the peak colour, so both colours are in the picture.
    for (int i = 0; i < 48; ++i) TMainFormTestAccess(*Form).SpectrumLevels()[size_t(i)] = float(0.95 - i * 0.018);
    gtk_widget_queue_draw(Form->Window());
    // Pumps between asking for the redraw and reading the window, since the pixels are taken from
    // what has really been painted. A failed assertion in here leaves only this lambda; the test
    // goes on with the next picture.
    const auto save = [&](const std::string& name) {
        gtk_widget_queue_draw(Form->Window());
        Pump();
        gint w = 0, h = 0;
        GdkWindow* win = gtk_widget_get_window(Form->Window());
        gdk_drawable_get_size(win, &w, &h);
        GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, win, nullptr, 0, 0, 0, 0, w, h);
        ASSERT_NE(shot, nullptr);
        // The resolution in the name keeps runs at different dpi from overwriting each other.
        const std::string path = std::string(dir) + "/" + name + "-" + std::to_string(ScreenPPI()) + ".png";
        EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
        g_object_unref(shot);
    };
    save("window");
    // The search tab while timeshift plays, and live with the look-back.
    Form->ShowSearchClick();
    save("search-timeshift");
    TPlayerCoreTestAccess(Form->Core()).SetPlayMode(pmLive);
    TPlayerCoreTestAccess(Form->Core()).SetLookback(true);
    Form->UpdateButtons();
    Form->FitCaption(Form->TimeshiftLabel(), "R\u00FCckblick " + FormatMinSec(95));
    save("search-lookback");
    TPlayerCoreTestAccess(Form->Core()).SetLookback(false);
    // The recording was only pretended by setting its state, so that state is put back, like the
    // play mode and the play wish, before the form is torn down.
    Form->Recording().State.Kind = rkNone;
    TPlayerCoreTestAccess(Form->Core()).SetPlayMode(pmLive);
    TPlayerCoreTestAccess(Form->Core()).SetPlayWanted(false);
}

// The "Verlauf" tab with titles of today and yesterday, one of them chosen.
TEST_F(Screenshot, DISABLED_History) {
    const char* dir = std::getenv("KW_SCREENSHOT_DIR");
    ASSERT_NE(dir, nullptr) << "set KW_SCREENSHOT_DIR";
    THistoryList entries;
    const char* const titles[] = {"Miles Davis - So What", "Nina Simone - Feeling Good",
                                  "Ein sehr langer Titel einer Band, deren Name nicht aufhört - und ihr Lied",
                                  "Nachrichten", "Kraftwerk - Das Model"};
    // Newest first, seven minutes apart: 0, 7 and 14 minutes ago, then from the fourth title on a
    // whole day more, so 1 day and 21 minutes and 1 day and 28 minutes. Even entries carry one
    // station name, odd ones the other.
    for (size_t i = 0; i < std::size(titles); ++i)
        entries.push_back({Now() - double(i) * 7 * OneMinute - (i >= 3 ? 1.0 : 0.0),
                           i % 2 ? "Nordwelle" : "Klangwerft Jazz", "http://127.0.0.1:1/jazz", titles[i], 0});
    WriteProgramFile(HistoryFileName, HistoryFileText(entries));
    // The form made in SetUp was built before the history file was written, so the form is created
    // again to start with these entries.
    CreateForm();
    ASSERT_TRUE(Form);
    Form->ShowHistoryClick();
    Form->HistoryView().SelectRow(1);
    Pump();
    gint w = 0, h = 0;
    GdkWindow* win = gtk_widget_get_window(Form->Window());
    gdk_drawable_get_size(win, &w, &h);
    GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, win, nullptr, 0, 0, 0, 0, w, h);
    ASSERT_NE(shot, nullptr);
    const std::string path = std::string(dir) + "/history-" + std::to_string(ScreenPPI()) + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
}

}  // namespace
