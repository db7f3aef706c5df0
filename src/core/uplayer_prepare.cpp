// A connect made ahead of the station's start: the last station connects and
// fills its buffer during the start-up wait, and its sound starts the moment
// the wait ends. Until a start of the same address takes it over nothing is
// shown, and a start of another address or a stop drops it. GUI thread.
#include "ubass.h"
#include "uplayer_core.h"
#include "utimeshift.h"

void TPlayerCore::PrepareStation(const TStation& station) {
    if (!Conn.FAudioOk || station.Url.empty() || Conn.FPlayWanted) return;
    DiscardPrepared();
    Prepared.Token = ++Conn.FConnectToken;
    Prepared.Url = station.Url;
    const auto done = [this](int32_t token, kw_handle handle, int32_t errorCode, const std::string& cause) {
        ConnectFinished(token, handle, errorCode, cause);
    };
    if (!StartConnectThread(FWorkers, station.Url, Prepared.Token, Ts.FTsSession, done)) Prepared = {};
}

// Takes the prepared connect over as this start's attempt; false: there is
// none for `url`, or it failed, and the start connects afresh.
bool TPlayerCore::AdoptPrepared(const std::string& url) {
    if (Prepared.Token == 0) return false;
    if (Prepared.Url != url || (Prepared.Done && Prepared.Handle == 0)) {
        DiscardPrepared();
        return false;
    }
    Conn.FConnecting = true;
    ++Conn.FConnectToken;
    Events.ShowStatus("Verbinde \u2026", stBusy, {});
    if (!Prepared.Done) {
        Prepared.AdoptedAs = Conn.FConnectToken;  // its result finishes this attempt
        return true;
    }
    const kw_handle handle = Prepared.Handle;
    Prepared = {};
    ConnectFinished(Conn.FConnectToken, handle, 0);
    return true;
}

void TPlayerCore::PreparedFinished(kw_handle handle, int32_t errorCode, const std::string& cause) {
    const int32_t adoptedAs = Prepared.AdoptedAs;
    if (adoptedAs != 0) {
        Prepared = {};
        ConnectFinished(adoptedAs, handle, errorCode, cause);  // stale by now if another start came since
        return;
    }
    Prepared.Done = true;
    Prepared.Handle = handle;
}

// A connect still running is stale from here on: its token is nobody's, and
// a handle it brings is freed when it comes.
void TPlayerCore::DiscardPrepared() {
    if (Prepared.Done && Prepared.Handle != 0 && Conn.FAudioOk) Bass.StreamFree(Prepared.Handle);
    Prepared = {};
}
