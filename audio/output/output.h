// Audio outputs: each pulls blocks from the mixer at the device's pace on a
// thread of its own (named "output"). While no channel plays, an output idles
// (no thread wake-ups, no silence mixed) until Wake(). Destroying one stops
// and joins that thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace kw {

// What an output plays: blocks of interleaved stereo float frames (the
// engine's mixer). Mix() fills `frames` frames, silence where nothing plays,
// and says whether the output has to keep clocking.
class BlockSource {
public:
    virtual bool Mix(float* out, size_t frames) = 0;

protected:
    ~BlockSource() = default;
};

class Output {
public:
    virtual ~Output() = default;
    // A channel was set playing: resume clocking the mixer. Any thread but the output's own.
    virtual void Wake() = 0;
    // Frames mixed but not heard yet (held by the device or sound server), as
    // far as the output knows. Any thread.
    virtual uint64_t DelayFrames() const { return 0; }
};

// Called at most once, on the output's own thread, when its device went away
// (server gone, device unplugged). Must not block; the output then stops
// clocking and waits to be destroyed.
using OnDeviceLost = std::function<void()>;

// "No sound": consumes 44100 frames per second on the monotonic clock.
std::unique_ptr<Output> StartNullOutput(BlockSource& mixer);

// Back-ends for the default device; nullptr when the device does not open
// within a few seconds.
// The default PulseAudio sink (also PipeWire's pulse server).
std::unique_ptr<Output> StartPulseOutput(BlockSource& mixer, OnDeviceLost on_lost);
// ALSA's "default" PCM, for systems without a sound server.
std::unique_ptr<Output> StartAlsaOutput(BlockSource& mixer, OnDeviceLost on_lost);

// The default device: the first of the back-ends above that starts; nullptr
// when none does. Survives the loss of its device (see device_output.cpp);
// `on_clock` is true while the "no sound" clock stands in for the lost device.
std::unique_ptr<Output> StartDeviceOutput(BlockSource& mixer, std::atomic<bool>& on_clock);

}  // namespace kw
