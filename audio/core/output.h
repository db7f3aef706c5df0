// Audio outputs: each runs its own thread that pulls blocks from the mixer
// at the device's pace. While no channel plays, an output idles (no thread
// wake-ups, no silence mixed) until Wake(). Destroying one stops and joins
// that thread.
#pragma once
#include <memory>

namespace kw {

class Mixer;

class Output {
public:
    virtual ~Output() = default;
    // A channel was set playing: resume clocking the mixer. Any thread but the output's own.
    virtual void Wake() = 0;
};

// "No sound": consumes 44100 frames per second on the monotonic clock.
std::unique_ptr<Output> StartNullOutput(Mixer& mixer);
// The default PulseAudio sink; nullptr when no server answers within a few seconds.
std::unique_ptr<Output> StartPulseOutput(Mixer& mixer);

}  // namespace kw
