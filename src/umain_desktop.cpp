// The window's face to the desktop: the state listeners see, the media
// commands shared by MPRIS, the keyboard and the tray menu, and starting those
// services. Everything here runs on the GUI thread.
#include <algorithm>

#include "ucontrols.h"
#include "ukeys.h"
#include "umain.h"
#include "umpris.h"
#include "utray.h"

void TMainForm::StartDesktopServices() {
    TrayMenu = std::make_unique<TTrayMenu>(*this);
    Keys = std::make_unique<TWindowKeys>(*this);
    Mpris = std::make_unique<TMpris>(*this);
    StateNotifier.Announce();
}

TPlayerState TMainForm::State() {
    TPlayerState state;
    if (PlayWanted) state.Playback = LiveChannel != 0 || PlayMode != pmLive ? psPlaying : psConnecting;
    state.Mode = PlayMode;
    state.StationName = CurrentStation.Name;
    state.StationUrl = CurrentStation.Url;
    if (PlayWanted)
        state.Title = PlayMode == pmLive ? StreamTitle : TitleAt(std::min(PlaybackSeconds(), LiveSeconds()));
    state.Volume = Volume;
    state.Recording = Recording.Recording();
    state.StationCount = static_cast<int32_t>(ShownList.size());
    return state;
}

void TMainForm::AnnounceState() { StateNotifier.Changed(); }

void TMainForm::MediaPlay() {
    if (PlayMode == pmTsPaused)
        PauseClick();
    else if (!PlayWanted)
        ToggleStartStop();
}

void TMainForm::MediaPause() {
    if (PlayWanted && ((PlayMode == pmLive && LiveChannel != 0) || PlayMode == pmTsPlaying)) PauseClick();
}

void TMainForm::MediaPlayPause() {
    if (!PlayWanted || PlayMode == pmTsPaused)
        MediaPlay();
    else if (LiveChannel != 0 || PlayMode == pmTsPlaying)
        MediaPause();
    else
        ToggleStartStop();  // still connecting: nothing to pause, so stop
}

void TMainForm::MediaStop() {
    if (PlayWanted) ToggleStartStop();
}

void TMainForm::SetVolumeLikeSlider(int volume) {
    if (VolumeSlider) VolumeSlider->SetPosition(std::clamp(volume, 0, 100));
}

void TMainForm::CloseLikeCloseButton() {
    if (!Window) return;
    GdkWindow* window = gtk_widget_get_window(Window);
    if (!window) {  // never shown: the same steps without the window manager's event
        if (!FormCloseQuery()) return;
        FormClose();
        gtk_widget_destroy(Window);
        return;
    }
    // The event the window manager sends for the close button.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}
