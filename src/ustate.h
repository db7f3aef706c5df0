// What listeners outside the window's own widgets (tray tooltip, MPRIS) can
// see of the player, and the one place that tells them when it changed.
// Thread: GUI only.
#pragma once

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

class TStateNotifier {
public:
    using TListener = std::function<void(const TPlayerState&)>;

    // Listeners live as long as the notifier's owner (the main window).
    void Listen(TListener listener) { Listeners.push_back(std::move(listener)); }
    // Calls every listener when `state` differs from the last one announced.
    void Announce(const TPlayerState& state);
    const TPlayerState& Last() const { return LastState; }

private:
    std::vector<TListener> Listeners;
    TPlayerState LastState;
    bool Announced = false;
};
