// The engine's operations behind the exported BASS_* functions of libbass.so.
// audio/api/ only forwards to these; tests call them directly.
#pragma once
#include "kwaudio.h"

namespace kw::api {

kw_bool SetConfig(uint32_t option, uint32_t value);
// Only `device` is used: 0 picks the silent output, -1 and above a device, and anything lower
// fails.
kw_bool Init(int device, uint32_t freq, uint32_t flags, void* window, const void* clsid);
kw_bool Free();
// Kept per thread and reset by successful calls, so read it on the failing thread before calling
// anything else.
int ErrorGetCode();
kw_handle PluginLoad(const char* file, uint32_t flags);
// Opens on the calling thread, which waits for the result; `offset` and `flags` are ignored.
kw_handle StreamCreateURL(const char* url, uint32_t offset, uint32_t flags, kw_download_proc* proc,
                          void* user);
kw_bool StreamCancelOpens();
kw_bool StreamFree(kw_handle handle);
kw_bool ChannelPlay(kw_handle handle, kw_bool restart);
kw_bool ChannelStop(kw_handle handle);
uint32_t ChannelIsActive(kw_handle handle);
const char* ChannelGetTags(kw_handle handle, uint32_t tags);
kw_bool ChannelGetInfo(kw_handle handle, kw_channel_info* info);
// Returns the bytes written, or 0xFFFFFFFF on failure.
uint32_t ChannelGetData(kw_handle handle, void* buffer, uint32_t length);
kw_handle StreamCreateFileUser(uint32_t system, uint32_t flags, const kw_file_procs* procs, void* user);
kw_bool ChannelPause(kw_handle handle);
kw_bool ChannelSetAttribute(kw_handle handle, uint32_t attrib, float value);
// On failure `*value` is left unchanged.
kw_bool ChannelGetAttribute(kw_handle handle, uint32_t attrib, float* value);
kw_qword ChannelGetPosition(kw_handle handle, uint32_t mode);
double ChannelBytes2Seconds(kw_handle handle, kw_qword pos);

}  // namespace kw::api
