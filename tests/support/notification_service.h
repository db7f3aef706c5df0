// A desktop notification service for tests: a private session bus
// (dbus-daemon) and, in this process, the org.freedesktop.Notifications
// object answering GetCapabilities with a chosen list. While it lives,
// DBUS_SESSION_BUS_ADDRESS points at its bus. Its calls are answered from
// the default GLib main context: the test must pump it.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "programs.h"

namespace kwtest {

class NotificationService {
public:
    // `folder`: where the bus's socket goes.
    NotificationService(const std::string& folder, std::vector<std::string> capabilities);
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    bool Ready() const { return Registration != 0; }
    int Asked() const { return AskedCount; }  // GetCapabilities calls answered

private:
    static void Call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer self);

    std::vector<std::string> Capabilities;
    std::unique_ptr<BackgroundProgram> Bus;
    GDBusConnection* Connection = nullptr;
    guint Registration = 0;
    int AskedCount = 0;
    std::string SavedAddress;
    bool HadAddress = false;
    bool AddressSet = false;  // DBUS_SESSION_BUS_ADDRESS is ours until the destructor
};

}  // namespace kwtest
