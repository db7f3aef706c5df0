/*
 * Keeps the one engine of the process and ties together the output, the mixer it plays from, and
 * the tables of channels and taps. A channel enters through Register, which gives it a handle and
 * adds it to the mixer. It leaves through Release or Free, which take it out of the table, then
 * out of the mixer, then shut it down. Where both locks are held, output_mutex_ is taken before
 * channels_mutex_; the reverse order could deadlock against Init or Free.
 */
#include "engine/engine.h"

#include <vector>

#include "engine/channel.h"

namespace kw {

Engine& Engine::Instance() {
    static Engine engine;
    return engine;
}

// Maps 0..10000 onto 0..1, so 2500 becomes 0.25.
void Engine::ApplyGlobalVolume() { mixer_.SetGlobalVolume(float(config_.global_volume) / 10000.0f); }

int Engine::Init(int device) {
    std::lock_guard lock(output_mutex_);
    if (initialised_) return KW_ERROR_ALREADY;
    if (device < -1) return KW_ERROR_ILLPARAM;
    ApplyGlobalVolume();
    output_ = device == 0 ? StartNullOutput(mixer_) : StartDeviceOutput(mixer_, device_lost_);
    if (!output_) return KW_ERROR_DRIVER;
    std::lock_guard channels_lock(channels_mutex_);
    initialised_ = true;
    return KW_OK;
}

int Engine::Free() {
    std::lock_guard lock(output_mutex_);
    std::vector<std::shared_ptr<Channel>> channels;
    {
        // The flag is cleared and the table emptied under one lock, so a concurrent Register
        // either lands in the batch retired below or sees the flag and returns 0.
        std::lock_guard channels_lock(channels_mutex_);
        if (!initialised_) return KW_ERROR_INIT;
        initialised_ = false;
        for (auto& entry : channels_) channels.push_back(std::move(entry.second));
        channels_.clear();
    }
    for (const auto& channel : channels) Retire(channel);
    output_.reset();
    device_lost_ = false;
    return KW_OK;
}

void Engine::WakeOutput() {
    std::lock_guard lock(output_mutex_);
    if (output_) output_->Wake();
}

void Engine::HearAtOnce(const std::function<void()>& change) {
    std::lock_guard lock(output_mutex_);
    if (output_)
        output_->HearAtOnce(change);
    else
        change();
}

// With at_once the change runs while output_mutex_ is held, and that mutex is not recursive: the
// change must not call HearAtOnce or WakeOutput itself.
void Engine::ChangePlayState(const std::function<void(const Mixer::PassLock&)>& change, bool at_once) {
    const auto between_passes = [&] { mixer_.Apply(change); };
    if (at_once)
        HearAtOnce(between_passes);
    else
        between_passes();
}

kw_handle Engine::Register(std::shared_ptr<Channel> channel) {
    kw_handle handle;
    {
        std::lock_guard lock(channels_mutex_);
        if (!initialised_) return 0;
        // Handles count up and wrap; 0 and handles still in use are skipped.
        do {
            handle = ++next_handle_;
        } while (handle == 0 || channels_.count(handle));
        channels_[handle] = channel;
    }
    mixer_.Add(std::move(channel));
    return handle;
}

std::shared_ptr<Channel> Engine::Find(kw_handle handle) {
    std::lock_guard lock(channels_mutex_);
    auto it = channels_.find(handle);
    return it == channels_.end() ? nullptr : it->second;
}

bool Engine::Release(kw_handle handle) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(channels_mutex_);
        auto it = channels_.find(handle);
        if (it == channels_.end()) return false;
        channel = std::move(it->second);
        channels_.erase(it);
    }
    // Silent at once, not after what the output still holds of it.
    HearAtOnce([&] { mixer_.Remove(channel.get()); });
    channel->Shutdown();
    return true;
}

void Engine::Retire(const std::shared_ptr<Channel>& channel) {
    // Leaves the mixer before its decode thread is joined and its source released.
    mixer_.Remove(channel.get());
    channel->Shutdown();
}

uint64_t Engine::AddTap(kw_handle handle, kw_pcm_tap* tap, void* user) {
    auto channel = Find(handle);
    if (!channel || !tap) return 0;
    uint64_t id;
    {
        std::lock_guard lock(taps_mutex_);
        id = next_tap_id_++;
        // Stored as a weak_ptr, so a tap nobody removed does not keep a released channel alive.
        taps_[id] = channel;
    }
    channel->AddTap(id, tap, user);
    return id;
}

void Engine::RemoveTap(uint64_t tap_id) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(taps_mutex_);
        auto it = taps_.find(tap_id);
        if (it == taps_.end()) return;
        channel = it->second.lock();
        taps_.erase(it);
    }
    // A channel already shut down has joined its decode thread: nothing to wait for.
    if (channel) channel->RemoveTap(tap_id);
}

}  // namespace kw
