// The logind sleep inhibitor; see uinhibit.h.
#include "uinhibit.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>

#include "diag_log.h"
#include "ucore_clock.h"
#include "ucore_schedule.h"

namespace {

constexpr const char* SystemBusDefault = "unix:path=/run/dbus/system_bus_socket";

void LogFailure(const char* what, GError* error) {
    KW_DIAG("klangwerft", "player", "no sleep inhibitor: %s%s%s", what, error ? ": " : "",
            error ? error->message : "");
}

}  // namespace

std::string InhibitReason(bool playing, bool recording, const TTerminArray& schedule, TDateTime now) {
    if (recording) return "Aufnahme läuft";
    if (playing) return "Wiedergabe läuft";
    // Occurrences last whole minutes: a look every minute of the next ten finds each.
    TDateTime end = 0;
    for (const TTermin& entry : schedule)
        for (int minute = 0; minute <= 10; ++minute)
            if (ActiveOccurrence(entry, now + minute * OneMinute, end))
                return entry.Kind == tkAlarm ? "Wecker in Kürze" : "Timer-Aufnahme in Kürze";
    return {};
}

TSleepInhibitor::~TSleepInhibitor() {
    Release();
    if (Bus) {
        g_dbus_connection_close_sync(Bus, nullptr, nullptr);
        g_object_unref(Bus);
    }
}

void TSleepInhibitor::Want(const std::string& why) {
    if (why.empty()) {
        Release();
        return;
    }
    if (Held() && why == HeldFor) return;
    if (!Held() && SteadySeconds() < NextTryAt) return;
    Take(why);
}

bool TSleepInhibitor::Connect() {
    if (Bus && !g_dbus_connection_is_closed(Bus)) return true;
    if (Bus) g_object_unref(Bus);
    Bus = nullptr;
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const char* address = env && *env ? env : SystemBusDefault;
    GError* error = nullptr;
    Bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!Bus) {
        LogFailure("the system bus does not answer", error);
        g_clear_error(&error);
        return false;
    }
    g_dbus_connection_set_exit_on_close(Bus, FALSE);
    return true;
}

void TSleepInhibitor::Take(const std::string& why) {
    NextTryAt = SteadySeconds() + RetryAfterSeconds;
    if (!Connect()) return;
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        Bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep", "Klangwerft Player", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, CallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (!reply) {
        LogFailure("logind refused or is absent", error);
        g_clear_error(&error);
        if (fds) g_object_unref(fds);
        return;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    const int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) {
        LogFailure("logind sent no descriptor", error);
        g_clear_error(&error);
        return;
    }
    Release();  // a lock for an older reason goes once the new one holds
    Fd = fd;
    HeldFor = why;
    NextTryAt = 0;
    KW_DIAG("klangwerft", "player", "sleep inhibited: %s", why.c_str());
}

void TSleepInhibitor::Release() {
    if (Fd < 0) return;
    close(Fd);
    Fd = -1;
    HeldFor.clear();
    KW_DIAG("klangwerft", "player", "sleep allowed again");
}
