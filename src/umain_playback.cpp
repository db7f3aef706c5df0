// Placeholder bodies; replaced by the real implementation.
#include "umain.h"

void TMainForm::PlayStation(const TStation& /*station*/, bool /*force*/) {  }
void TMainForm::StopPlayback() {  }
void TMainForm::StopStream() {  }
void TMainForm::BeginConnect(const TStation& /*station*/) {  }
void TMainForm::ConnectFinished(int32_t /*token*/, kw_handle /*handle*/, int32_t /*errorCode*/) {  }
void TMainForm::WatchConnection() {  }
void TMainForm::RetryConnect() {  }
void TMainForm::ToggleStartStop() {  }
void TMainForm::StepStation(int /*delta*/) {  }
void TMainForm::StationListMouseUp(int /*button*/, int /*x*/, int /*y*/) {  }
void TMainForm::StationListKeyDown(unsigned& /*key*/) {  }
void TMainForm::ShowFavouritesClick() {  }
void TMainForm::ShowAllStationsClick() {  }
void TMainForm::VolumeChange() {  }
void TMainForm::FavouriteClick() {  }
