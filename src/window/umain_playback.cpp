// The window over the player core: the core's news shown in the window, and
// the list and volume commands.
#include <algorithm>
#include <cmath>
#include <string>

#include "ucontrols.h"
#include "udialogs.h"
#include "ulabels.h"
#include "ulistbox.h"
#include "umain.h"

namespace {

constexpr int LeftButton = 1;
constexpr unsigned EnterKey = 13;

TColor ToneColour(TStatusTone tone) {
    switch (tone) {
    case stBusy: return ColAccent;
    case stGood: return ColGreen;
    case stError: return ColRed;
    case stMuted: break;
    }
    return ColMuted;
}

class TWindowEvents final : public TPlayerEvents {
public:
    explicit TWindowEvents(TMainForm& form) : Form(form) {}

    void ShowStatus(const std::string& text, TStatusTone tone, const std::string& why) override {
        Form.ShowStatus(text, ToneColour(tone), why);
    }
    void ShowTicker(const std::string& text) override { Form.SetTickerText(text); }
    void ShowStationName(const std::string& name) override { Form.FitCaption(Form.StationLabel, name); }
    void ShowStreamInfo(const std::string& info) override { Form.FitCaption(Form.StreamInfoLabel, info); }
    void ShowMessage(const std::string& text) override { ::ShowMessage(text); }
    void ControlsChanged() override { Form.UpdateButtons(); }
    void PlayingRowChanged() override {
        Form.SelectPlayingRow();
        if (Form.StationList) gtk_widget_queue_draw(Form.StationList);
    }
    void TimeshiftPositionChanged() override { Form.ShowTimeshiftPosition(); }
    void TitleToNotify(const std::string& stationName, const std::string& title) override {
        Form.NotifyTitle(stationName, title);
    }

    void RecordingChanged() override {
        Form.UpdateRecordLine();
        if (Form.RecordButton) Form.UpdateButtons();
    }
    void RecordingTrouble(const std::string& text) override { Form.RecordNotifier.Show("Aufnahme", text); }
    void ScheduleChanged() override { Form.ScheduleChanged(); }
    bool MayEndRecording() override {
        return AskYesNo("Es läuft gerade eine Aufnahme.\nAufnahme beenden und den Sender wechseln?");
    }
    void StationStarted(const TStation& station) override {
        Form.Recording.StationChanged();
        Form.SearchStationStarted(station);
        Form.ShowStationPicture();
    }
    void SettingsChanged() override { Form.StoreSettings(); }

private:
    TMainForm& Form;
};

}  // namespace

std::unique_ptr<TPlayerEvents> MakeWindowEvents(TMainForm& form) { return std::make_unique<TWindowEvents>(form); }

void TMainForm::StationListMouseUp(int button, int x, int y) {
    if (button != LeftButton || StationList == nullptr) return;
    const int index = ListBoxItemAtPos(StationList, x, y);
    if (SearchRowChosen(index)) return;
    Core.PlayRow(index);
}

void TMainForm::StationListKeyDown(unsigned& key) {
    if (key != EnterKey) return;
    key = 0;
    if (StationList == nullptr) return;
    const int index = ListBoxItemIndex(StationList);
    if (SearchRowChosen(index)) return;
    Core.PlayRow(index);
}

void TMainForm::ShowFavouritesClick() {
    ShowFavourites = true;
    ShowSearch = false;
    ReloadStations();
}

void TMainForm::ShowAllStationsClick() {
    ShowFavourites = false;
    ShowSearch = false;
    ReloadStations();
}

void TMainForm::VolumeChange() {
    if (!VolumeSlider) return;
    Core.SetVolume(VolumeSlider->Position());
}

void TMainForm::FavouriteClick() {
    const TStation station = Core.Connection().CurrentStation();
    if (station.Url.empty()) return;
    if (ContainsUrl(Core.Favourites, station.Url))
        RemoveFavourite(AppFolder, station.Url);
    else
        AddFavourites(AppFolder, {StationWithLogo(station)});  // its logo's address goes along
    ReloadStations();
}

void TMainForm::NotifyTitle(const std::string& stationName, const std::string& title) {
    if (!TitelEinblenden || TrayIcon == nullptr) return;
    TitleNotifier.Show(stationName, title);
}

void TMainForm::TimeshiftSliderRelease() {
    if (!TimeshiftSlider) return;
    // Released at the live end while live, nothing changes.
    if (Core.TimeshiftPlayer().PlayMode() == pmLive && TimeshiftSlider->Position() >= 100) return;
    const double oldest = Core.OldestSeconds();
    Core.SeekTo(oldest + (Core.LiveSeconds() - oldest) * TimeshiftSlider->Position() / 100.0);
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
    const double live = Core.LiveSeconds();
    const double oldest = Core.OldestSeconds();
    if (Core.TimeshiftPlayer().PlayMode() == pmLive) {
        // Live with a look-back: the slider stands at its live end and the
        // label tells how far back it reaches, or since when it is full.
        if (TimeshiftSlider && !TimeshiftSlider->Dragging()) TimeshiftSlider->SetPosition(100);
        const TDateTime fullSince = Core.LookbackFullSince();
        const std::string since = fullSince > 0 ? FormatClockTime(fullSince) : std::string();
        FitCaption(TimeshiftLabel, fullSince > 0 ? "Voll seit " + since : "Rückblick " + FormatMinSec(live - oldest));
        MarkTimeshiftLine(TimeshiftLabel, fullSince > 0 ? "Rückblick voll seit " + since +
                                                              ": Der Datenträger nimmt nichts mehr auf."
                                                        : std::string());
        return;
    }
    const double pos = std::min(Core.PlaybackSeconds(), live);
    if (TimeshiftSlider && !TimeshiftSlider->Dragging() && live - oldest > 1.0)
        TimeshiftSlider->SetPosition(static_cast<int>(std::nearbyint((pos - oldest) / (live - oldest) * 100.0)));
    FitCaption(TimeshiftLabel, "-" + FormatMinSec(live - pos) + " zu Live");
    MarkTimeshiftLine(TimeshiftLabel, {});
}
