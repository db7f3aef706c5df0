// The schedule of timer recordings and its runner. The runner ends timer
// recordings whose occurrence is over and starts the first due occurrence,
// switching station when needed; after the recording the player goes back
// to what it did before. No timer or thread of its own: the player calls
// Tick every second and right after a successful connect. Every action
// changes the player's state so that a second call within the same second
// does not repeat it. No window: it reaches the player through the
// callbacks of TSchedulePlayer and records through TRecording. GUI thread only.
#pragma once

#include <functional>
#include <string>

#include "ucore.h"
#include "urecording.h"

// The entries of termine.txt, in start order. The schedule dialog edits
// them here; every change is saved at once.
class TSchedule {
public:
    explicit TSchedule(std::string appFolder) : AppFolder(std::move(appFolder)) {}
    TTerminArray Entries;

    void Load();
    bool Save() const;
    void Add(const TTermin& entry);
    // False when there is no such row.
    bool Delete(size_t row);
    // Once-only entries of `url` starting at `start` are done.
    void MarkDone(const std::string& url, TDateTime start);

private:
    std::string AppFolder;  // where termine.txt is
};

// What the runner needs of the player.
struct TSchedulePlayer {
    std::function<TStation()> Station;         // the current station
    std::function<bool()> Live;                // its live stream runs
    std::function<bool()> PlayWanted;          // playing (or connecting) is wanted
    std::function<TRecordRequest()> LiveRecording;  // a request for the live stream
    std::function<void(const TStation&)> Play;      // connects to the station
    // Stops playing; `station` becomes the current one (empty address: the current stays).
    std::function<void(const TStation&)> Stop;
    std::function<void()> ScheduleChanged;     // entries were marked done
    std::function<void(const std::string&)> Message;  // a failure for the user
};

struct TScheduleRunnerState {
    // The running timer recording's occurrence.
    TDateTime TimerStart = 0;
    TDateTime TimerEnd = 0;
    std::string TimerUrl;
    // Its length, counted on the steady clock from its start there.
    double TimerSteadyStart = 0;
    double TimerSeconds = 0;
    TDateTime FinishedEnd = 0;         // the occurrence last recorded to its end
    TDateTime DismissedEnd = 0;        // the occurrence the user overrode
    TDateTime ReportedFailureEnd = 0;  // the occurrence whose failed start was reported
    // What the player did before the runner switched station.
    TDateTime ReturnAfterEnd = 0;      // the occurrence it belongs to, 0: none
    TStation ReturnStation;
    bool ReturnPlaying = false;
};

class TScheduleRunner {
public:
    TScheduleRunner(TRecording& recording, TSchedulePlayer player, std::string appFolder);
    TScheduleRunner(const TScheduleRunner&) = delete;
    TScheduleRunner& operator=(const TScheduleRunner&) = delete;

    void Tick();
    // The user chose `stationUrl` (empty: stopped playing or the timer
    // recording): the occurrence running now is not started again, unless
    // it records that station.
    void DismissActiveOccurrence(const std::string& stationUrl);
    // Some occurrence runs now (the connection is not given up meanwhile).
    bool OccurrenceDue() const;
    // Reports a failed start of the timer recording, once per occurrence:
    // the runner retries at every tick while it is due.
    void ReportStartFailure(const std::string& text);

    TSchedule Schedule;
    TScheduleRunnerState State;  // for views and tests

private:
    bool TimerRecordingOver() const;
    void FinishTimerRecording();
    void ReturnToPreviousState();
    void StartDueOccurrence();
    void ServeOccurrence(const TTermin& entry, TDateTime end);

    TRecording& Recording;
    TSchedulePlayer Player;
};
