// Construction in its fixed order, the start-up and main timers, the close.
#include "usleepcontrol.h"
#include "ucontrols.h"
#include "udialogs.h"
#include "ukeys.h"
#include "umain.h"
#include "umpris.h"
#include "usight.h"
#include "uthreads.h"
#include "utimeshift.h"
#include "utray.h"

TMainForm::TMainForm(TPlayerCore& core, const TSettings& settings)
    : Core(core), Recording(core.Recording()), ScheduleRunner(core.ScheduleRunner()), AppFolder(core.AppFolder()),
      CoreEvents(MakeWindowEvents(*this)), AutoStart(settings.AutoStart), TitelEinblenden(settings.TitelEinblenden),
      DirectoryServer(settings.DirectoryServer),
      Logos(std::make_unique<TStationLogos>(core.Folders().Cache, [this] { LogosChanged(); })) {
    Core.SetEvents(CoreEvents.get());
    MeasureBitmap = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
    BuildUi();
    if (Core.AwaitingAudioDevice()) {
        Core.ShowAwaitingAudioDevice();
    } else if (!Core.Connection().AudioOk()) {
        ShowStatus("Audio nicht verfügbar", ColRed);
        SetTickerText("Audio-Bibliothek fehlt");
    }

    ReloadStations();
    UpdateButtons();
    if (!Core.Connection().CurrentStation().Name.empty()) {
        FitCaption(StationLabel, Core.Connection().CurrentStation().Name);
        SetTickerText("Bereit");
    }
    StartDesktopServices();
    StartupTimer->SetEnabled(true);
}

TMainForm::~TMainForm() {
    // No worker's result reaches this window any more, whatever runs below,
    // and the core, which outlives it, tells it nothing more.
    Core.Workers().AnnounceShutdown();
    Core.SetEvents(nullptr);
    // Timers first: no tick may reach a half-destroyed window.
    Sight.reset();
    SpectrumTimer.reset();
    MainTimer.reset();
    StartupTimer.reset();
    if (MeasureBitmap) cairo_surface_destroy(MeasureBitmap);
    MeasureBitmap = nullptr;
    if (TrayIcon) {
        gtk_status_icon_set_visible(TrayIcon, FALSE);
        g_signal_handlers_disconnect_matched(TrayIcon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        g_object_unref(TrayIcon);
        TrayIcon = nullptr;
    }
    if (Window) {
        g_signal_handlers_disconnect_matched(Window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        gtk_widget_destroy(Window);
        Window = nullptr;
    }
}

void TMainForm::StoreSettings() {
    TSettings settings;
    settings.Volume = Core.Connection().Volume();
    settings.AutoStart = AutoStart;
    settings.TitelEinblenden = TitelEinblenden;
    settings.LastStation = Core.Connection().CurrentStation();
    SaveSettings(AppFolder, settings);
}

void TMainForm::StartupTimerTick() {
    StartupTimer->SetEnabled(false);
    // Without a device the core waits for one; only a missing library is final.
    if (!Core.Connection().AudioOk() && !Core.AwaitingAudioDevice()) {
        ShowMessage(Core.Connection().AudioError());
        return;
    }
    const TConnection& connection = Core.Connection();
    if (AutoStart && !connection.CurrentStation().Url.empty() && !connection.PlayWanted())
        Core.PlayStation(connection.CurrentStation(), true);
}

void TMainForm::MainTimerTick() {
    // The spectrum timer keeps the timeshift status; it is held while the window is out of sight.
    if (Sight && !Sight->Seen()) Core.UpdateTimeshiftStatus();
    UpdateRecordLine();
    if (TrayMenu && Sleep) TrayMenu->SetExtraTooltip(Sleep->Text());
    KeepAwakeAsNeeded();
    Core.AnnounceState();
}

void TMainForm::KeepAwakeAsNeeded() {
    Inhibitor.Want(InhibitReason(Core.Connection().PlayWanted(), Recording.Recording(), ScheduleRunner.Schedule.Entries, Now()));
}

bool TMainForm::FormCloseQuery() {
    if (!Recording.Recording()) return true;
    return AskYesNo("Es läuft gerade eine Aufnahme.\nAufnahme beenden und den Player schließen?");
}

void TMainForm::FormClose() {
    SpectrumTimer->SetEnabled(false);
    MainTimer->SetEnabled(false);
    StartupTimer->SetEnabled(false);
    StoreSettings();
    if (TrayIcon) gtk_status_icon_set_visible(TrayIcon, FALSE);
    // Every recording's file is complete before the audio library goes; the
    // window is out of sight meanwhile.
    Core.Close([this] {
        if (Window) gtk_widget_hide(Window);
    });
}

void TMainForm::TrayIconClick() {
    if (!Window) return;
    gtk_window_deiconify(GTK_WINDOW(Window));
    gtk_widget_show(Window);
    gtk_window_present(GTK_WINDOW(Window));
}

void TMainForm::OpenRequested(const TStation& station) {
    TrayIconClick();
    if (station.Url.empty()) return;
    Core.OpenAddress(station.Url, station.Name);
}
