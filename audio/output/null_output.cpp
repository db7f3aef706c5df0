// "No sound": a push device that takes every block at once; the runner's
// wall clock paces it at 44100 frames per second. It idles as soon as
// nothing plays, and starts clocking at once: when it takes over from a lost
// device, channels may be playing already. Nobody hears it, so its blocks
// are long: each block is a wake-up of the output thread, which costs more
// than mixing the block.
#include <memory>

#include "output/output.h"
#include "output/push_output.h"
#include "base/pcm_format.h"

namespace kw {

namespace {

constexpr size_t kBlockFrames = kOutputRate / 20;  // 50 ms

class NullDevice final : public PushDevice {
public:
    bool Open() override { return true; }
    size_t BlockFrames() const override { return kBlockFrames; }
    size_t BufferFrames() const override { return kBlockFrames; }
    bool Write(const float*, size_t, const std::atomic<bool>&, bool& waited) override {
        waited = false;
        return true;
    }
    size_t Delay() override { return 0; }
    bool Halt() override { return true; }
    bool Resume() override { return true; }
    bool NeedsDeadline() const override { return false; }
};

}  // namespace

std::unique_ptr<Output> StartNullOutput(BlockSource& mixer) {
    return StartPushOutput(mixer, std::make_unique<NullDevice>(), nullptr);
}

}  // namespace kw
