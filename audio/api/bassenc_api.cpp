// The exported functions of libbassenc.so; everything else stays hidden
// (see libbassenc.map). The engine is reached through the hooks that
// libbass.so hands out for tag KW_TAG_ENGINE_HOOKS.
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/engine_hooks.h"
#include "base/log.h"
#include "base/pcm_format.h"
#include "enc/command_line.h"
#include "enc/encoder.h"
#include "kwaudio.h"

#define KW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using kw::enc::Encoder;

// Running encoders by handle, one handle for each part of an encoder that
// was split. A part is taken out before it is stopped, so the lock is never
// held while waiting for a program; the encoder goes with its last handle.
struct Part {
    std::shared_ptr<Encoder> encoder;
    size_t output = 0;
};

class EncoderRegistry {
public:
    kw_handle Add(Part part) {
        std::lock_guard lock(mutex_);
        do {
            ++next_;
        } while (next_ == 0 || parts_.count(next_) != 0);
        parts_.emplace(next_, std::move(part));
        return next_;
    }
    std::optional<Part> Find(kw_handle handle) {
        std::lock_guard lock(mutex_);
        auto it = parts_.find(handle);
        if (it == parts_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Part> Take(kw_handle handle) {
        std::lock_guard lock(mutex_);
        auto it = parts_.find(handle);
        if (it == parts_.end()) return std::nullopt;
        Part part = std::move(it->second);
        parts_.erase(it);
        return part;
    }

private:
    std::mutex mutex_;
    std::map<kw_handle, Part> parts_;
    kw_handle next_ = 0;
};

// Encoders still running when the program exits are stopped then, so their
// files are complete; this library is finalised before libbass.so.
EncoderRegistry& Registry() {
    static EncoderRegistry registry;
    return registry;
}

// The engine's hooks; nullptr when libbass.so has none or hooks of another layout.
const kw_engine_hooks* EngineHooks() {
    auto hooks = reinterpret_cast<const kw_engine_hooks*>(BASS_ChannelGetTags(0, KW_TAG_ENGINE_HOOKS));
    if (hooks != nullptr && hooks->version != KW_ENGINE_HOOKS_VERSION) {
        KW_LOG("enc", "libbass.so offers engine hooks of version %u, this library needs %u", hooks->version,
               KW_ENGINE_HOOKS_VERSION);
        return nullptr;
    }
    return hooks;
}

bool ChannelExists(kw_handle channel) {
    kw_channel_info info;
    return BASS_ChannelGetInfo(channel, &info) || BASS_ErrorGetCode() != KW_ERROR_HANDLE;
}

kw_handle StartEncoder(const kw_engine_hooks& hooks, kw_handle channel, const char* cmdline) {
    std::vector<std::string> argv;
    if (cmdline == nullptr || !kw::enc::SplitCommandLine(cmdline, argv)) {
        hooks.set_error(KW_ERROR_ILLPARAM);
        return 0;
    }
    int error = KW_OK;
    auto encoder = Encoder::Start(hooks, channel, argv,
                                  [channel] { return ChannelExists(channel); }, error);
    if (!encoder) {
        hooks.set_error(error);
        return 0;
    }
    const kw_handle handle = Registry().Add(Part{std::shared_ptr<Encoder>(std::move(encoder)), 0});
    hooks.set_error(KW_OK);
    return handle;
}

kw_handle SplitEncoder(const kw_engine_hooks& hooks, kw_handle handle, kw_qword pos, const char* cmdline) {
    std::optional<Part> part = Registry().Find(handle);
    if (!part || part->output + 1 != part->encoder->Outputs()) {
        hooks.set_error(KW_ERROR_HANDLE);
        return 0;
    }
    std::vector<std::string> argv;
    if (cmdline == nullptr || !kw::enc::SplitCommandLine(cmdline, argv)) {
        hooks.set_error(KW_ERROR_ILLPARAM);
        return 0;
    }
    int error = KW_OK;
    const std::optional<size_t> output = part->encoder->Split(pos / kw::kBytesPerFrame, argv, error);
    if (!output) {
        hooks.set_error(error);
        return 0;
    }
    const kw_handle next = Registry().Add(Part{part->encoder, *output});
    hooks.set_error(KW_OK);
    return next;
}

}  // namespace

// Flags, callback and user value are not used: the program always gets a
// WAVE header and then 16-bit PCM on its standard input.
KW_EXPORT kw_handle BASS_Encode_Start(kw_handle channel, const char* cmdline, uint32_t /*flags*/,
                                      kw_encode_proc* /*proc*/, void* /*user*/) {
    const kw_engine_hooks* hooks = EngineHooks();
    if (hooks == nullptr) return 0;
    try {
        return StartEncoder(*hooks, channel, cmdline);
    } catch (...) {
        hooks->set_error(KW_ERROR_MEM);
        return 0;
    }
}

KW_EXPORT kw_handle BASS_Encode_Split(kw_handle encoder, kw_qword pos, const char* cmdline) {
    const kw_engine_hooks* hooks = EngineHooks();
    if (hooks == nullptr) return 0;
    try {
        return SplitEncoder(*hooks, encoder, pos, cmdline);
    } catch (...) {
        hooks->set_error(KW_ERROR_MEM);
        return 0;
    }
}

KW_EXPORT uint32_t BASS_Encode_IsActive(kw_handle handle) {
    const kw_engine_hooks* hooks = EngineHooks();
    std::optional<Part> part = Registry().Find(handle);
    if (hooks != nullptr) hooks->set_error(part ? KW_OK : KW_ERROR_HANDLE);
    if (!part) return KW_ACTIVE_STOPPED;
    return part->encoder->Finished() ? KW_ACTIVE_STOPPED : KW_ACTIVE_PLAYING;
}

KW_EXPORT kw_bool BASS_Encode_Stop(kw_handle handle) {
    const kw_engine_hooks* hooks = EngineHooks();
    std::optional<Part> part = Registry().Take(handle);
    if (!part) {
        if (hooks != nullptr) hooks->set_error(KW_ERROR_HANDLE);
        return 0;
    }
    bool completed = false;
    try {
        completed = part->encoder->StopOutput(part->output);
    } catch (const std::exception& e) {
        KW_LOG("enc", "stopping failed: %s", e.what());
    }
    if (hooks != nullptr) hooks->set_error(completed ? KW_OK : KW_ERROR_ENCODER);
    return completed ? 1 : 0;
}
