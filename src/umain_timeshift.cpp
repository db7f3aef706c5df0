// Placeholder bodies; replaced by the real implementation.
#include "umain.h"

// Gives the main window's timeshift commands and queries bodies without effect: the commands
// return at once and change no state, both time queries report 0, and the title and minute texts
// come back empty, so callers can link and run against them.
void TMainForm::PauseClick() {  }
void TMainForm::BackClick() {  }
void TMainForm::ForwardClick() {  }
void TMainForm::LiveClick() {  }
void TMainForm::TimeshiftSliderRelease() {  }
void TMainForm::UpdateTimeshiftStatus() {  }
void TMainForm::TsOpenFinished(int32_t /*token*/, kw_handle /*handle*/) {  }
void TMainForm::EndTimeshift() {  }
void TMainForm::StartTimeshift() {  }
void TMainForm::OpenTsPlayback(bool /*playAtOnce*/, double /*positionSeconds*/) {  }
void TMainForm::CloseTsPlayback() {  }
void TMainForm::SkipBy(double /*seconds*/) {  }
double TMainForm::LiveSeconds() { return 0; }
double TMainForm::PlaybackSeconds() { return 0; }
void TMainForm::AddTitleMark(const std::string& /*title*/, double /*position*/) {  }
std::string TMainForm::TitleAt(double /*position*/) { return {}; }
std::string FormatMinSec(double) { return {}; }
