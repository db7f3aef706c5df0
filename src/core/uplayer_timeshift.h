// The player core's timeshift player: the play mode, the buffer (a pause's
// or the rolling look-back's), the stream that plays it, its open in flight
// and the titles marked in it. Changed only by the core's timeshift and
// look-back commands. Thread: GUI only; the session is shared with the
// workers whose streams read or feed the buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kwaudio.h"
#include "ustate.h"

class TTimeshift;
class TTsSession;
struct TTsReader;

class TTimeshiftPlayer {
public:
    ::PlayMode PlayMode() const { return FPlayMode; }
    kw_handle Channel() const { return FTsChannel; }  // the buffer's playback stream, 0: none
    bool Opening() const { return FTsOpening; }       // a playback stream is being opened
    int32_t OpenToken() const { return FTsOpenToken; }
    bool Lookback() const { return FTsLookback; }      // the buffer is the look-back's
    bool HasBuffer() const { return FTimeshift != nullptr; }
    const TTimeshift* Buffer() const { return FTimeshift.get(); }
    const TTsReader* Reader() const { return FTsReader; }
    const std::shared_ptr<TTsSession>& Session() const { return FTsSession; }
    double BaseSeconds() const { return FTsBaseSeconds; }  // where the playback stream began
    int32_t LookbackMinutes() const { return FLookbackMinutes; }
    const std::vector<double>& TitleTimes() const { return FTsTitleTimes; }
    const std::vector<std::string>& Titles() const { return FTsTitles; }

private:
    friend class TPlayerCore;
    friend class TPlayerCoreTestAccess;

    std::shared_ptr<TTsSession> FTsSession;
    std::unique_ptr<TTimeshift> FTimeshift;
    TTsReader* FTsReader = nullptr;
    kw_handle FTsChannel = 0;
    ::PlayMode FPlayMode = pmLive;
    double FTsBaseSeconds = 0;
    int32_t FTsOpenToken = 0;
    bool FTsOpening = false;
    bool FTsPlayWhenOpen = false;
    bool FTsLookback = false;      // FTimeshift is the look-back buffer
    int32_t FLookbackMinutes = 0;  // the "Rückblick" setting; 0: off
    std::vector<double> FTsTitleTimes;
    double FNotifiedMarkSeconds = -1.0;  // the latest title mark announced, in buffer seconds
    std::vector<std::string> FTsTitles;
};
