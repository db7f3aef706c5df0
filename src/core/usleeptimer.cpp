// The sleep timer; see usleeptimer.h.
#include "usleeptimer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ucore_clock.h"

// Clamping holds the gain at 1 until `remaining` drops below `length`. With 15 of 30 seconds left
// the ramp is 0.5 and the gain 0.25. Without a positive `length` the gain drops from 1 to 0 in one
// step.
double TSleepTimer::FadeGain(double remaining, double length) {
    if (length <= 0) return remaining > 0 ? 1.0 : 0.0;
    const double ramp = std::clamp(remaining / length, 0.0, 1.0);
    return ramp * ramp;
}

void TSleepTimer::StartMinutes(int minutes) {
    SetGain(1.0);
    Phase = phCounting;
    FadeLength = FadeSeconds;
    // Out-of-range minutes are clamped: 0 counts as 1, 2000 as 1440.
    StopAt = SteadySeconds() + 60.0 * std::clamp(minutes, 1, 24 * 60);
}

void TSleepTimer::StartAtTitleEnd(const std::string& runningTitle) {
    SetGain(1.0);
    Phase = phAwaitTitle;
    // May be empty: then the first title that isn't empty starts the fade.
    ArmedTitle = runningTitle;
}

void TSleepTimer::Cancel() {
    Phase = phOff;
    SetGain(1.0);
}

double TSleepTimer::RemainingSeconds() const {
    if (Phase != phCounting) return -1.0;
    return std::max(0.0, StopAt - SteadySeconds());
}

std::string TSleepTimer::Describe() const {
    switch (Phase) {
        case phCounting: {
            // Rounded up, so 0:00 shows only once no time is left: 1780.4 seconds become 1781,
            // shown as 29:41.
            const long seconds = std::lround(std::ceil(RemainingSeconds()));
            char text[48];
            std::snprintf(text, sizeof text, "Schlummer %ld:%02ld", seconds / 60, seconds % 60);
            return text;
        }
        case phAwaitTitle: return "Schlummer: Titelende";
        case phSilenced: return "Schlummer: Wiedergabe stumm, Aufnahme läuft weiter";
        case phOff: break;
    }
    return {};
}

void TSleepTimer::Tick(bool playing, const std::string& title) {
    if (Phase == phOff) return;
    if (!playing) {  // stopped by hand (or by the timer's own stop): nothing left to do
        Cancel();
        return;
    }
    if (Phase == phSilenced) {
        // With no recording running, Fire goes straight to its stop branch.
        if (!Hooks.Recording || !Hooks.Recording()) Fire();
        return;
    }
    if (Phase == phAwaitTitle) {
        if (title.empty() || title == ArmedTitle) return;
        Phase = phCounting;  // the next title has begun: a short fade, then the stop
        FadeLength = TitleFadeSeconds;
        StopAt = SteadySeconds() + TitleFadeSeconds;
    }
    const double remaining = StopAt - SteadySeconds();
    SetGain(FadeGain(remaining, FadeLength));
    if (remaining <= 0) Fire();
}

void TSleepTimer::Fire() {
    if (Phase != phSilenced && Hooks.Recording && Hooks.Recording()) {
        Phase = phSilenced;  // the recording goes on; only the speakers sleep
        SetGain(0.0);
        return;
    }
    // Off before the hook runs, so a Tick from within Stop returns at once.
    Phase = phOff;
    if (Hooks.Stop) Hooks.Stop();
    SetGain(1.0);  // the next start plays at the user's volume
}

void TSleepTimer::SetGain(double gain) {
    // Ticks before the fade yield exactly 1.0, so they don't call the hook again.
    if (gain == AppliedGain) return;
    AppliedGain = gain;
    if (Hooks.SetGain) Hooks.SetGain(gain);
}
