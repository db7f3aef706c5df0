// Process-wide engine state: configuration, the output and mixer, the
// channel registry (handles) and the tap registry. One lock per registry.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/engine_hooks.h"
#include "engine/mixer.h"
#include "output/output.h"
#include "kwaudio.h"

namespace kw {

class Channel;

struct EngineConfig {
    std::atomic<int> net_timeout_ms{8000};
    std::atomic<bool> net_playlists{true};
    std::atomic<uint32_t> global_volume{10000};  // 0..10000
};

class Engine {
public:
    static Engine& Instance();

    EngineConfig& Config() { return config_; }
    void ApplyGlobalVolume();

    // Returns a KW_ERROR_* code; KW_OK when the output runs.
    int Init(int device);
    int Free();
    bool Initialised() const { return initialised_; }
    // A channel was set playing: an idle output resumes.
    void WakeOutput();
    // Runs `change` (a stop, pause or volume change) so that it is heard at once.
    void HearAtOnce(const std::function<void()>& change);
    // Runs `change` to a channel's play state (play, pause, stop) between two
    // mix passes, never while one runs; heard at once when `at_once`.
    void ChangePlayState(const std::function<void(const Mixer::PassLock&)>& change, bool at_once);
    // The default device went away and the "no sound" clock plays instead.
    bool DeviceLost() const { return device_lost_; }

    // Gives the channel a fresh handle and lets it play; 0 when not initialised.
    kw_handle Register(std::shared_ptr<Channel> channel);
    std::shared_ptr<Channel> Find(kw_handle handle);
    // Unregisters and shuts the channel down; false for an unknown handle.
    bool Release(kw_handle handle);

    uint64_t AddTap(kw_handle handle, kw_pcm_tap* tap, void* user);
    void RemoveTap(uint64_t tap_id);

private:
    void Retire(const std::shared_ptr<Channel>& channel);

    EngineConfig config_;
    Mixer mixer_;

    std::mutex output_mutex_;  // Init/Free
    std::unique_ptr<Output> output_;
    std::atomic<bool> device_lost_{false};

    std::mutex channels_mutex_;
    std::atomic<bool> initialised_{false};
    std::unordered_map<kw_handle, std::shared_ptr<Channel>> channels_;
    kw_handle next_handle_ = 0x10000;

    std::mutex taps_mutex_;
    std::map<uint64_t, std::weak_ptr<Channel>> taps_;
    uint64_t next_tap_id_ = 1;
};

}  // namespace kw
