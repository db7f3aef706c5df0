// A fake org.kde.StatusNotifierWatcher for tray tests: on its own connection
// to a (private) session bus and its own thread, it owns the watcher's name
// while Own(true) holds and records the items that register.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kwtest {

class FakeWatcher {
public:
    explicit FakeWatcher(const std::string& address);
    ~FakeWatcher();
    FakeWatcher(const FakeWatcher&) = delete;
    FakeWatcher& operator=(const FakeWatcher&) = delete;

    // The watcher's connection (nullptr when it could not connect); tests may
    // make calls of their own on it.
    GDBusConnection* Bus() const;
    // Takes or gives up the watcher's name; returns once that is done.
    void Own(bool own);
    // The service names registered so far, in order.
    std::vector<std::string> Items() const;

private:
    struct TCalls;
    void Run(const std::string& address);
    bool Started() const;

    std::thread Thread;
    mutable std::mutex Lock;
    GDBusConnection* Connection = nullptr;
    bool Failed = false;
    GMainLoop* Loop = nullptr;
    guint OwnerId = 0;  // on the watcher's thread
    std::vector<std::string> Registered;
};

}  // namespace kwtest
