// The sleep timer ("Schlummerfunktion"): after a chosen number of minutes,
// or when the running title changes, playback fades out and stops. A
// recording that runs then is not cut: playback stays silent until the
// recording ends, then stops. It knows no toolkit: the window ticks it
// (several times a second while it runs, for a smooth fade) and hands it
// the commands to change the loudness and to stop.
// Thread: GUI only. Time comes from SteadySeconds() (the clock seam).
#pragma once

#include <functional>
#include <string>

class TSleepTimer {
public:
    struct THooks {
        std::function<void(double gain)> SetGain;  // 0..1 of the user's volume
        std::function<void()> Stop;                // as the stop button does
        std::function<bool()> Recording;           // a recording runs now
    };
    static constexpr double FadeSeconds = 30.0;
    static constexpr double TitleFadeSeconds = 3.0;  // "Ende des Titels": the new title fades at once

    explicit TSleepTimer(THooks hooks) : Hooks(std::move(hooks)) {}
    ~TSleepTimer() = default;
    TSleepTimer(const TSleepTimer&) = delete;
    TSleepTimer& operator=(const TSleepTimer&) = delete;

    // Choosing again replaces a running timer.
    void StartMinutes(int minutes);
    void StartAtTitleEnd(const std::string& runningTitle);
    void Cancel();  // "Aus": the volume returns to the user's

    // `playing`: the user wants to hear the station (a stop by hand ends the
    // timer); `title`: the running title.
    void Tick(bool playing, const std::string& title);

    bool Active() const { return Phase != phOff; }
    bool Silenced() const { return Phase == phSilenced; }
    // Seconds until the stop; negative while it waits for the title's end.
    double RemainingSeconds() const;
    // For the window and the tray: "Schlummer 29:41", "Schlummer: Titelende",
    // empty when off.
    std::string Describe() const;

    // Loudness `remaining` seconds before the stop of a fade of `length`
    // seconds: 1 before the fade, falling evenly on a perceived scale (the
    // square of the ramp) to 0 at the stop.
    static double FadeGain(double remaining, double length);

private:
    enum TPhase { phOff, phCounting, phAwaitTitle, phSilenced };
    void Fire();
    void SetGain(double gain);

    THooks Hooks;
    TPhase Phase = phOff;
    double StopAt = 0;       // SteadySeconds of the stop
    double FadeLength = FadeSeconds;
    std::string ArmedTitle;  // phAwaitTitle: the title running when chosen
    double AppliedGain = 1.0;
};
