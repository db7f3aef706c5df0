// One player per program folder. The first start takes the folder's lock
// file and becomes its player; later starts hand it their station and exit.
// They meet over the session bus where there is one (a bus name per folder)
// and over a unix socket beside the data files, which the player always
// serves. Thread: GUI only; requests are read without blocking, each within
// its deadline, so no client holds the window.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

#include "ucore.h"

// A session bus is set up for this process (its address, or the usual
// socket); only such a bus is used, never one started for us (GLib's X11 autolaunch).
bool SessionBusConfigured();

enum TInstanceRole {
    irFirst,        // this process is the folder's player
    irHandedOver,   // the running player took the request; exit
    irUnreachable,  // another player holds the folder but does not answer
    irRefused,      // the folder's lock file cannot be used (RefusalText says why)
};

class TSingleInstance {
public:
    // `folder`: the program folder with its trailing "/".
    explicit TSingleInstance(std::string folder);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Becomes the folder's player or hands `station` (empty Url: only come
    // to the front) to the one that runs.
    TInstanceRole Claim(const TStation& station);
    // Why Claim refused, for the user (German).
    std::string RefusalText() const;
    // Requests of later starts, on the GUI thread from the main loop.
    void Serve(std::function<void(const TStation&)> handler);
    // The bus name of a folder's player (valid whatever the folder's name).
    static std::string BusNameFor(const std::string& folder);

    // Called by the transports.
    void Deliver(const TStation& station);

private:
    enum TLock { lkOurs, lkHeld, lkUnusable };
    TLock TakeLock();
    void Listen();
    TInstanceRole ClaimOnBus(const TStation& station);
    bool HandOver(const TStation& station);
    static gboolean OnConnection(gint listenFd, GIOCondition, gpointer data);
    static gboolean OnRequestReadable(gint fd, GIOCondition, gpointer data);
    static gboolean OnRequestDeadline(gpointer data);

    std::string Folder;
    std::function<void(const TStation&)> Handler;
    std::string Refusal;
    struct TBus;
    struct TSocket;
    std::unique_ptr<TBus> Bus;
    std::unique_ptr<TSocket> Socket;
};
