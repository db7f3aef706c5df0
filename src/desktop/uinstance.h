// One player per program folder. The first start becomes the folder's player
// and serves later starts: they hand it their station and exit. Over the
// session bus where there is one (a bus name per folder), else over a unix
// socket beside the data files, guarded by a lock file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ucore_stations.h"

// A session bus is set up for this process (its address, or the usual
// socket); only such a bus is used, never one started for us (GLib's X11 autolaunch).
bool SessionBusConfigured();

enum TInstanceRole {
    irFirst,        // this process is the folder's player
    irHandedOver,   // the running player took the request; exit
    irUnreachable,  // another player holds the folder but does not answer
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
    // Requests of later starts, on the GUI thread from the main loop.
    void Serve(std::function<void(const TStation&)> handler);
    // The bus name of a folder's player (valid whatever the folder's name).
    static std::string BusNameFor(const std::string& folder);

    // Called by the transports.
    void Deliver(const TStation& station);

private:
    TInstanceRole ClaimOnBus(const TStation& station);
    TInstanceRole ClaimByLock(const TStation& station);

    std::string Folder;
    std::function<void(const TStation&)> Handler;
    struct TBus;
    struct TSocket;
    std::unique_ptr<TBus> Bus;
    std::unique_ptr<TSocket> Socket;
};
