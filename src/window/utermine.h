// The schedule dialog: plan timer recordings (date, start time, length, repeat
// rule, station) and wake-up alarms (the same, with a volume and a fade-in
// instead of the length), list them, add and delete. A non-modal window, built in
// code, created once and then only hidden and shown again. Every change goes
// straight into the schedule (TSchedule) and termine.txt. GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "ucore_clock.h"
#include "ucore_stations.h"
#include "uschedule_runner.h"

class TTermineForm {
public:
    // Builds the (hidden) window over `schedule`; `owner` is the window it is
    // centred over (nil: none).
    TTermineForm(TSchedule& schedule, GtkWidget* owner);
    ~TTermineForm();
    TTermineForm(const TTermineForm&) = delete;
    TTermineForm& operator=(const TTermineForm&) = delete;

    GtkWidget* Window = nullptr;
    GtkWidget* DateCalendar = nullptr;  // ucalendar.h
    GtkWidget* HourEdit = nullptr;      // GtkSpinButton
    GtkWidget* MinuteEdit = nullptr;
    GtkWidget* KindCombo = nullptr;     // "Aufnahme" / "Wecker"
    GtkWidget* DurationEdit = nullptr;  // recordings only
    GtkWidget* AlarmVolumeEdit = nullptr;  // alarms only
    GtkWidget* FadeInEdit = nullptr;
    GtkWidget* RepeatCombo = nullptr;   // GtkComboBoxText
    GtkWidget* StationCombo = nullptr;      // pops up as a list; shows ChosenStationLabel
    GtkWidget* ChosenStationLabel = nullptr;
    GtkWidget* TerminList = nullptr;    // GtkTreeView, one text column
    GtkWidget* AddButton = nullptr;     // GtkButton
    GtkWidget* DeleteButton = nullptr;
    GtkWidget* InfoLabel = nullptr;
    TStationArray DialogStations;       // behind StationCombo, index for index

    // Offers the merged favourites and stations; chooses the station that
    // plays when it differs from the one playing at the last call, else keeps
    // the chosen station when it is still offered, else selects the first.
    void SetStations(const TStationArray& favourites, const TStationArray& stations,
                     const std::string& playingUrl = "");
    // Refills TerminList from the schedule; the selection is lost.
    void FillTerminList();
    // The information line names the format timer recordings are made in.
    void ShowRecordFormat(bool original);
    void DialogShow();  // the window became visible
    void KindChanged();  // shows the settings of the chosen kind
    void AddClick();
    void DeleteClick();

    // Shows the window centred over its owner and brings it to the front.
    void ShowAndRaise();
    bool Visible() const;
    // Date-time of the calendar's day plus the chosen start time.
    TDateTime ChosenStart() const;

private:
    GtkWidget* PlaceLabel(const std::string& caption, int left, int top);
    void Place(GtkWidget* control, int left, int top, int width, int height);
    void BuildControls();
    void BuildKindSettings();
    TTermin ChosenEntry(const TStation& station) const;
    void BuildStationCombo();
    void ShowChosenStation();
    void BuildTerminList();
    void BuildInfoLabel();
    int SelectedTerminRow() const;

    TSchedule& Schedule;
    GtkWidget* Fixed = nullptr;
    GtkListStore* TerminRows = nullptr;
    GtkWidget* DurationLabel = nullptr;
    GtkWidget* AlarmVolumeLabel = nullptr;
    GtkWidget* FadeInLabel = nullptr;
    std::string OfferedPlayingUrl;  // the playing station at the last SetStations
};

// Creates a schedule dialog owned by the application: it lives until the
// program ends.
TTermineForm* CreateTermineForm(TSchedule& schedule, GtkWidget* owner);
