// The schedule runner's side in the window: what it needs of the player,
// and the schedule dialog. TScheduleRunner (uschedule_runner.h) does the work.
#include "udialogs.h"
#include "umain.h"
#include "utermine.h"

// Gives the schedule runner its hold on the player as a set of callbacks. They read Core at the
// moment of the call, so the runner sees the current state, and they capture this, so they must
// not be called after the window is gone.
TSchedulePlayer TMainForm::SchedulePlayer() {
    TSchedulePlayer player;
    player.Station = [this] { return Core.CurrentStation; };
    player.Live = [this] { return Core.LiveChannel != 0; };
    player.PlayWanted = [this] { return Core.PlayWanted; };
    player.LiveRecording = [this] { return LiveRecordRequest(rkTimer); };
    player.Play = [this](const TStation& station) {
        Core.CurrentStation = station;
        const TStation chosen = station;
        // Forced, so the runner's own start does not dismiss the occurrence it serves.
        Core.PlayStation(chosen, true);
    };
    player.Stop = [this](const TStation& station) {
        Core.StopPlayback();
        if (station.Url.empty()) return;
        // Set after the stop, so the next start takes this station.
        Core.CurrentStation = station;
        FitCaption(StationLabel, Core.CurrentStation.Name);
        StoreSettings();
    };
    player.ScheduleChanged = [this] {
        if (ScheduleDialog && ScheduleDialog->Visible()) ScheduleDialog->FillTerminList();
    };
    player.Message = [](const std::string& text) { ShowMessage(text); };
    return player;
}

void TMainForm::ScheduleTick() { ScheduleRunner.Tick(); }

void TMainForm::ScheduleClick() {
    if (!ScheduleDialog) ScheduleDialog = CreateTermineForm(ScheduleRunner.Schedule, Window);
    // Passed at every click, as the dialog is kept while the lists change.
    ScheduleDialog->SetStations(Core.Favourites, Core.Stations, Core.PlayWanted ? Core.CurrentStation.Url : "");
    ScheduleDialog->ShowAndRaise();
}
