// The window over the player core: the core's news shown in the window, and
// the list and volume commands.
#include <algorithm>
#include <cmath>
#include <string>

#include "ucontrols.h"
#include "udialogs.h"
#include "uhistory_view.h"
#include "ulabels.h"
#include "ulistbox.h"
#include "umain.h"
#include "ustation_ids.h"

namespace {

// Passes the player core's events on to the main form, and turns input on the list, volume,
// favourite and timeshift controls into core calls. The event adapter keeps no state of its own:
// it forwards to form methods, which read what they draw back from FCore. A chosen list row is
// offered to SearchRowChosen first, and only a row it declines reaches PlayRow. The timeshift
// slider works in percent of the span between the oldest and the live second, both when it is
// moved by the user and when it is set from playback.
constexpr int LeftButton = 1, RightButton = 3;
constexpr unsigned EnterKey = 13;

// stMuted leaves the switch and shares the final return, which also covers a value outside the
// listed tones.
TColor ToneColour(TStatusTone tone) {
    switch (tone) {
    case stBusy: return ColAccent;
    case stGood: return ColGreen;
    case stError: return ColRed;
    case stMuted: break;
    }
    return ColMuted;
}

// Holds a plain reference to the form, so the form has to outlive this object.
class TWindowEvents final : public TPlayerEvents {
public:
    explicit TWindowEvents(TMainForm& form) : Form(form) {}

    void ShowStatus(const std::string& text, TStatusTone tone, const std::string& why) override {
        Form.ShowStatus(text, ToneColour(tone), why);
    }
    void ShowTicker(const std::string& text) override { Form.SetTickerText(text); }
    void ShowStationName(const std::string& name) override { Form.FitCaption(Form.StationLabel(), name); }
    void ShowStreamInfo(const std::string& info) override { Form.FitCaption(Form.StreamInfoLabel(), info); }
    // The leading :: selects the free function; without it the call would find this method again
    // and recurse without end.
    void ShowMessage(const std::string& text) override { ::ShowMessage(text); }
    void ControlsChanged() override { Form.UpdateButtons(); }
    void PlayingRowChanged() override { Form.ShowPlayingRow(); }
    void TimeshiftPositionChanged() override { Form.ShowTimeshiftPosition(); }
    void TitleToNotify(const std::string& stationName, const std::string& title) override {
        Form.NotifyTitle(stationName, title);
    }
    void HistoryChanged() override { Form.HistoryView().Refill(); }

    void RecordingChanged() override { Form.ShowRecordingChanged(); }
    void RecordingTrouble(const std::string& text) override { Form.NotifyRecordingTrouble(text); }
    void ScheduleChanged() override { Form.ScheduleChanged(); }
    void AlarmNews(const std::string& status, const std::string& detail) override { Form.ShowAlarmNews(status, detail); }
    // The only event here that returns a value: the user's reply goes back to the caller, so the
    // call lasts until the question is answered.
    bool MayEndRecording() override {
        return AskYesNo("Es läuft gerade eine Aufnahme.\nAufnahme beenden und den Sender wechseln?");
    }
    void StationStarted(const TStation& station) override { Form.StationStarted(station); }
    void SettingsChanged() override { Form.StoreSettings(); }

private:
    TMainForm& Form;
};

}  // namespace

std::unique_ptr<TPlayerEvents> MakeWindowEvents(TMainForm& form) { return std::make_unique<TWindowEvents>(form); }

void TMainForm::ShowPlayingRow() {
    SelectPlayingRow();
    if (FStationList) gtk_widget_queue_draw(FStationList);
}

// UpdateRecordLine checks for its label itself; the check here keeps UpdateButtons from running
// before the record button exists.
void TMainForm::ShowRecordingChanged() {
    UpdateRecordLine();
    if (FRecordButton) UpdateButtons();
}

void TMainForm::NotifyRecordingTrouble(const std::string& text) { FRecordNotifier.Show("Aufnahme", text); }

void TMainForm::ShowAlarmNews(const std::string& status, const std::string& detail) {
    SetVolumeLikeSlider(FCore.Connection().Volume());  // the alarm sets its own
    ShowStatus(status, ColAccent, detail);
    if (FCore.AlarmRunner().TonePlaying()) SetTickerText("Weckton \u2013 Start/Stopp beendet ihn");
    FRecordNotifier.Show("Wecker", detail);
}

// The search part counts a click in the directory, but only when the station is among fresh
// results; stations started from other lists pass through it without effect.
void TMainForm::StationStarted(const TStation& station) {
    FRecording.StationChanged();
    SearchStationStarted(station);
    ShowStationPicture();
}

void TMainForm::StationListMouseUp(int button, int x, int y) {
    if (FStationList == nullptr) return;
    const int index = ListBoxItemAtPos(FStationList, x, y);
    // PopupResultMenu checks for itself that the search is shown and that the row is a result, so
    // a right click elsewhere does nothing.
    if (button == RightButton) {
        PopupResultMenu(index, guint(button), gtk_get_current_event_time());
        return;
    }
    if (button != LeftButton) return;
    if (SearchRowChosen(index)) return;
    FCore.PlayRow(index);
}

// key is the caller's own variable: Enter is replaced by 0 there even if no list exists or nothing
// gets played, while other keys are left as they came.
void TMainForm::StationListKeyDown(unsigned& key) {
    if (key != EnterKey) return;
    key = 0;
    if (FStationList == nullptr) return;
    const int index = ListBoxItemIndex(FStationList);
    if (SearchRowChosen(index)) return;
    FCore.PlayRow(index);
}

void TMainForm::ShowFavouritesClick() {
    LeaveHistory();
    FShowFavourites = true;
    // The search flag has to be cleared here, whereas ShowSearchClick leaves FShowFavourites
    // alone, so that flag keeps the last choice while the search is open.
    FShowSearch = false;
    ReloadStations();
}

void TMainForm::ShowAllStationsClick() {
    LeaveHistory();
    FShowFavourites = false;
    FShowSearch = false;
    ReloadStations();
}

void TMainForm::VolumeChange() {
    if (!FVolumeSlider) return;
    FCore.SetVolume(FVolumeSlider->Position());
}

// The volume slider's menu: levelling the stations' loudness, a playback option.
void TMainForm::PopupVolumeMenu(guint button, guint32 time) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_check_menu_item_new_with_label("Lautstärke angleichen");
    // The tick is set before the handler is connected; in the other order, opening the menu with
    // levelling on would already call SetLevelling.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), FCore.State().Levelling);
    gtk_widget_set_tooltip_text(item, "Alle Sender gleich laut (Ziel -18 LUFS); Aufnahmen bleiben unverändert.");
    g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* self, gpointer core) {
                         static_cast<TPlayerCore*>(core)->SetLevelling(gtk_check_menu_item_get_active(self));
                     }),
                     &FCore);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
    PopupPassingMenu(menu, button, time);
}

// Works on the connection's current station, not on the selected row, and does nothing if that
// station has no URL. SearchUuidOf returns an empty id for a station that is not among the search
// results.
void TMainForm::FavouriteClick() {
    const TStation station = FCore.Connection().CurrentStation();
    if (station.Url.empty()) return;
    // A station found in the directory keeps its id for the M3U export, and its logo's address.
    FCore.ToggleFavourite(SearchUuidOf(station.Url), StationWithLogo(station).Logo);
    FillStationList();
}

void TMainForm::NotifyTitle(const std::string& stationName, const std::string& title) {
    if (!FTitelEinblenden || FTrayIcon == nullptr) return;
    FTitleNotifier.Show(stationName, title);
}

void TMainForm::TimeshiftSliderRelease() {
    if (!FTimeshiftSlider) return;
    // Released at the live end while live, nothing changes.
    if (FCore.TimeshiftPlayer().PlayMode() == pmLive && FTimeshiftSlider->Position() >= 100) return;
    // Maps the slider's percent onto seconds: with oldest 100, live 700 and the slider at 50 the
    // target is 100 + 600 * 50 / 100 = 400. At 100 the target is the live second itself.
    const double oldest = FCore.OldestSeconds();
    FCore.SeekTo(oldest + (FCore.LiveSeconds() - oldest) * FTimeshiftSlider->Position() / 100.0);
}

namespace {

// The timeshift line in red with `why` as its tooltip when something went
// wrong, else in the accent colour without one.
void MarkTimeshiftLine(GtkWidget* label, const std::string& why) {
    SetLabelColour(label, why.empty() ? ColAccent : ColRed);
    gtk_widget_set_tooltip_text(label, why.empty() ? nullptr : why.c_str());
}

}  // namespace

void TMainForm::ShowTimeshiftPosition() {
    const double live = FCore.LiveSeconds();
    const double oldest = FCore.OldestSeconds();
    if (FCore.TimeshiftPlayer().PlayMode() == pmLive) {
        // Live with a look-back: the slider stands at its live end and the
        // label tells how far back it reaches, or since when it is full.
        if (FTimeshiftSlider && !FTimeshiftSlider->Dragging()) FTimeshiftSlider->SetPosition(100);
        // A value above zero means the look-back is full and gives the time since when; otherwise
        // the label shows the span, live minus oldest.
        const TDateTime fullSince = FCore.LookbackFullSince();
        const std::string since = fullSince > 0 ? FormatClockTime(fullSince) : std::string();
        FitCaption(FTimeshiftLabel, fullSince > 0 ? "Voll seit " + since : "Rückblick " + FormatMinSec(live - oldest));
        // The text decides the look as well: a non-empty one turns the line red and becomes its
        // tooltip, an empty one resets both.
        MarkTimeshiftLine(FTimeshiftLabel, fullSince > 0 ? "Rückblick voll seit " + since +
                                                              ": Der Datenträger nimmt nichts mehr auf."
                                                        : std::string());
        return;
    }
    // A position past live is cut to live, so the slider cannot pass 100 and the distance in the
    // label cannot go below zero.
    const double pos = std::min(FCore.PlaybackSeconds(), live);
    // The slider is left alone while the user drags it. The span of more than one second also
    // keeps the division away from zero. With oldest 100, live 700 and pos 550 the slider goes to
    // 75 and the label shows 150 seconds behind live.
    if (FTimeshiftSlider && !FTimeshiftSlider->Dragging() && live - oldest > 1.0)
        FTimeshiftSlider->SetPosition(static_cast<int>(std::nearbyint((pos - oldest) / (live - oldest) * 100.0)));
    FitCaption(FTimeshiftLabel, "-" + FormatMinSec(live - pos) + " zu Live");
    MarkTimeshiftLine(FTimeshiftLabel, {});
}
