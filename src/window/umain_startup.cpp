// Construction in its fixed order, the start-up and main timers, the close.
#include "usleepcontrol.h"
#include "ucontrols.h"
#include "udialogs.h"
#include "uhistory_view.h"
#include "ukeys.h"
#include "umain.h"
#include "umpris.h"
#include "usight.h"
#include "uthreads.h"
#include "utimeshift.h"
#include "utray.h"

TMainForm::TMainForm(TPlayerCore& core, const TSettings& settings)
    : FCore(core), FRecording(core.Recording()), FScheduleRunner(core.ScheduleRunner()), FAppFolder(core.AppFolder()),
      FCoreEvents(MakeWindowEvents(*this)), FAutoStart(settings.AutoStart), FTitelEinblenden(settings.TitelEinblenden),
      FDirectoryServer(settings.DirectoryServer),
      FLogos(std::make_unique<TStationLogos>(core.Folders().Cache, [this] { LogosChanged(); })) {
    FCore.SetEvents(FCoreEvents.get());
    FMeasureBitmap = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
    BuildUi();
    // A recording's files get the station's logo as their cover.
    FCore.SetCoverSource([this](const TStation& station) { return FLogos->LogoFile(StationWithLogo(station)); });
    if (FCore.AwaitingAudioDevice()) {
        FCore.ShowAwaitingAudioDevice();
    } else if (!FCore.Connection().AudioOk()) {
        ShowStatus("Audio nicht verfügbar", ColRed);
        SetTickerText("Audio-Bibliothek fehlt");
    }

    ReloadStations();
    UpdateButtons();
    if (!FCore.Connection().CurrentStation().Name.empty()) {
        FitCaption(FStationLabel, FCore.Connection().CurrentStation().Name);
        SetTickerText("Bereit");
    }
    StartDesktopServices();
    FStartupTimer->SetEnabled(true);
}

TMainForm::~TMainForm() {
    // No worker's result reaches this window any more, whatever runs below,
    // and the core, which outlives it, tells it nothing more.
    FCore.Workers().AnnounceShutdown();
    FCore.SetEvents(nullptr);
    FCore.SetCoverSource({});
    // Timers first: no tick may reach a half-destroyed window.
    FSight.reset();
    FSpectrumTimer.reset();
    FMainTimer.reset();
    FStartupTimer.reset();
    FHistory.reset();
    if (FMeasureBitmap) cairo_surface_destroy(FMeasureBitmap);
    FMeasureBitmap = nullptr;
    if (FTrayIcon) {
        gtk_status_icon_set_visible(FTrayIcon, FALSE);
        g_signal_handlers_disconnect_matched(FTrayIcon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        g_object_unref(FTrayIcon);
        FTrayIcon = nullptr;
    }
    if (FWindow) {
        g_signal_handlers_disconnect_matched(FWindow, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        gtk_widget_destroy(FWindow);
        FWindow = nullptr;
    }
}

void TMainForm::StoreSettings() {
    TSettings settings;
    settings.Volume = FCore.Connection().Volume();
    settings.AutoStart = FAutoStart;
    settings.TitelEinblenden = FTitelEinblenden;
    settings.LastStation = FCore.Connection().CurrentStation();
    SaveSettings(FAppFolder, settings);
}

void TMainForm::StartupTimerTick() {
    FStartupTimer->SetEnabled(false);
    // Without a device the core waits for one; only a missing library is final.
    if (!FCore.Connection().AudioOk() && !FCore.AwaitingAudioDevice()) {
        ShowMessage(FCore.Connection().AudioError());
        return;
    }
    const TConnection& connection = FCore.Connection();
    if (FAutoStart && !connection.CurrentStation().Url.empty() && !connection.PlayWanted())
        FCore.PlayStation(connection.CurrentStation(), true);
}

void TMainForm::MainTimerTick() {
    // The spectrum timer keeps the timeshift status; it is held while the window is out of sight.
    if (FSight && !FSight->Seen()) FCore.UpdateTimeshiftStatus();
    UpdateRecordLine();
    if (FTrayMenu && FSleep) FTrayMenu->SetExtraTooltip(FSleep->Text());
    KeepAwakeAsNeeded();
    FCore.AnnounceState();
}

void TMainForm::KeepAwakeAsNeeded() {
    FInhibitor.Want(InhibitReason(FCore.Connection().PlayWanted(), FRecording.Recording(), FScheduleRunner.Schedule.Entries, Now()));
}

bool TMainForm::FormCloseQuery() {
    if (!FRecording.Recording()) return true;
    return AskYesNo("Es läuft gerade eine Aufnahme.\nAufnahme beenden und den Player schließen?");
}

void TMainForm::FormClose() {
    FSpectrumTimer->SetEnabled(false);
    FMainTimer->SetEnabled(false);
    FStartupTimer->SetEnabled(false);
    StoreSettings();
    if (FTrayIcon) gtk_status_icon_set_visible(FTrayIcon, FALSE);
    // Every recording's file is complete before the audio library goes; the
    // window is out of sight meanwhile.
    FCore.Close([this] {
        if (FWindow) gtk_widget_hide(FWindow);
    });
}

void TMainForm::TrayIconClick() {
    if (!FWindow) return;
    gtk_window_deiconify(GTK_WINDOW(FWindow));
    gtk_widget_show(FWindow);
    gtk_window_present(GTK_WINDOW(FWindow));
}

void TMainForm::OpenRequested(const TStation& station) {
    TrayIconClick();
    if (station.Url.empty()) return;
    FCore.OpenAddress(station.Url, station.Name);
}
