// Audio outputs: each pulls blocks from the mixer at the device's pace on a
// thread of its own (named "output"): PulseAudio from its mainloop's write
// requests, the others through the shared push runner (push_output.h).
// While no channel plays, an output idles (no thread wake-ups, no silence
// mixed) until Wake(). Destroying one stops and joins that thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace kw {

// What an output plays: blocks of interleaved stereo float frames (the
// engine's mixer). Mix() fills `frames` frames, silence where nothing plays,
// and says whether the output has to keep clocking. After each write the
// output tells how many of the mixed frames its device still holds unheard.
class BlockSource {
public:
    virtual bool Mix(float* out, size_t frames) = 0;
    virtual void ReportLatency(size_t queued_frames) = 0;
    // What was reported, drained since: frames mixed but not heard yet.
    virtual size_t LatencyFrames() const = 0;
    // The device dropped `frames` mixed frames it had not played: they are mixed again.
    virtual void Replay(size_t frames) = 0;

protected:
    ~BlockSource() = default;
};

class Output {
public:
    virtual ~Output() = default;
    // A channel was set playing: resume clocking the mixer. Any thread but the output's own.
    virtual void Wake() = 0;
    // Applies a change to what the mixer plays (stop, pause, volume) so that
    // it is heard at once: an output holding much audio drops what it has not
    // played and mixes it again. Any thread but the output's own.
    virtual void HearAtOnce(const std::function<void()>& change) { change(); }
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
