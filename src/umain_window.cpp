// Placeholder bodies; replaced by the real implementation.
#include "umain.h"

void TMainForm::BuildUi() {  }
void TMainForm::ShowStatus(const std::string& /*text*/, TColor /*colour*/) {  }
void TMainForm::FitCaption(GtkWidget* /*label*/, const std::string& /*text*/) {  }
void TMainForm::UpdateButtons() {  }
void TMainForm::LoadWindowIcon() {  }
void TMainForm::OpenWebsite() {  }
void TMainForm::PaintLogo(cairo_t* /*cr*/) {  }
void TMainForm::LogoMouseEnter() {  }
void TMainForm::LogoMouseLeave() {  }
const char* const WebsiteUrl = "https://klangwerft.example.org/";
