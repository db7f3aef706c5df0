// Binding to the audio libraries: libbass.so and libbassenc.so are loaded at
// run time from the program folder; the player calls audio only through the
// function table `Bass`. Tests fill the table with fakes (InstallFakeBass).
#pragma once

#include <string>

#include "kwaudio.h"

struct TBassTable {
    decltype(&BASS_SetConfig) SetConfig = nullptr;
    decltype(&BASS_Init) Init = nullptr;
    decltype(&BASS_Free) Free = nullptr;
    decltype(&BASS_ErrorGetCode) ErrorGetCode = nullptr;
    decltype(&BASS_PluginLoad) PluginLoad = nullptr;
    decltype(&BASS_StreamCreateURL) StreamCreateURL = nullptr;
    decltype(&BASS_StreamCancelOpens) StreamCancelOpens = nullptr;
    decltype(&BASS_StreamFree) StreamFree = nullptr;
    decltype(&BASS_ChannelPlay) ChannelPlay = nullptr;
    decltype(&BASS_ChannelStop) ChannelStop = nullptr;
    decltype(&BASS_ChannelIsActive) ChannelIsActive = nullptr;
    decltype(&BASS_ChannelGetTags) ChannelGetTags = nullptr;
    decltype(&BASS_ChannelGetInfo) ChannelGetInfo = nullptr;
    decltype(&BASS_ChannelGetData) ChannelGetData = nullptr;
    decltype(&BASS_StreamCreateFileUser) StreamCreateFileUser = nullptr;
    decltype(&BASS_ChannelPause) ChannelPause = nullptr;
    decltype(&BASS_ChannelSetAttribute) ChannelSetAttribute = nullptr;
    decltype(&BASS_ChannelGetAttribute) ChannelGetAttribute = nullptr;  // may stay empty, see LoadBass
    decltype(&BASS_ChannelGetPosition) ChannelGetPosition = nullptr;
    decltype(&BASS_ChannelBytes2Seconds) ChannelBytes2Seconds = nullptr;
    decltype(&BASS_Encode_Start) Encode_Start = nullptr;
    decltype(&BASS_Encode_Stop) Encode_Stop = nullptr;
    decltype(&BASS_Encode_Split) Encode_Split = nullptr;  // may stay empty, see LoadBass
    decltype(&BASS_Encode_IsActive) Encode_IsActive = nullptr;  // may stay empty, see LoadBass
};

// The one table the player calls audio through.
extern TBassTable Bass;

// Opens folder + "libbass.so" and folder + "libbassenc.so" (lazy binding) and
// resolves the 21 functions in table order; BASS_ChannelGetAttribute and
// BASS_Encode_Split and BASS_Encode_IsActive, newer, are looked up too but may be missing. False with the message to show in
// `error` when a library or a function is missing. When a fake table has been
// installed, returns true without touching the disk.
bool LoadBass(const std::string& folder, std::string& error);

// Test seam: makes `Bass` this table and LoadBass succeed from now on.
void InstallFakeBass(const TBassTable& fake);
// Test seam: forget the fake, LoadBass loads from disk again.
void RemoveFakeBass();
