// The window's face to the desktop: the state listeners see, the media
// commands shared by MPRIS, the keyboard and the tray menu, and starting those
// services. Everything here runs on the GUI thread.
#include <algorithm>

#include "usleepcontrol.h"
#include "ucontrols.h"
#include "ukeys.h"
#include "umain.h"
#include "umpris.h"
#include "umain_recordmenu.h"
#include "utray.h"

void TMainForm::StartDesktopServices() {
    FTrayMenu = std::make_unique<TTrayMenu>(
        FCore, FTrayIcon,
        TTrayWindow{[this] { ToggleRecording(); }, [this](GtkWidget* menu) { AddRecordOptionItems(menu, *this); },
                    [this] { TrayIconClick(); }, [this] { CloseLikeCloseButton(); },
                    [this](GtkWidget* menu) { FSleep->AddChoices(menu); }});
    FKeys = std::make_unique<TWindowKeys>(
        FCore, TKeysWindow{FWindow, FVolumeSlider.get(), FStationList, [this] { CloseLikeCloseButton(); },
                                       [this] { FSleep->PopupMenu(0, gtk_get_current_event_time()); }});
    FMpris = std::make_unique<TMpris>(FCore, MprisCommands());
    FCore.StateNotifier().Announce();
}

TMprisWindow TMainForm::MprisCommands() {
    return {[this] { TrayIconClick(); }, [this](int volume) { SetVolumeLikeSlider(volume); },
            [this] { CloseLikeCloseButton(); },
            [this] { return StationLogos().DesktopFile(StationWithLogo(FCore.Connection().CurrentStation())); }};
}

void TMainForm::SetVolumeLikeSlider(int volume) {
    if (FVolumeSlider) FVolumeSlider->SetPosition(std::clamp(volume, 0, 100));
}

void TMainForm::CloseLikeCloseButton() {
    if (!FWindow) return;
    GdkWindow* window = gtk_widget_get_window(FWindow);
    if (!window) {  // never shown: the same steps without the window manager's event
        if (!FormCloseQuery()) return;
        FormClose();
        gtk_widget_destroy(FWindow);
        return;
    }
    // The event the window manager sends for the close button.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}
