// The wake-up alarm ("Wecker"): at an alarm entry's time it plays the
// entry's station, fading in from silence to the entry's volume. It never
// fails silently: a station not heard within TryOneSeconds gives way to the
// next favourite, and when nothing is heard within GiveUpSeconds a generated
// tone sounds until the user stops it (the start/stop button or any play).
// A running recording or timeshift is not interrupted: the alarm waits,
// says so, and rings when it ends.
//
// No timer of its own: the core ticks it once a second (the fade's steps
// are a second apart, small on the squared curve). It reaches the player
// through TAlarmPlayer and reads the player's state, as front ends do.
// Thread: GUI only. Time: Now() for the entries, SteadySeconds() for the
// waits and the fade (both replaced by tests).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ualarmtone.h"
#include "ucore_clock.h"
#include "ucore_schedule.h"
#include "ucore_stations.h"
#include "ustate.h"

class TSchedule;

// What the alarm needs of the player.
struct TAlarmPlayer {
    std::function<TPlayerState()> State;
    std::function<TStationArray()> Favourites;
    std::function<void(const TStation&)> Play;   // connects, as the schedule does
    std::function<void()> Stop;                  // stops playing; the alarm goes on
    std::function<void(int volume)> SetVolume;   // the user's volume, the fade's goal
    std::function<void(double gain)> SetGain;    // 0..1 of that volume
    std::function<bool()> ToneAllowed;           // audio output is there
    // A short status line and the whole story (its tooltip, a desktop notification).
    std::function<void(const std::string& status, const std::string& detail)> Tell;
    std::function<void()> ScheduleChanged;       // a once-only alarm was marked done
};

enum TAlarmPhase { apIdle, apWaiting, apTrying, apFading, apTone };

class TAlarmRunner {
public:
    static constexpr double TryOneSeconds = 20.0;
    static constexpr double GiveUpSeconds = 60.0;

    TAlarmRunner(TSchedule& schedule, TAlarmPlayer player);
    TAlarmRunner(const TAlarmRunner&) = delete;
    TAlarmRunner& operator=(const TAlarmRunner&) = delete;

    void Tick();
    // The user chose to play or stop: a ringing alarm ends (its tone
    // stops, the volume is the user's again). A waiting alarm keeps waiting.
    void UserTookOver();
    // The start/stop button: true when it ended the tone, which is all it
    // does then.
    bool EndTone();

    TAlarmPhase Phase() const { return FPhase; }
    bool TonePlaying() const { return Tone.Playing(); }
    // The station being tried or heard; empty otherwise.
    const TStation& Trying() const { return Candidate; }
    // The loudness applied, 0..1 of the alarm's volume.
    double Gain() const { return AppliedGain; }

private:
    bool FindDueAlarm();
    bool Busy() const;
    void Wait();
    void Ring();
    void TryCandidate(size_t index);
    void WatchTrying();
    void Fade();
    void SoundTone();
    void Finish();
    bool Heard() const;
    void SetGain(double gain);
    TStationArray Candidates() const;

    TSchedule& Schedule;
    TAlarmPlayer Player;
    TAlarmTone Tone;
    TAlarmPhase FPhase = apIdle;
    TTermin Alarm;             // the alarm being served
    // The ends of the occurrences served and still running: each rings once,
    // also when two alarms' windows overlap.
    std::vector<TDateTime> HandledEnds;
    TStationArray Tried;       // the stations in the order they are tried
    size_t TriedIndex = 0;
    TStation Candidate;
    double RingSince = 0, TrySince = 0, FadeSince = 0;  // SteadySeconds
    double AppliedGain = 1.0;
};
