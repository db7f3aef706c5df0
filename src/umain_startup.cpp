// Placeholder bodies; replaced by the real implementation.
#include "umain.h"

void TMainForm::StoreSettings() {  }
void TMainForm::StartupTimerTick() {  }
void TMainForm::MainTimerTick() {  }
bool TMainForm::FormCloseQuery() { return true; }
void TMainForm::FormClose() {  }
void TMainForm::TrayIconClick() {  }

#include "ucontrols.h"
#include "utimeshift.h"

TMainForm* MainForm = nullptr;
TMainForm::TMainForm() {}
TMainForm::~TMainForm() { MainForm = nullptr; }
