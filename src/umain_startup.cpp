// Construction in its fixed order, the start-up and main timers, the close.
#include "ubass.h"
#include "ucontrols.h"
#include "udialogs.h"
#include "ukeys.h"
#include "umain.h"
#include "umpris.h"
#include "usight.h"
#include "uthreads.h"
#include "utimeshift.h"
#include "utray.h"

namespace {
constexpr int EncoderStopWaitMs = 15000;
}  // namespace

TMainForm::TMainForm(std::string appFolder)
    : AppFolder(std::move(appFolder)), Recording(AppFolder, RecordingHooks()),
      ScheduleRunner(Recording, SchedulePlayer(), AppFolder), CoreEvents(MakeWindowEvents(*this)),
      Core(*CoreEvents, AppFolder, Recording.RawSink()) {
    MeasureBitmap = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
    LoadSettings(AppFolder, Core.Volume, AutoStart, TitelEinblenden, Core.CurrentStation.Name,
                 Core.CurrentStation.Url);
    Core.LookbackMinutes = LoadLookbackMinutes(AppFolder);
    DeleteLeftoverTimeshiftFiles(RecordingsFolder(AppFolder));
    // A rewrite killed half-way leaves its hidden temporary file behind.
    for (const char* name : {"favoriten.txt", "player.ini", "termine.txt"})
        DeleteStaleTempFiles(AppFolder + name);
    ScheduleRunner.Schedule.Load();
    BuildUi();

    Core.AudioOk = LoadBass(AppFolder, Core.AudioError);
    if (Core.AudioOk) {
        Bass.SetConfig(KW_CONFIG_NET_PLAYLIST, 1);
        Bass.SetConfig(KW_CONFIG_NET_TIMEOUT, 8000);
        Core.AudioOk = Bass.Init(-1, 44100, 0, nullptr, nullptr) != 0;
        if (Core.AudioOk) {
            Bass.PluginLoad((AppFolder + "libbass_aac.so").c_str(), 0);
            Bass.SetConfig(KW_CONFIG_GVOL_STREAM, uint32_t(Core.Volume * 100));
        } else {
            Core.AudioError = "Das Audiogerät konnte nicht geöffnet werden.";
        }
    }
    if (!Core.AudioOk) {
        ShowStatus("Audio nicht verfügbar", ColRed);
        SetTickerText("Audio-Bibliothek fehlt");
    }

    ReloadStations();
    UpdateButtons();
    if (!Core.CurrentStation.Name.empty()) {
        FitCaption(StationLabel, Core.CurrentStation.Name);
        SetTickerText("Bereit");
    }
    StartDesktopServices();
    StartupTimer->SetEnabled(true);
}

TMainForm::~TMainForm() {
    // No worker's result reaches this window any more, whatever runs below.
    AnnounceGuiShutdown();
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
    SaveSettings(AppFolder, Core.Volume, AutoStart, TitelEinblenden, Core.CurrentStation.Name, Core.CurrentStation.Url);
}

void TMainForm::StartupTimerTick() {
    StartupTimer->SetEnabled(false);
    if (!Core.AudioOk) {
        ShowMessage(Core.AudioError);
        return;
    }
    if (AutoStart && !Core.CurrentStation.Url.empty() && !Core.PlayWanted) Core.PlayStation(Core.CurrentStation, true);
}

void TMainForm::MainTimerTick() {
    Core.WatchConnection();
    Core.RetryConnect();
    ScheduleTick();
    Core.PollStreamTitle();
    // The spectrum timer keeps the timeshift status; it is held while the window is out of sight.
    if (Sight && !Sight->Seen()) Core.UpdateTimeshiftStatus();
    UpdateRecordLine();
    Core.AnnounceState();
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
    Core.StopStream();
    Core.PlayWanted = false;
    // Every recording's file is complete before the audio library goes; the
    // window is out of sight meanwhile. The encoder kills a hanging lame
    // after 10 s, so this wait ends.
    if (PendingEncoderStops() > 0) {
        if (Window) gtk_widget_hide(Window);
        WaitForEncoderStops(EncoderStopWaitMs);
    }
    if (Core.AudioOk) Bass.Free();
    Core.AudioOk = false;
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
