// Station list filling and row drawing, and the now-playing ticker.
#include <algorithm>
#include <cmath>

#include "ucontrols.h"
#include "ulistbox.h"
#include "umain.h"

namespace {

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

const TListFonts& Fonts() {
    static const TListFonts fonts;
    return fonts;
}

}  // namespace

void TMainForm::ReloadStations() {
    LoadFavourites(AppFolder, Core.Favourites);
    LoadStations(Core.Folders().Program, Core.Stations);
    FillStationList();
}

void TMainForm::FillStationList() {
    // Refilling the list already shown (after the star, or its tab pressed
    // again) keeps the scroll position and the selected station.
    const bool sameList = FilledWithFavourites == ShowFavourites && FilledWithSearch == ShowSearch;
    const int offset = ListBoxTopOffset(StationList);
    const int selected = ListBoxItemIndex(StationList);
    const std::string selectedUrl =
        selected >= 0 && selected < int(Core.ShownList.size()) ? Core.ShownList[size_t(selected)].Url : std::string();

    Core.ShownList = ShowSearch ? SearchStations() : ShowFavourites ? Core.Favourites : Core.Stations;
    std::vector<std::string> rows;
    rows.reserve(std::max<size_t>(Core.ShownList.size() + 1, 1));
    for (const TStation& st : Core.ShownList) rows.push_back(st.Name);
    if (ShowSearch)
        for (std::string& extra : SearchExtraRows()) rows.push_back(std::move(extra));
    if (rows.empty()) rows.push_back(ShowFavourites ? NoFavouritesText : NoStationsText);
    ListBoxSetItems(StationList, std::move(rows));
    FilledWithFavourites = ShowFavourites;
    FilledWithSearch = ShowSearch;
    if (sameList) {
        ListBoxScrollTo(StationList, offset);
        const int row = RowOfUrl(Core.ShownList, selectedUrl, selected, false);
        if (row >= 0) ListBoxSetItemIndex(StationList, row, false);
    }
    FavouritesTab->SetActive(ShowFavourites && !ShowSearch);
    AllStationsTab->SetActive(!ShowFavourites && !ShowSearch);
    UpdateButtons();
}

void TMainForm::SelectPlayingRow() {
    if (StationList == nullptr) return;
    const int row = Core.MarkedRow();
    if (row >= 0) ListBoxSetItemIndex(StationList, row);
}

void TMainForm::DrawStationItem(cairo_t* cr, int index, int top, bool selected) {
    if (index < 0 || index >= ListBoxCount(StationList)) return;
    const int left = 0, right = ListBoxClientWidth(StationList), bottom = top + Scale96(40);
    if (index >= int(Core.ShownList.size())) {
        FillRect(cr, left, top, right, bottom, ColWindow);
        DrawText(cr, Fonts().Placeholder, ListBoxItem(StationList, index), left + Scale96(14),
                 top + Scale96(10), ColMuted);
        return;
    }
    const TStation& st = Core.ShownList[size_t(index)];
    if (selected) ShowSearchInfo(index);  // the selected result's details beside the search field
    const bool current = index == Core.MarkedRow();
    FillRect(cr, left, top, right, bottom, selected ? ColButton : ColWindow);
    if (current)
        FillRect(cr, left, top + Scale96(8), left + Scale96(3), bottom - Scale96(8), ColAccent);
    const PangoFontDescription* nameFont = current ? Fonts().CurrentName : Fonts().Name;
    int tw = 0, th = 0;
    const int nameLeft = DrawRowLogo(cr, st, left + Scale96(14), top, bottom - top);
    // The name ends with "…" before the bit-rate column.
    int nameRight = right - Scale96(14);
    if (!st.Bitrate.empty()) {
        const std::string b = st.Bitrate + " kbit/s";
        TextExtent(cr, Fonts().Bitrate, b, tw, th);
        DrawText(cr, Fonts().Bitrate, b, right - tw - Scale96(14), top + (bottom - top - th) / 2,
                 ColMuted);
        nameRight = right - tw - Scale96(14) - Scale96(10);
    }
    const std::string name = FitTextToWidth(cr, nameFont, st.Name, nameRight - nameLeft);
    TextExtent(cr, nameFont, name, tw, th);
    DrawText(cr, nameFont, name, nameLeft, top + (bottom - top - th) / 2,
             current ? ColAccentLight : ColText);
}

void TMainForm::SetTickerText(const std::string& text) {
    if (text == TickerText) return;
    TickerText = text;
    TickerStrip.SetText(TickerText, Fonts().Ticker, MeasureBitmap);
    TickerWidth = TickerStrip.TextWidth();
    TickerOffset = 0;
    TickerPause = 2500;
    TickerLastTick = MonotonicMs();
    if (TickerBox) gtk_widget_queue_draw(TickerBox);
}

void TMainForm::PaintTicker(cairo_t* cr) {
    GtkAllocation a;
    gtk_widget_get_allocation(TickerBox, &a);
    TickerStrip.Paint(cr, a.width, a.height, TickerOffset, a.width < TickerWidth, Scale96(70));
}

void TMainForm::TickerStep() {
    const int64_t now = MonotonicMs();
    const int64_t dt = std::clamp<int64_t>(now - TickerLastTick, 0, 250);
    TickerLastTick = now;
    int width = -1;
    gtk_widget_get_size_request(TickerBox, &width, nullptr);
    if (width >= TickerWidth) return;
    if (TickerPause > 0) {
        TickerPause = std::max<int64_t>(TickerPause - dt, 0);
        return;
    }
    const double before = TickerOffset;
    TickerOffset += Scale96(30) * double(dt) / 1000.0;
    if (TickerOffset >= TickerWidth + Scale96(70)) {
        TickerOffset = 0;
        TickerPause = 2500;
    }
    // The strip is painted at whole pixels: a step within the same pixel shows nothing new.
    if (std::nearbyint(TickerOffset) != std::nearbyint(before)) gtk_widget_queue_draw(TickerBox);
}
