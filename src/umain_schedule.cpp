// Placeholder bodies; replaced by the real implementation.
#include "umain.h"

void TMainForm::ScheduleTick() {  }
void TMainForm::ScheduleClick() {  }
