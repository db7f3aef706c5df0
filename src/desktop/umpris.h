// MPRIS2 on the session bus (org.mpris.MediaPlayer2.klangwerft at
// /org/mpris/MediaPlayer2): desktop media controls, media keys and playerctl
// drive the player core through its commands; raising, the volume (as the
// slider moves it) and quitting go to the window. Properties are read from the
// core's state; every change it announces is sent as PropertiesChanged.
// Without a session bus nothing happens and nothing is reported.
// Thread: GUI only (GDBus calls back in the main context it was started from).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>

class TPlayerCore;

// What MPRIS asks of the window it belongs to.
struct TMprisWindow {
    std::function<void()> Raise;
    std::function<void(int volume)> SetVolume;  // 0..100, as the volume slider does
    std::function<void()> Close;                // as the close button does
    // The picture of the station (its logo's PNG); empty: the program's icon.
    std::function<std::string()> ArtFile = {};
};

class TMpris {
public:
    TMpris(TPlayerCore& core, TMprisWindow window);
    ~TMpris();
    TMpris(const TMpris&) = delete;
    TMpris& operator=(const TMpris&) = delete;

    // For the GDBus callbacks.
    void BusAcquired(GDBusConnection* connection);
    void NameLost();
    GVariant* GetProperty(const char* interface, const char* name);
    bool SetProperty(const char* name, GVariant* value);
    void Call(const char* interface, const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void Quit();
    // The station's picture changed (a logo arrived): listeners hear of it.
    void ArtChanged() { PublishChanges(); }

private:
    // Runs the method; false when it has answered the call itself (a refusal).
    bool Run(const char* interface, const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void Own(const std::string& name);
    void Unregister();
    void PublishChanges();

    TPlayerCore& Core;
    TMprisWindow Window;
    GDBusConnection* Connection = nullptr;
    guint OwnerId = 0;
    guint RootId = 0, PlayerId = 0;
    guint QuitSource = 0;
    bool TriedInstanceName = false;
    // The values last sent, per interface and property.
    std::map<std::string, GVariant*> Published;
};
