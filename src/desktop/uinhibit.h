// Keeps the computer awake while it matters (playing, recording, a timer
// recording due soon): a "sleep" inhibitor lock from logind's Manager.Inhibit
// on the system bus, held as the descriptor logind hands out and released by
// closing it. Without logind (no system bus, no service, refused) it logs why
// once and carries on; it asks again a minute later at the earliest.
// DBUS_SYSTEM_BUS_ADDRESS picks another bus (tests).
// Thread: GUI only; the bus calls wait at most CallTimeoutMs.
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
    static constexpr int CallTimeoutMs = 2000;
    static constexpr double RetryAfterSeconds = 60.0;

    TSleepInhibitor() = default;
    ~TSleepInhibitor();
    TSleepInhibitor(const TSleepInhibitor&) = delete;
    TSleepInhibitor& operator=(const TSleepInhibitor&) = delete;

    // `why`: the reason logind shows ("Wiedergabe", "Aufnahme"); empty: no
    // lock wanted now.
    void Want(const std::string& why);
    bool Held() const { return Fd >= 0; }

private:
    bool Connect();
    void Take(const std::string& why);
    void Release();

    GDBusConnection* Bus = nullptr;
    int Fd = -1;
    std::string HeldFor;
    double NextTryAt = 0;  // SteadySeconds after a failure
};
