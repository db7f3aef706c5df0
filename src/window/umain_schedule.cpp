// The schedule's side in the window: the runner's tick and the schedule
// dialog. The core's TScheduleRunner (uschedule_runner.h) does the work.
#include "udialogs.h"
#include "umain.h"
#include "utermine.h"

void TMainForm::ScheduleChanged() {
    if (ScheduleDialog && ScheduleDialog->Visible()) ScheduleDialog->FillTerminList();
}

void TMainForm::ScheduleTick() { ScheduleRunner.Tick(); }

void TMainForm::ScheduleClick() {
    if (!ScheduleDialog) ScheduleDialog = CreateTermineForm(ScheduleRunner.Schedule, Window);
    ScheduleDialog->SetStations(Core.Favourites, Core.Stations, Core.Connection().PlayWanted() ? Core.Connection().CurrentStation().Url : "");
    ScheduleDialog->ShowRecordFormat(Recording.Options().Format == TRecordFormat::Original);
    ScheduleDialog->ShowAndRaise();
}
