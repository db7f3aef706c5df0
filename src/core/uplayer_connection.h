// The player core's connection to the station: whether playing is wanted,
// the live stream, the attempts and their retries, the audio library's state
// and the volume. Read by everyone, changed only by the core's commands.
// Thread: GUI only.
#pragma once

#include <cstdint>
#include <string>

#include "kwaudio.h"
#include "ucore_clock.h"
#include "ucore_stations.h"

class TConnection {
public:
    bool AudioOk() const { return FAudioOk; }
    const std::string& AudioError() const { return FAudioError; }
    kw_handle LiveChannel() const { return FLiveChannel; }
    bool PlayWanted() const { return FPlayWanted; }
    bool Connecting() const { return FConnecting; }
    int32_t ConnectToken() const { return FConnectToken; }
    int32_t RetryCount() const { return FRetryCount; }
    int32_t LastConnectError() const { return FLastConnectError; }
    TDateTime NextRetryAt() const { return FNextRetryAt; }
    const TStation& CurrentStation() const { return FCurrentStation; }
    bool NameFromStream() const { return FNameFromStream; }
    int32_t Volume() const { return FVolume; }
    bool AwaitingDevice() const { return FAwaitingDevice; }
    int32_t FinalAnswers() const { return FFinalAnswers; }

private:
    friend class TPlayerCore;
    friend class TPlayerCoreTestAccess;

    bool FAudioOk = false;
    std::string FAudioError;
    kw_handle FLiveChannel = 0;
    bool FPlayWanted = false;
    bool FConnecting = false;
    int32_t FConnectToken = 0;
    int32_t FRetryCount = 0;
    int32_t FLastConnectError = 0;  // of the latest failed attempt, for the give-up tooltip
    // Failed attempts in a row whose server answered what asking again will
    // not change (not found, a redirect loop, a web page).
    int32_t FFinalAnswers = 0;
    TDateTime FNextRetryAt = 0;
    bool FHeardSinceStart = false;  // the station played since it was chosen
    bool FAwaitingDevice = false;   // the library is loaded, its output device did not open yet
    TDateTime FNextDeviceTryAt = 0;
    TStation FCurrentStation;
    // The station was opened by an address no list has: its name is the host
    // until the stream names itself (icy-name).
    bool FNameFromStream = false;
    int32_t FVolume = 80;  // 0..100
};
