// The operations behind the exported functions: argument checks, the
// calling thread's error code, and hand-off to the engine and its channels.
#include "engine/engine_api.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "engine/channel.h"
#include "engine/engine.h"
#include "base/engine_hooks.h"
#include "base/last_error.h"
#include "base/pcm_format.h"
#include "engine/stream_open.h"
#include "net/open_cancel.h"

namespace kw::api {

namespace {

constexpr uint32_t kFftBytes = 128 * sizeof(float);
// All bits set rather than 0, because 0 bytes is a valid answer while a decode channel has nothing
// ready.
constexpr uint32_t kNoData = 0xFFFFFFFFu;
constexpr int kOpenDeadlineTimeouts = 2;  // one open, all its addresses and its probing included

// What the server answered to this thread's latest failed URL open (KW_TAG_OPEN_FAILURE).
thread_local std::string open_failure_cause;

// The 0 converts to a false kw_bool as well as to the null handle, so both kinds of function can
// return Fail(...) directly.
uint32_t Fail(int code) {
    SetLastError(code);
    return 0;
}

// The argument is evaluated before the code is reset, so an error set while computing it is
// overwritten by KW_OK.
template <typename T>
T Ok(T value) {
    SetLastError(KW_OK);
    return value;
}

// The channel for a handle, or null with KW_ERROR_HANDLE set.
std::shared_ptr<Channel> Lookup(kw_handle handle) {
    auto channel = Engine::Instance().Find(handle);
    // While the engine is not initialised the code is KW_ERROR_INIT instead. Callers just return
    // their failure value, as the error is already set here.
    if (!channel) SetLastError(Engine::Instance().Initialised() ? KW_ERROR_HANDLE : KW_ERROR_INIT);
    return channel;
}

// `error` is the code left by the opening step and is used only when that step gave no channel.
kw_handle RegisterOrFail(std::shared_ptr<Channel> channel, int error) {
    if (!channel) return Fail(error);
    kw_handle handle = Engine::Instance().Register(channel);
    if (handle == 0) {  // BASS_Free ran meanwhile
        // The engine did not take the channel, so neither Free nor Release will shut it down; that
        // has to happen here.
        channel->Shutdown();
        return Fail(KW_ERROR_INIT);
    }
    return Ok(handle);
}

uint64_t HookAddTap(uint32_t channel, kw_pcm_tap* tap, void* user) {
    return Engine::Instance().AddTap(channel, tap, user);
}
void HookRemoveTap(uint64_t tap_id) { Engine::Instance().RemoveTap(tap_id); }
void HookSetError(int code) { SetLastError(code); }

// A decode channel's samples; see KW_DATA_FLOAT.
uint32_t TakeFloat(Channel& channel, void* buffer, uint32_t length) {
    if (channel.Playing()) {  // the mixer takes them
        SetLastError(KW_ERROR_NOTAVAIL);
        return kNoData;
    }
    // The flag bit shares the word with the byte count and is masked off first. The division
    // rounds down, so a tail shorter than one frame is left unfilled.
    const size_t frames = (length & ~KW_DATA_FLOAT) / kBytesPerFrame;
    bool ended = false;
    const size_t n = channel.TakeDecoded(static_cast<float*>(buffer), frames, ended);
    if (ended) {
        SetLastError(KW_ERROR_ENDED);
        return kNoData;
    }
    return Ok(uint32_t(n * kBytesPerFrame));
}

kw_bool GetLevelAttribute(const Leveller& leveller, uint32_t attrib, float* value) {
    switch (attrib) {
        case KW_ATTRIB_LEVEL: *value = leveller.Target(); return Ok(1);
        case KW_ATTRIB_LEVEL_GAIN: *value = leveller.Gain(); return Ok(1);
        case KW_ATTRIB_LOUDNESS: {
            const float loudness = leveller.Loudness();
            // NaN marks a loudness that is not known; it becomes an error and the caller's value
            // stays untouched.
            if (std::isnan(loudness)) return Fail(KW_ERROR_NOTAVAIL);
            *value = loudness;
            return Ok(1);
        }
        default: return Fail(KW_ERROR_ILLPARAM);
    }
}

const kw_engine_hooks kEngineHooks = {KW_ENGINE_HOOKS_VERSION, HookAddTap, HookRemoveTap, HookSetError};

}  // namespace

kw_bool SetConfig(uint32_t option, uint32_t value) {
    EngineConfig& config = Engine::Instance().Config();
    switch (option) {
        case KW_CONFIG_GVOL_STREAM:
            // Checked before it is stored, so the configured value stays within 0..10000 and the
            // mixer's factor within 0..1.
            if (value > 10000) return Fail(KW_ERROR_ILLPARAM);
            config.global_volume = value;
            // The value must be stored first, since ApplyGlobalVolume reads it back from the
            // configuration. Without an output the change simply runs, so this also works before
            // Init.
            Engine::Instance().HearAtOnce([] { Engine::Instance().ApplyGlobalVolume(); });
            return Ok(1);
        case KW_CONFIG_NET_TIMEOUT:
            // Capped at ten minutes, which also keeps the conversion to int in range. Opens
            // already under way keep the value they copied at their start.
            config.net_timeout_ms = int(std::min<uint32_t>(value, 600000));
            return Ok(1);
        case KW_CONFIG_NET_PLAYLIST:
            config.net_playlists = value != 0;
            return Ok(1);
        default:
            return Fail(KW_ERROR_ILLPARAM);
    }
}

kw_bool Init(int device, uint32_t, uint32_t, void*, const void*) {
    int error = Engine::Instance().Init(device);
    return error == KW_OK ? Ok(1) : Fail(error);
}

kw_bool Free() {
    int error = Engine::Instance().Free();
    return error == KW_OK ? Ok(1) : Fail(error);
}

int ErrorGetCode() { return LastError(); }

// AAC and MP4 are built in: a plug-in file is only checked for existence.
kw_handle PluginLoad(const char* file, uint32_t) {
    struct stat st;
    // A directory fails too, since only regular files pass. The handle returned is the same for
    // each file, and nothing is registered under it.
    if (!file || stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(KW_ERROR_FILEOPEN);
    return Ok(kw_handle(1));
}

kw_handle StreamCreateURL(const char* url, uint32_t, uint32_t, kw_download_proc* proc, void* user) {
    Engine& engine = Engine::Instance();
    // Cleared before the first check, so a cause from an earlier open cannot be read as the reason
    // for this one.
    open_failure_cause.clear();
    if (!engine.Initialised()) return Fail(KW_ERROR_INIT);
    UrlRequest request{url ? url : "", {}, proc, user};
    request.net.timeout_ms = engine.Config().net_timeout_ms;
    request.net.follow_playlists = engine.Config().net_playlists;
    // Zero is replaced only for the deadline; the request itself keeps it. A timeout of 5000 gives
    // a deadline 10000 ms from now, and 0 gives 16000 ms.
    int timeout_ms = request.net.timeout_ms > 0 ? request.net.timeout_ms : 8000;
    request.net.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenDeadlineTimeouts * timeout_ms);
    int error = KW_ERROR_NONET;
    net::OpenScope scope;
    auto source = OpenUrlSource(request, error, open_failure_cause);
    // Tested before the source, so a cancelled open reports KW_ERROR_CANCELED whether or not a
    // source came back.
    if (scope.Cancelled()) {
        open_failure_cause.clear();  // given up here, not by the server
        return Fail(KW_ERROR_CANCELED);
    }
    // A failed open must not report success, so KW_OK left in `error` turns into KW_ERROR_NONET.
    if (!source) return Fail(error != KW_OK ? error : KW_ERROR_NONET);
    auto channel = OpenChannel(std::move(source), error);
    return RegisterOrFail(std::move(channel), error);
}

kw_bool StreamCancelOpens() {
    net::CancelOpens();
    return Ok(1);
}

kw_handle StreamCreateFileUser(uint32_t system, uint32_t, const kw_file_procs* procs, void* user) {
    if (!Engine::Instance().Initialised()) return Fail(KW_ERROR_INIT);
    // Only the read callback is required here; the others are not checked.
    if (system > KW_STREAMFILE_BUFFER || !procs || !procs->read) return Fail(KW_ERROR_ILLPARAM);
    int error = KW_ERROR_FILEFORM;
    auto channel = OpenChannel(std::make_unique<UserFileSource>(*procs, user), error);
    return RegisterOrFail(std::move(channel), error);
}

kw_bool StreamFree(kw_handle handle) {
    // Does not go through Lookup, so an unknown handle gives KW_ERROR_HANDLE even when the engine
    // is not initialised.
    if (!Engine::Instance().Release(handle)) return Fail(KW_ERROR_HANDLE);
    return Ok(1);
}

kw_bool ChannelPlay(kw_handle handle, kw_bool) {
    auto channel = Lookup(handle);
    if (!channel) return 0;
    Engine::Instance().ChangePlayState([&](const Mixer::PassLock& pass) { channel->Play(pass); }, false);
    // Woken only after the state has changed, so the resuming output finds the channel playing.
    // The restart argument is ignored.
    Engine::Instance().WakeOutput();
    return Ok(1);
}

kw_bool ChannelStop(kw_handle handle) {
    auto channel = Lookup(handle);
    if (!channel) return 0;
    Engine::Instance().ChangePlayState([&](const Mixer::PassLock& pass) { channel->Stop(pass); }, true);
    return Ok(1);
}

kw_bool ChannelPause(kw_handle handle) {
    auto channel = Lookup(handle);
    if (!channel) return 0;
    // Written by the lambda through its reference and read right after, so ChangePlayState has to
    // run the change before it returns.
    bool paused = false;
    Engine::Instance().ChangePlayState([&](const Mixer::PassLock& pass) { paused = channel->Pause(pass); }, true);
    if (!paused) return Fail(KW_ERROR_NOTAVAIL);  // not playing
    return Ok(1);
}

uint32_t ChannelIsActive(kw_handle handle) {
    auto channel = Lookup(handle);
    if (!channel) return KW_ACTIVE_STOPPED;
    const uint32_t state = channel->ActiveState();
    // Playing, but on the clock that stands in for a lost sound device.
    if (state == KW_ACTIVE_PLAYING && Engine::Instance().DeviceLost()) {
        // The state still says playing; only the error code tells the caller that the device is
        // gone.
        SetLastError(KW_ERROR_DRIVER);
        return state;
    }
    return Ok(state);
}

const char* ChannelGetTags(kw_handle handle, uint32_t tags) {
    // Register does not hand out handle 0, so it is free to address tags that belong to the engine
    // or the thread rather than to a channel.
    if (handle == 0 && tags == KW_TAG_ENGINE_HOOKS) return Ok(reinterpret_cast<const char*>(&kEngineHooks));
    if (handle == 0 && tags == KW_TAG_OPEN_FAILURE) {
        // Points into this thread's own string, so it holds only until the thread's next
        // StreamCreateURL.
        if (!open_failure_cause.empty()) return Ok(open_failure_cause.c_str());
        SetLastError(KW_ERROR_NOTAVAIL);
        return nullptr;
    }
    auto channel = Lookup(handle);
    if (!channel) return nullptr;
    const char* text = channel->Tag(tags);
    if (!text) {
        SetLastError(KW_ERROR_NOTAVAIL);
        return nullptr;
    }
    return Ok(text);
}

kw_bool ChannelGetInfo(kw_handle handle, kw_channel_info* info) {
    if (!info) return Fail(KW_ERROR_ILLPARAM);
    auto channel = Lookup(handle);
    if (!channel) return 0;
    DecoderInfo d = channel->Info();
    *info = kw_channel_info{d.freq, d.chans, 0, d.ctype};  // kbits: KW_ATTRIB_BITRATE
    return Ok(1);
}

uint32_t ChannelGetData(kw_handle handle, void* buffer, uint32_t length) {
    auto channel = Lookup(handle);
    if (!channel) return kNoData;
    // The exact FFT request is excluded, so it is not mistaken for a byte count carrying the float
    // flag.
    if (buffer && (length & KW_DATA_FLOAT) != 0 && length != KW_DATA_FFT256) return TakeFloat(*channel, buffer, length);
    if (length != KW_DATA_FFT256 || !buffer) {
        SetLastError(KW_ERROR_ILLPARAM);
        return kNoData;
    }
    // The length is a request code here, not a size: the buffer must have room for 128 floats.
    if (!channel->Spectrum(static_cast<float*>(buffer))) {
        SetLastError(KW_ERROR_NOTAVAIL);
        return kNoData;
    }
    return Ok(kFftBytes);
}

kw_bool ChannelSetAttribute(kw_handle handle, uint32_t attrib, float value) {
    auto channel = Lookup(handle);
    if (!channel) return 0;
    if (attrib == KW_ATTRIB_LEVEL) return channel->Levelling().SetTarget(value) ? Ok(1) : Fail(KW_ERROR_ILLPARAM);
    if (attrib == KW_ATTRIB_LEVEL_GAIN) {
        if (!std::isfinite(value)) return Fail(KW_ERROR_ILLPARAM);
        channel->Levelling().SetGain(value);
        return Ok(1);
    }
    // Written as a negated >= so that NaN is refused too; `value < 0` would let it through. Values
    // above 1 are accepted and clamped below, 1.5 becoming 1.0.
    if (attrib != KW_ATTRIB_VOL || !(value >= 0.0f)) return Fail(KW_ERROR_ILLPARAM);
    Engine::Instance().HearAtOnce([&] { channel->SetVolume(std::min(value, 1.0f)); });
    return Ok(1);
}

kw_bool ChannelGetAttribute(kw_handle handle, uint32_t attrib, float* value) {
    auto channel = Lookup(handle);
    if (!channel) return 0;
    if (!value) return Fail(KW_ERROR_ILLPARAM);
    if (attrib == KW_ATTRIB_VOL) {
        *value = channel->Volume();
        return Ok(1);
    }
    if (attrib == KW_ATTRIB_BITRATE) {
        *value = float(channel->Info().kbits);
        return Ok(1);
    }
    return GetLevelAttribute(channel->Levelling(), attrib, value);
}

kw_qword ChannelGetPosition(kw_handle handle, uint32_t mode) {
    auto channel = Lookup(handle);
    // All bits set means failure, since 0 is a valid position.
    if (!channel) return ~kw_qword(0);
    if (mode == KW_POS_TITLE || mode == KW_POS_TITLE_STREAM) {
        const std::optional<uint64_t> from =
            mode == KW_POS_TITLE ? channel->TitleHeardFrom() : channel->TitleHeardAtByte();
        if (!from) {
            SetLastError(KW_ERROR_NOTAVAIL);
            return ~kw_qword(0);
        }
        // KW_POS_TITLE is scaled from frames to decoded bytes, the unit of KW_POS_BYTE.
        // KW_POS_TITLE_STREAM already counts source bytes and is passed on as it is.
        return Ok(kw_qword(mode == KW_POS_TITLE ? *from * kBytesPerFrame : *from));
    }
    if (mode == KW_POS_STREAM) {
        const std::optional<uint64_t> at = channel->HeardAtByte();
        if (!at) {
            SetLastError(KW_ERROR_NOTAVAIL);
            return ~kw_qword(0);
        }
        return Ok(kw_qword(*at));
    }
    if (mode != KW_POS_BYTE) {
        SetLastError(KW_ERROR_ILLPARAM);
        return ~kw_qword(0);
    }
    return Ok(kw_qword(channel->FramesHeard() * kBytesPerFrame));  // what is heard now
}

double ChannelBytes2Seconds(kw_handle handle, kw_qword pos) {
    // The handle is only checked; the rate is one constant for all channels, so the result does
    // not depend on which one is given.
    if (!Lookup(handle)) return -1.0;
    return Ok(double(pos) / kBytesPerSecond);
}

}  // namespace kw::api
