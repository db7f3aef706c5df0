// Station list filling and row drawing, and the now-playing ticker.
#include <algorithm>
#include <cmath>

#include "ucontrols.h"
#include "uhistory_view.h"
#include "ulistbox.h"
#include "umain.h"

namespace {

// Milliseconds from a clock that does not jump when the system time is set, so the ticker's steps
// stay even.
int64_t MonotonicMs() { return g_get_monotonic_time() / 1000; }

const char* const NoFavouritesText = "Noch keine Favoriten: Stern drücken oder favoriten.txt bearbeiten";
const char* const NoStationsText = "Keine Senderliste (stations.xml) gefunden";

// Fonts of the rows and the ticker, made once.
struct TListFonts {
    PangoFontDescription* Placeholder = SansFont(10, false);
    PangoFontDescription* Name = SansFont(11, false);
    PangoFontDescription* CurrentName = SansFont(11, true);
    PangoFontDescription* Bitrate = SansFont(8, false);
    PangoFontDescription* Ticker = SansFont(16, true);
};

// The fonts are created on the first call, not at program start, and are kept until the program
// ends. Callers must not free them.
const TListFonts& Fonts() {
    static const TListFonts fonts;
    return fonts;
}

}  // namespace

void TMainForm::ReloadStations() {
    FCore.Lists().Load();
    FillStationList();
}

void TMainForm::FillStationList() {
    // Refilling the list already shown (after the star, or its tab pressed
    // again) keeps the scroll position and the selected station.
    const bool sameList = FFilledWithFavourites == FShowFavourites && FFilledWithSearch == FShowSearch;
    // Offset and selection have to be read before the lists and rows are replaced below, as they
    // describe the old content.
    const int offset = ListBoxTopOffset(FStationList);
    const int selected = ListBoxItemIndex(FStationList);
    TStationLists& lists = FCore.Lists();
    // Copied as a string because Shown() is about to change. With nothing selected, or a text row
    // below the stations, it stays empty.
    const std::string selectedUrl =
        selected >= 0 && selected < int(lists.Shown().size()) ? lists.Shown()[size_t(selected)].Url : std::string();

    // Search wins over the favourites flag, which keeps its value meanwhile.
    if (FShowSearch)
        lists.ShowSearchResults(SearchStations());
    else if (FShowFavourites)
        lists.ShowFavourites();
    else
        lists.ShowAllStations();
    std::vector<std::string> rows;
    rows.reserve(std::max<size_t>(lists.Shown().size() + 1, 1));
    for (const TStation& st : lists.Shown()) rows.push_back(st.Name);
    // Extra rows go behind the stations, so that a row number below Shown().size() is also the
    // station's index. DrawStationItem and the selection above rely on this.
    if (FShowSearch)
        for (std::string& extra : SearchExtraRows()) rows.push_back(std::move(extra));
    if (rows.empty()) rows.push_back(FShowFavourites ? NoFavouritesText : NoStationsText);
    ListBoxSetItems(FStationList, std::move(rows));
    // Remembered only after filling: the next call compares against these two to tell a refill
    // from a change of list.
    FFilledWithFavourites = FShowFavourites;
    FFilledWithSearch = FShowSearch;
    if (sameList) {
        ListBoxScrollTo(FStationList, offset);
        // The station is looked up again by its URL because its row may have moved, for example
        // after a favourite above it was removed. A negative row leaves the selection alone.
        const int row = RowOfUrl(lists.Shown(), selectedUrl, selected, false);
        if (row >= 0) ListBoxSetItemIndex(FStationList, row, false);
    }
    FFavouritesTab->SetActive(FShowFavourites && !FShowSearch && !HistoryShown());
    FAllStationsTab->SetActive(!FShowFavourites && !FShowSearch && !HistoryShown());
    UpdateButtons();
}

bool TMainForm::HistoryShown() const { return FHistory && FHistory->Shown(); }

void TMainForm::ShowHistoryClick() {
    // The station list keeps what it shows (the next and previous station
    // step through it); the history's rows take its place meanwhile.
    FShowSearch = false;
    // The rows and FFilledWithSearch stay as they are. If search results were listed, the next
    // fill without search therefore counts as a change of list and restores no scroll position.
    FHistory->Show(true);
    gtk_widget_hide(FStationList);
    FFavouritesTab->SetActive(false);
    FAllStationsTab->SetActive(false);
    UpdateSearchControls();
}

// Does not light a tab again: FillStationList does that and asks HistoryShown(), so the history
// has to be left before the list is filled.
void TMainForm::LeaveHistory() {
    if (!HistoryShown()) return;
    FHistory->Show(false);
    gtk_widget_show(FStationList);
}

void TMainForm::SelectPlayingRow() {
    if (FStationList == nullptr) return;
    const int row = FCore.MarkedRow();
    if (row >= 0) ListBoxSetItemIndex(FStationList, row);
}

void TMainForm::DrawStationItem(cairo_t* cr, int index, int top, bool selected) {
    if (index < 0 || index >= ListBoxCount(FStationList)) return;
    const int left = 0, right = ListBoxClientWidth(FStationList), bottom = top + Scale96(40);
    const TStationArray& shown = FCore.Lists().Shown();
    // Rows past the stations are plain texts, either the placeholder or a search's extra rows.
    // They have no TStation, so this return must come before the array is indexed.
    if (index >= int(shown.size())) {
        FillRect(cr, left, top, right, bottom, ColWindow);
        DrawText(cr, Fonts().Placeholder, ListBoxItem(FStationList, index), left + Scale96(14),
                 top + Scale96(10), ColMuted);
        return;
    }
    const TStation& st = shown[size_t(index)];
    if (selected) ShowSearchInfo(index);  // the selected result's details beside the search field
    const bool current = index == FCore.MarkedRow();
    FillRect(cr, left, top, right, bottom, selected ? ColButton : ColWindow);
    if (current)
        FillRect(cr, left, top + Scale96(8), left + Scale96(3), bottom - Scale96(8), ColAccent);
    const PangoFontDescription* nameFont = current ? Fonts().CurrentName : Fonts().Name;
    int tw = 0, th = 0;
    // Returns where the name begins. At 96 dpi the 40 pixel row leaves a 32 pixel logo, so the
    // name starts at 14 + 32 + 10 = 56.
    const int nameLeft = DrawRowLogo(cr, st, left + Scale96(14), top, bottom - top);
    // The name ends with "…" before the bit-rate column.
    int nameRight = right - Scale96(14);
    if (!st.Bitrate.empty()) {
        const std::string b = st.Bitrate + " kbit/s";
        TextExtent(cr, Fonts().Bitrate, b, tw, th);
        DrawText(cr, Fonts().Bitrate, b, right - tw - Scale96(14), top + (bottom - top - th) / 2,
                 ColMuted);
        // Must be computed before tw is reused for the name. In a row 300 wide with a 50 wide bit
        // rate the name ends at 300 - 50 - 14 - 10 = 226, leaving it 170 pixels.
        nameRight = right - tw - Scale96(14) - Scale96(10);
    }
    const std::string name = FitTextToWidth(cr, nameFont, st.Name, nameRight - nameLeft);
    // Measured again after shortening, since the height that centres the name depends on its own
    // font and not on the bit rate's.
    TextExtent(cr, nameFont, name, tw, th);
    DrawText(cr, nameFont, name, nameLeft, top + (bottom - top - th) / 2,
             current ? ColAccentLight : ColText);
}

void TMainForm::SetTickerText(const std::string& text) {
    // Setting the same title again must not throw a running ticker back to its start.
    if (text == FTickerText) return;
    FTickerText = text;
    FTickerStrip.SetText(FTickerText, Fonts().Ticker, FMeasureBitmap);
    FTickerWidth = FTickerStrip.TextWidth();
    FTickerOffset = 0;
    // Milliseconds the text stands still before it scrolls; TickerStep counts them down. The tick
    // time is reset with it, so time before the new text is not taken off the pause.
    FTickerPause = 2500;
    FTickerLastTick = MonotonicMs();
    if (FTickerBox) gtk_widget_queue_draw(FTickerBox);
}

void TMainForm::PaintTicker(cairo_t* cr) {
    GtkAllocation a;
    gtk_widget_get_allocation(FTickerBox, &a);
    // The gap of 70 must match the one in TickerStep, which uses it to decide when a round is
    // complete.
    FTickerStrip.Paint(cr, a.width, a.height, FTickerOffset, a.width < FTickerWidth, Scale96(70));
}

void TMainForm::TickerStep() {
    const int64_t now = MonotonicMs();
    // After a long break between ticks the text moves on by 250 ms at most instead of leaping
    // ahead.
    const int64_t dt = std::clamp<int64_t>(now - FTickerLastTick, 0, 250);
    FTickerLastTick = now;
    int width = -1;
    gtk_widget_get_size_request(FTickerBox, &width, nullptr);
    // Text that fits stands still. The tick time has already been updated above, so no time piles
    // up meanwhile.
    if (width >= FTickerWidth) return;
    if (FTickerPause > 0) {
        // What is left of the step when the pause runs out is dropped; movement begins with the
        // next tick.
        FTickerPause = std::max<int64_t>(FTickerPause - dt, 0);
        return;
    }
    const double before = FTickerOffset;
    // 30 pixels a second at 96 dpi: a 60 ms tick adds 1.8 pixels. The offset is fractional so that
    // such small steps add up instead of being rounded away.
    FTickerOffset += Scale96(30) * double(dt) / 1000.0;
    // One round is the text plus the gap: a 500 pixel text starts over at 570, after 19 seconds of
    // scrolling, and then rests again.
    if (FTickerOffset >= FTickerWidth + Scale96(70)) {
        FTickerOffset = 0;
        FTickerPause = 2500;
    }
    // The strip is painted at whole pixels: a step within the same pixel shows nothing new.
    if (std::nearbyint(FTickerOffset) != std::nearbyint(before)) gtk_widget_queue_draw(FTickerBox);
}
