// MPRIS2 on the session bus (org.mpris.MediaPlayer2.klangwerft at
// /org/mpris/MediaPlayer2): desktop media controls, media keys and playerctl
// drive the main window through its own commands. Properties are read from the
// window; every change the window announces is sent as PropertiesChanged.
// Without a session bus nothing happens and nothing is reported.
// Thread: GUI only (GDBus calls back in the main context it was started from).
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>

class TMainForm;

class TMpris {
public:
    explicit TMpris(TMainForm& form);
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

private:
    // Runs the method; false when it has answered the call itself (a refusal).
    bool Run(const char* interface, const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void Own(const std::string& name);
    void Unregister();
    void PublishChanges();

    TMainForm& Form;
    GDBusConnection* Connection = nullptr;
    guint OwnerId = 0;
    guint RootId = 0, PlayerId = 0;
    guint QuitSource = 0;
    bool TriedInstanceName = false;
    // The values last sent, per interface and property.
    std::map<std::string, GVariant*> Published;
};
