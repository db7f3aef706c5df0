// Placeholder bodies; replaced by the real implementation.
#include "umain.h"

void TMainForm::SpectrumTimerTick() {  }
void TMainForm::PaintSpectrum(cairo_t* /*cr*/) {  }
