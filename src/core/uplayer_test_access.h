// For tests only: puts the player core into a state its commands reach only
// through a real stream or a slow worker, and hands in the workers' results
// by hand. The program never includes this.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "uplayer_core.h"

class TPlayerCoreTestAccess {
public:
    explicit TPlayerCoreTestAccess(TPlayerCore& core) : Core(core) {}

    void ConnectFinished(int32_t token, kw_handle handle, int32_t errorCode) {
        Core.ConnectFinished(token, handle, errorCode);
    }
    void TsOpenFinished(int32_t token, kw_handle handle) { Core.TsOpenFinished(token, handle); }

    void SetAudioOk(bool ok) { Core.Conn.FAudioOk = ok; }
    void SetPlayWanted(bool wanted) { Core.Conn.FPlayWanted = wanted; }
    void SetLiveChannel(kw_handle channel) { Core.Conn.FLiveChannel = channel; }
    void SetCurrentStation(const TStation& station) { Core.Conn.FCurrentStation = station; }
    void SetStreamBitrate(int32_t kbits) { Core.Meta.FStreamBitrate = kbits; }
    void SetPlayMode(::PlayMode mode) { Core.Ts.FPlayMode = mode; }
    void SetLookback(bool lookback) { Core.Ts.FTsLookback = lookback; }
    void SetBuffer(std::unique_ptr<TTimeshift> buffer) { Core.Ts.FTimeshift = std::move(buffer); }
    TTimeshift* Buffer() { return Core.Ts.FTimeshift.get(); }
    void ClearTitleMarks() {
        Core.Ts.FTsTitleTimes.clear();
        Core.Ts.FTsTitles.clear();
    }

private:
    TPlayerCore& Core;
};
