// The runner every push-driven output shares: one thread (named "output")
// mixes a block at a time and hands it to a device, keeps to the wall clock
// where a device takes data faster than it plays, idles (device stopped, no
// wake-ups) once only silence is left in it until Wake(), reports what the
// device still holds unheard, and reports the loss of the device.
//
// A device that may block inside its library (ALSA's file plugin on a FIFO
// nobody reads, say) asks for a deadline: then every call into it runs on a
// helper thread that owns it, and the runner waits a couple of seconds at
// most. A helper stuck in such a call is left behind, never joined; it
// destroys the device if the call ever returns.
//
// A new push back-end is one file with a PushDevice and a Start function
// (see null_output.cpp, alsa_output.cpp) plus its line in the device table.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>

#include "output/output.h"

namespace kw {

class PushDevice {
public:
    virtual ~PushDevice() = default;

    // Opens the device; false when it is missing or refuses our format.
    virtual bool Open() = 0;
    // Valid after Open(): frames per write, and frames the device holds when
    // full (after that much silence only silence is left in it).
    virtual size_t BlockFrames() const = 0;
    virtual size_t BufferFrames() const = 0;
    // Plays `frames` interleaved stereo float frames, waiting for room but
    // returning soon once `stop` is set. `waited` tells that the device made
    // us wait (it keeps the pace itself). False when the device is gone.
    virtual bool Write(const float* block, size_t frames, const std::atomic<bool>& stop, bool& waited) = 0;
    // Frames written but not heard yet.
    virtual size_t Delay() = 0;
    // Before idling: drop what the device holds. Before playing again: make it ready.
    virtual bool Halt() = 0;
    virtual bool Resume() = 0;
    // Every call runs on a helper thread with a deadline.
    virtual bool NeedsDeadline() const = 0;
};

// Nullptr when the device does not open (within the deadline, if it asks for one).
std::unique_ptr<Output> StartPushOutput(BlockSource& mixer, std::unique_ptr<PushDevice> device, OnDeviceLost on_lost);

// True while a device call hangs on a helper: such a device is not tried again.
bool PushDeviceHangs();

}  // namespace kw
