// The 18 exported functions of libbass.so; everything else stays hidden
// (see libbass.map). None lets an exception out: see base/guarded.h.
#include "engine/engine_api.h"
#include "base/guarded.h"

// extern "C" keeps each name unmangled so callers link to it by its plain C name, and the
// visibility attribute exports it even where the build hides symbols by default.
#define KW_EXPORT extern "C" __attribute__((visibility("default")))

KW_EXPORT kw_bool BASS_SetConfig(uint32_t option, uint32_t value) {
    // The second argument does two jobs: its type becomes the return type of Guarded, and its
    // value is what the caller gets when the body throws. A value the body returns passes through
    // untouched, and Guarded sets the error code only after an exception.
    return kw::Guarded("BASS_SetConfig", kw_bool(0), [&] { return kw::api::SetConfig(option, value); });
}
KW_EXPORT kw_bool BASS_Init(int device, uint32_t freq, uint32_t flags, void* window, const void* clsid) {
    return kw::Guarded("BASS_Init", kw_bool(0), [&] { return kw::api::Init(device, freq, flags, window, clsid); });
}
KW_EXPORT kw_bool BASS_Free(void) {
    return kw::Guarded("BASS_Free", kw_bool(0), [&] { return kw::api::Free(); });
}
// Called without Guarded, which would overwrite the very code being asked for on a failure. The
// code is kept per thread, so ask on the thread whose call failed.
KW_EXPORT int BASS_ErrorGetCode(void) { return kw::api::ErrorGetCode(); }
KW_EXPORT kw_handle BASS_PluginLoad(const char* file, uint32_t flags) {
    // The cast matters: a bare 0 would make Guarded return int instead of kw_handle.
    return kw::Guarded("BASS_PluginLoad", kw_handle(0), [&] { return kw::api::PluginLoad(file, flags); });
}
KW_EXPORT kw_handle BASS_StreamCreateURL(const char* url, uint32_t offset, uint32_t flags, kw_download_proc* proc,
                                         void* user) {
    return kw::Guarded("BASS_StreamCreateURL", kw_handle(0),
                       [&] { return kw::api::StreamCreateURL(url, offset, flags, proc, user); });
}
KW_EXPORT kw_bool BASS_StreamCancelOpens(void) {
    return kw::Guarded("BASS_StreamCancelOpens", kw_bool(0), [&] { return kw::api::StreamCancelOpens(); });
}
KW_EXPORT kw_bool BASS_StreamFree(kw_handle handle) {
    return kw::Guarded("BASS_StreamFree", kw_bool(0), [&] { return kw::api::StreamFree(handle); });
}
KW_EXPORT kw_bool BASS_ChannelPlay(kw_handle handle, kw_bool restart) {
    return kw::Guarded("BASS_ChannelPlay", kw_bool(0), [&] { return kw::api::ChannelPlay(handle, restart); });
}
KW_EXPORT kw_bool BASS_ChannelStop(kw_handle handle) {
    return kw::Guarded("BASS_ChannelStop", kw_bool(0), [&] { return kw::api::ChannelStop(handle); });
}
KW_EXPORT uint32_t BASS_ChannelIsActive(kw_handle handle) {
    // After an exception the channel reads as stopped, so only the error code tells this from a
    // channel that really stopped.
    return kw::Guarded("BASS_ChannelIsActive", uint32_t(KW_ACTIVE_STOPPED),
                       [&] { return kw::api::ChannelIsActive(handle); });
}
KW_EXPORT const char* BASS_ChannelGetTags(kw_handle handle, uint32_t tags) {
    // A bare nullptr would give Guarded the type std::nullptr_t, to which the body's const char*
    // does not convert; the cast names the intended type.
    return kw::Guarded("BASS_ChannelGetTags", static_cast<const char*>(nullptr),
                       [&] { return kw::api::ChannelGetTags(handle, tags); });
}
KW_EXPORT kw_bool BASS_ChannelGetInfo(kw_handle handle, kw_channel_info* info) {
    // An exception leaves KW_ERROR_MEM or KW_ERROR_UNKNOWN rather than KW_ERROR_HANDLE, so
    // ChannelExists in the encoder library does not mistake it for a channel that is gone.
    return kw::Guarded("BASS_ChannelGetInfo", kw_bool(0), [&] { return kw::api::ChannelGetInfo(handle, info); });
}
KW_EXPORT uint32_t BASS_ChannelGetData(kw_handle handle, void* buffer, uint32_t length) {
    // Failure has all 32 bits set, because 0 would read as a call that delivered no data.
    return kw::Guarded("BASS_ChannelGetData", uint32_t(0xFFFFFFFFu),
                       [&] { return kw::api::ChannelGetData(handle, buffer, length); });
}
KW_EXPORT kw_handle BASS_StreamCreateFileUser(uint32_t system, uint32_t flags, const kw_file_procs* procs, void* user) {
    return kw::Guarded("BASS_StreamCreateFileUser", kw_handle(0),
                       [&] { return kw::api::StreamCreateFileUser(system, flags, procs, user); });
}
KW_EXPORT kw_bool BASS_ChannelPause(kw_handle handle) {
    return kw::Guarded("BASS_ChannelPause", kw_bool(0), [&] { return kw::api::ChannelPause(handle); });
}
KW_EXPORT kw_bool BASS_ChannelSetAttribute(kw_handle handle, uint32_t attrib, float value) {
    return kw::Guarded("BASS_ChannelSetAttribute", kw_bool(0),
                       [&] { return kw::api::ChannelSetAttribute(handle, attrib, value); });
}
KW_EXPORT kw_bool BASS_ChannelGetAttribute(kw_handle handle, uint32_t attrib, float* value) {
    return kw::Guarded("BASS_ChannelGetAttribute", kw_bool(0),
                       [&] { return kw::api::ChannelGetAttribute(handle, attrib, value); });
}
KW_EXPORT kw_qword BASS_ChannelGetPosition(kw_handle handle, uint32_t mode) {
    // All bits set marks failure, since 0 is the valid position of a stream's start.
    return kw::Guarded("BASS_ChannelGetPosition", ~kw_qword(0),
                       [&] { return kw::api::ChannelGetPosition(handle, mode); });
}
KW_EXPORT double BASS_ChannelBytes2Seconds(kw_handle handle, kw_qword pos) {
    // Negative on failure, since 0.0 is the time of byte 0.
    return kw::Guarded("BASS_ChannelBytes2Seconds", -1.0, [&] { return kw::api::ChannelBytes2Seconds(handle, pos); });
}
