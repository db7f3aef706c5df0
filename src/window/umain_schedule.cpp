// The schedule's side in the window: the runner's tick and the schedule
// dialog. The core's TScheduleRunner (uschedule_runner.h) does the work.
#include "udialogs.h"
#include "umain.h"
#include "utermine.h"

void TMainForm::ScheduleChanged() {
    if (FScheduleDialog && FScheduleDialog->Visible()) FScheduleDialog->FillTerminList();
}

void TMainForm::ScheduleTick() { FScheduleRunner.Tick(); }

void TMainForm::ScheduleClick() {
    if (!FScheduleDialog) FScheduleDialog = CreateTermineForm(FScheduleRunner.Schedule, FWindow);
    FScheduleDialog->SetStations(FCore.Lists().Favourites(), FCore.Lists().Stations(), FCore.Connection().PlayWanted() ? FCore.Connection().CurrentStation().Url : "");
    FScheduleDialog->ShowRecordFormat(FRecording.Options().Format == TRecordFormat::Original);
    FScheduleDialog->ShowAndRaise();
}
