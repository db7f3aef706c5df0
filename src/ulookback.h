// Look-back ("Rückblick"): while the player is live, the stream goes into a
// rolling timeshift buffer of the chosen length, so that "« 30 s" and the
// slider reach back into it, and a recording of the original audio started
// while live can begin at the running title's start. The buffer is an
// ordinary TTimeshift whose old data is trimmed (see TTimeshift::RollSeconds);
// these helpers know nothing of the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ulookback_lame.h"
#include "urecorder_raw.h"
#include "utimeshift.h"

// Seconds kept for a setting in minutes (0: off).
double LookbackSeconds(int32_t minutes);

// A rolling buffer for `stationName` in the buffer folder of
// `recordingsFolder` (see CreateTimeshiftBuffer) that keeps `seconds` of the
// live stream and is fed from now on; nil (the cause logged) when the file
// cannot be created.
std::unique_ptr<TTimeshift> StartLookbackBuffer(TTsSession& session, const std::string& recordingsFolder,
                                                const std::string& stationName, const std::string& ext,
                                                int32_t bytesPerSecond, double seconds);

// The running title began inside `buffer` and its start is still held.
bool HoldsTitleStart(const TTimeshift& buffer);

using TRawStart = std::function<bool(const std::string& path, TRawKind kind, const std::string& prefix)>;
// Starts a recording of the original audio with the running title's data
// from `buffer`; false when the buffer no longer holds its start (the caller
// then starts at the live point).
// Call it at once (it keeps references to its arguments).
TRawStart TitleStartRawStart(TTsSession& session, TTimeshift& buffer, TRawRecordSink& sink);

using TLameStart = std::function<std::shared_ptr<TLookbackLame>(const std::string& path)>;
// Starts lame (`program`) on `buffer` from the running title's start; the
// file then follows the buffer as it fills. Call it at once.
TLameStart TitleStartLameStart(const std::shared_ptr<TTsSession>& session, TTimeshift& buffer,
                               const std::string& program);
