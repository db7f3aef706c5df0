// What listeners outside the window's own widgets (tray tooltip, MPRIS) can
// see of the player, and the one place that tells them when it changed.
// Thread: GUI only.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum PlayMode : int32_t { pmLive = 0, pmTsPaused = 1, pmTsPlaying = 2 };
enum TPlaybackState : int32_t { psStopped = 0, psConnecting = 1, psPlaying = 2 };

struct TPlayerState {
    TPlaybackState Playback = psStopped;
    ::PlayMode Mode = pmLive;
    std::string StationName, StationUrl;
    std::string Title;   // the running title heard now; empty when none is known
    int32_t Volume = 0;  // 0..100
    bool Recording = false;
    int32_t StationCount = 0;  // rows of the shown list (next / previous possible)

    bool operator==(const TPlayerState&) const = default;
};

// Changes are collected until the main loop is idle again, so one command
// that passes through several states (stop, connect) is announced once.
class TStateNotifier {
public:
    using TListener = std::function<void(const TPlayerState&)>;
    using TReader = std::function<TPlayerState()>;

    explicit TStateNotifier(TReader read) : Read(std::move(read)) {}
    ~TStateNotifier();
    TStateNotifier(const TStateNotifier&) = delete;
    TStateNotifier& operator=(const TStateNotifier&) = delete;

    // Listeners live as long as the notifier's owner (the main window).
    void Listen(TListener listener) { Listeners.push_back(std::move(listener)); }
    // Something may have changed: the state is read and compared once the
    // main loop is idle.
    void Changed();
    // Reads the state now and calls every listener when it differs from the
    // last one announced.
    void Announce();
    const TPlayerState& Last() const { return LastState; }

private:
    TReader Read;
    std::vector<TListener> Listeners;
    TPlayerState LastState;
    bool Announced = false;
    guint IdleSource = 0;
};
