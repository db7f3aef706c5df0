// Placeholder bodies; replaced by the real implementation.
#include "umain.h"

void TMainForm::ReloadStations() {  }
void TMainForm::FillStationList() {  }
void TMainForm::DrawStationItem(cairo_t* /*cr*/, int /*index*/, int /*top*/, bool /*selected*/) {  }
void TMainForm::SetTickerText(const std::string& /*text*/) {  }
void TMainForm::PaintTicker(cairo_t* /*cr*/) {  }
void TMainForm::TickerStep() {  }
