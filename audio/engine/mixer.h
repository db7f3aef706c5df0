// Sums every playing channel into the output block, with each channel's
// volume and the global stream volume. Called by the output thread; during a
// device swap the new output may start before the old one has stopped, so
// two threads may mix at once: a whole pass runs under the mixer's lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "output/output.h"
#include "output/output_latency.h"

namespace kw {

class Channel;

class Mixer final : public BlockSource {
public:
    void Add(std::shared_ptr<Channel> channel);
    // Returns once the output thread no longer touches the channel.
    void Remove(const Channel* channel);
    void SetGlobalVolume(float volume) { global_volume_ = volume; }
    // The lock a whole mix pass holds.
    using PassLock = std::unique_lock<std::mutex>;
    // Runs `change` to a channel's play state between two mix passes: a pass
    // sees a channel's state, and moves its position, all before or all after it.
    void Apply(const std::function<void(const PassLock&)>& change);

    // Fills `frames` interleaved stereo frames (silence where nothing plays).
    // Returns whether a channel is still playing (stalled ones included),
    // i.e. whether the output has to keep clocking.
    bool Mix(float* out, size_t frames) override;
    void ReportLatency(size_t queued_frames) override { latency_.Report(queued_frames); }
    void Replay(size_t frames) override;
    // Frames mixed but not heard yet (the output's latency), now.
    size_t LatencyFrames() const override { return latency_.Frames(); }

private:
    std::mutex mutex_;  // held for a whole mix pass
    std::vector<std::shared_ptr<Channel>> channels_;
    std::vector<float> scratch_;
    std::atomic<float> global_volume_{1.0f};
    OutputLatency latency_;
};

}  // namespace kw
