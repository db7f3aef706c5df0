/*
 * Sums the blocks pulled from the registered channels into one stereo block under a single mutex.
 * Add, Remove, Replay and Apply take the same mutex, so their changes fall between two passes.
 */
#include "engine/mixer.h"

#include <algorithm>

#include "engine/channel.h"

namespace kw {

void Mixer::Add(std::shared_ptr<Channel> channel) {
    channel->HearThrough(&latency_);
    std::lock_guard lock(mutex_);
    channels_.push_back(std::move(channel));
}

void Mixer::Remove(const Channel* channel) {
    std::lock_guard lock(mutex_);
    std::erase_if(channels_, [channel](const auto& c) { return c.get() == channel; });
}

void Mixer::Apply(const std::function<void(const PassLock&)>& change) {
    PassLock lock(mutex_);
    change(lock);
}

void Mixer::Replay(size_t frames) {
    std::lock_guard lock(mutex_);
    for (const auto& channel : channels_) channel->Replay(frames);
    latency_.Unmixed(frames);
}

bool Mixer::Mix(float* out, size_t frames) {
    std::fill(out, out + frames * 2, 0.0f);
    std::lock_guard lock(mutex_);
    if (scratch_.size() < frames * 2) scratch_.resize(frames * 2);
    float global = global_volume_;
    bool playing = false;
    for (const auto& channel : channels_) {
        size_t n = channel->Pull(scratch_.data(), frames);
        // Asked before the gain test, so a muted channel, or one that delivered no frames, can
        // still keep the output clocking.
        playing = playing || channel->Playing();
        float gain = channel->Volume() * global;
        if (n == 0 || gain == 0.0f) continue;
        for (size_t i = 0; i < n * 2; ++i) out[i] += scratch_[i] * gain;
    }
    // Limited only after the whole sum: 0.8 + 0.6 - 0.5 gives 0.9, where limiting after each
    // addition would give 0.5.
    for (size_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    latency_.Mixed(frames);
    return playing;
}

}  // namespace kw
