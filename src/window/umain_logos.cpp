// The stations' logos in the window: beside each row of the lists, larger
// in the now-playing panel, and as the picture of the playing station on
// the desktop (the title notifications, MPRIS). TStationLogos fetches them.
#include <algorithm>

#include "ucontrols.h"
#include "ulistbox.h"
#include "ulogoimage.h"
#include "umain.h"
#include "umpris.h"

namespace {

constexpr int RowLogoMargin = 4;  // above and below the logo in its row (96 dpi)
constexpr int RowTextGap = 10;    // between the logo and the name (96 dpi)

// The first station of `list` at `url` that names a logo.
const TStation* WithLogoAt(const TStationArray& list, const std::string& url) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&url](const TStation& s) { return s.Url == url && !s.Logo.empty(); });
    return found == list.end() ? nullptr : &*found;
}

}  // namespace

TStation TMainForm::StationWithLogo(const TStation& station) const {
    if (!station.Logo.empty() || station.Url.empty()) return station;
    for (const TStationArray* list : {&FCore.Lists().Shown(), &FCore.Lists().Favourites(), &FCore.Lists().Stations()})
        if (const TStation* known = WithLogoAt(*list, station.Url)) {
            TStation named = station;
            named.Logo = known->Logo;
            return named;
        }
    return station;
}

int TMainForm::DrawRowLogo(cairo_t* cr, const TStation& station, int left, int top, int rowHeight) {
    const int margin = Scale96(RowLogoMargin);
    const int size = rowHeight - 2 * margin;
    DrawStationLogo(cr, FLogos->Picture(station), station.Name, left, top + margin, size);
    return left + size + Scale96(RowTextGap);
}

void TMainForm::PaintPanelLogo(cairo_t* cr) {
    GtkAllocation a;
    gtk_widget_get_allocation(FPanelLogoBox, &a);
    FillRect(cr, 0, 0, a.width, a.height, ColPanel);
    const TStation station = StationWithLogo(FCore.Connection().CurrentStation());
    if (station.Url.empty()) return;
    DrawStationLogo(cr, FLogos->Picture(station), station.Name, 0, 0, std::min(a.width, a.height));
}

void TMainForm::LogosChanged() {
    if (FStationList) ListBoxInvalidate(FStationList);
    ShowStationPicture();
}

void TMainForm::ShowStationPicture() {
    const std::string file = FLogos->DesktopFile(StationWithLogo(FCore.Connection().CurrentStation()));
    FTitleNotifier.SetIcon(file.empty() ? FCore.Folders().Program + "player.ico" : file);
    if (FPanelLogoBox) gtk_widget_queue_draw(FPanelLogoBox);
    if (FMpris) FMpris->ArtChanged();
}
