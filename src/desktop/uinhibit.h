// Keeps the computer awake while it matters (playing, recording, a timer
// recording due soon): a "sleep" inhibitor lock from logind's Manager.Inhibit
// on the system bus, held as the descriptor logind hands out and released by
// closing it. Without logind (no system bus, no service, refused) it logs why
// once and carries on; it asks again a minute later at the earliest.
// DBUS_SYSTEM_BUS_ADDRESS picks another bus (tests).
// Thread: GUI only. Nothing here waits for the bus: the connection and the
// call run asynchronously on the GUI's main context, and the descriptor is
// taken when logind answers. A newer wish supersedes a request still open.
#pragma once

#include <gio/gio.h>

#include <string>

#include "ucore_clock.h"
#include "ucore_schedule.h"

// Why the computer must stay awake now, as logind shows it; empty: it may
// sleep. A timer recording counts from 10 minutes before its start.
std::string InhibitReason(bool playing, bool recording, const TTerminArray& schedule, TDateTime now);

class TSleepInhibitor {
public:
    static constexpr int CallTimeoutMs = 25000;
    static constexpr double RetryAfterSeconds = 60.0;

    TSleepInhibitor() = default;
    ~TSleepInhibitor();
    TSleepInhibitor(const TSleepInhibitor&) = delete;
    TSleepInhibitor& operator=(const TSleepInhibitor&) = delete;

    // `why`: the reason logind shows ("Wiedergabe", "Aufnahme"); empty: no
    // lock wanted now. Returns at once; the lock follows when logind answers.
    void Want(const std::string& why);
    bool Held() const { return Fd >= 0; }
    // A request has been sent and logind has not answered yet.
    bool Asking() const { return Open != nullptr; }

private:
    struct TRequest;
    void Ask(const std::string& why);
    void Send(TRequest& request);
    void Drop();
    void Failed(const char* what, GError* error);
    void Took(int fd, const std::string& why);
    void Release();
    static void OnConnected(GObject* source, GAsyncResult* result, gpointer data);
    static void OnAnswered(GObject* source, GAsyncResult* result, gpointer data);

    GDBusConnection* Bus = nullptr;
    TRequest* Open = nullptr;  // owned by its pending callback
    int Fd = -1;
    std::string HeldFor;
    double NextTryAt = 0;  // SteadySeconds after a failure
};
