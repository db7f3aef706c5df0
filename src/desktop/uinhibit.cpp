// The logind sleep inhibitor; see uinhibit.h.
#include "uinhibit.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "diag_log.h"
#include "ucore_clock.h"
#include "ucore_schedule.h"

namespace {

constexpr const char* SystemBusDefault = "unix:path=/run/dbus/system_bus_socket";

}  // namespace

// One request on its way: the connection (when there is none yet) and the
// call. Its pending callback owns it; the inhibitor forgets it (Owner null)
// and cancels it when a newer wish supersedes it or the inhibitor goes.
struct TSleepInhibitor::TRequest {
    TSleepInhibitor* Owner;
    std::string Why;
    GCancellable* Cancel = g_cancellable_new();

    TRequest(TSleepInhibitor* owner, std::string why) : Owner(owner), Why(std::move(why)) {}
    ~TRequest() { g_object_unref(Cancel); }
    TRequest(const TRequest&) = delete;
    TRequest& operator=(const TRequest&) = delete;
};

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
    Drop();
    Release();
    if (Bus) {
        g_dbus_connection_close(Bus, nullptr, nullptr, nullptr);
        g_object_unref(Bus);
    }
}

void TSleepInhibitor::Want(const std::string& why) {
    if (why.empty()) {
        Drop();
        Release();
        return;
    }
    if (Held() && why == HeldFor) {
        Drop();  // a change of reason still on its way is moot again
        return;
    }
    if (Open && Open->Why == why) return;
    if (!Open && SteadySeconds() < NextTryAt) return;  // a refusal is not asked again at every tick
    Ask(why);
}

void TSleepInhibitor::Ask(const std::string& why) {
    Drop();
    auto request = std::make_unique<TRequest>(this, why);
    Open = request.get();
    if (Bus && !g_dbus_connection_is_closed(Bus)) {
        Send(*request.release());
        return;
    }
    if (Bus) g_object_unref(Bus);
    Bus = nullptr;
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const char* address = env && *env ? env : SystemBusDefault;
    GCancellable* cancel = request->Cancel;
    g_dbus_connection_new_for_address(address,
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, cancel, &TSleepInhibitor::OnConnected, request.release());
}

// `request` is handed to the call's callback.
void TSleepInhibitor::Send(TRequest& request) {
    g_dbus_connection_call_with_unix_fd_list(
        Bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep", "Klangwerft Player", request.Why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, CallTimeoutMs, nullptr, request.Cancel, &TSleepInhibitor::OnAnswered, &request);
}

void TSleepInhibitor::OnConnected(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<TRequest> request(static_cast<TRequest*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
    TSleepInhibitor* owner = request->Owner;
    if (!owner) {
        if (bus) {
            g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_clear_error(&error);
        return;
    }
    if (!bus) {
        owner->Failed("the system bus does not answer", error);
        g_clear_error(&error);
        return;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    owner->Bus = bus;
    owner->Send(*request.release());
}

void TSleepInhibitor::OnAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<TRequest> request(static_cast<TRequest*>(data));
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
    int fd = -1;
    if (reply) {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        if (fds) fd = g_unix_fd_list_get(fds, index, &error);
    }
    if (fds) g_object_unref(fds);
    TSleepInhibitor* owner = request->Owner;
    if (!owner) {  // superseded: a lock that came anyway goes at once
        if (fd >= 0) close(fd);
        g_clear_error(&error);
        return;
    }
    if (fd >= 0)
        owner->Took(fd, request->Why);
    else
        owner->Failed(reply ? "logind sent no descriptor" : "logind refused or is absent", error);
    g_clear_error(&error);
}

void TSleepInhibitor::Drop() {
    if (!Open) return;
    Open->Owner = nullptr;
    g_cancellable_cancel(Open->Cancel);
    Open = nullptr;
}

void TSleepInhibitor::Failed(const char* what, GError* error) {
    Open = nullptr;
    NextTryAt = SteadySeconds() + RetryAfterSeconds;
    KW_DIAG("klangwerft", "player", "no sleep inhibitor: %s%s%s", what, error ? ": " : "",
            error ? error->message : "");
}

void TSleepInhibitor::Took(int fd, const std::string& why) {
    Open = nullptr;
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
