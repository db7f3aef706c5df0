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
// psWaiting: playing is wanted, the stream is gone and the next attempt is
// due later (after a failed connect or a lost connection).
enum TPlaybackState : int32_t { psStopped = 0, psConnecting = 1, psPlaying = 2, psWaiting = 3 };

struct TPlayerState {
    TPlaybackState Playback = psStopped;
    ::PlayMode Mode = pmLive;
    std::string StationName, StationUrl;
    std::string Title;   // the running title heard now; empty when none is known
    int32_t Volume = 0;  // 0..100
    bool Recording = false;
    int32_t StationCount = 0;  // rows of the shown list (next / previous possible)
    bool CanPause = false;     // the pause command would act now
    bool LiveChannel = false;  // a live stream is open (heard or not)
    // Timeshift: where playback is and how far the buffer reaches, in
    // seconds from the moment of pausing; both 0 in live mode.
    double TimeshiftOffset = 0, TimeshiftLength = 0;
    std::string RecordingFile;  // empty while nothing records
    double RecordingStart = 0;  // TDateTime of the recording's start
    int32_t LastError = 0;      // the engine's code of the latest failed connect, 0: none
    bool Levelling = false;     // "Lautstärke angleichen" is on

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
