// The look-back buffer ("Rückblick") in the player core: started with each
// live stream, dropped with it, entered by skipping back or seeking while
// live, and offered to a recording of the original audio started while
// live. Runs on the GUI thread.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ubass.h"
#include "ulookback.h"
#include "uplayer_core.h"
#include "urecorder.h"
#include "utimeshift.h"
#include "ulog.h"
#include "ucore_folder.h"


void TPlayerCore::SetLookbackMinutes(int32_t minutes) {
    Ts.FLookbackMinutes = std::clamp<int32_t>(minutes, 0, MaxLookbackMinutes);
    if (Ts.FPlayMode != pmLive) return;  // timeshift keeps what it holds; the change counts back in live
    if (Ts.FLookbackMinutes == 0) {
        DropLookback();
    } else if (Ts.FTsLookback && Ts.FTimeshift) {
        Ts.FTsSession->SetRolling(*Ts.FTimeshift, LookbackSeconds(Ts.FLookbackMinutes));
    } else {
        StartLookback();
    }
    Events.ControlsChanged();
}

void TPlayerCore::StartLookback() {
    if (Ts.FLookbackMinutes <= 0 || Conn.FLiveChannel == 0 || Ts.FPlayMode != pmLive) return;
    if (Ts.FTsLookback && Ts.FTimeshift && Ts.FTimeshift->Writing) return;  // going on after a reconnect
    DropLookback();
    std::error_code error;
    std::filesystem::create_directories(FFolders.Buffers, error);
    if (error) {
        PLAYER_LOG("lookback", "no folder %s: %s", FFolders.Buffers.c_str(), error.message().c_str());
        return;
    }
    Ts.FTimeshift = StartLookbackBuffer(*Ts.FTsSession, FFolders.Buffers, Conn.FCurrentStation.Name, Meta.FStreamExt,
                                    BufferRateOfBitrate(Meta.FStreamBitrate), LookbackSeconds(Ts.FLookbackMinutes));
    if (!Ts.FTimeshift) return;
    Ts.FTsLookback = true;
    Ts.FTsTitleTimes.clear();
    Ts.FTsTitles.clear();
    AddTitleMark(Meta.FStreamTitle, 0.0);
    Ts.FTimeshift->TitleStart = -1;  // that title began before the buffer
}

void TPlayerCore::ResumeLookback() {
    if (!Ts.FTsLookback || !Ts.FTimeshift || Ts.FPlayMode != pmLive || Ts.FLookbackMinutes <= 0) return;
    // The same station is back: its history stays, the gap left out. A full
    // buffer gives way to a new one.
    if (!Ts.FTsSession->ResumeWriting(*Ts.FTimeshift)) DropLookback();
}

void TPlayerCore::DropLookback() {
    if (!Ts.FTsLookback || Ts.FPlayMode != pmLive) return;
    Ts.FTsSession->DetachAll();
    Ts.FTimeshift.reset();  // deletes the buffer file
    Ts.FTsLookback = false;
    Ts.FTsTitleTimes.clear();
    Ts.FTsTitles.clear();
}

TDateTime TPlayerCore::LookbackFullSince() const {
    return Ts.FPlayMode == pmLive && Ts.FTsLookback && Ts.FTimeshift && Ts.FTimeshift->Full ? Ts.FTimeshift->FullSince.load() : 0;
}

bool TPlayerCore::LookbackReady() const {
    return Ts.FPlayMode == pmLive && Ts.FTsLookback && Ts.FTimeshift && Ts.FTimeshift->Writing && Conn.FLiveChannel != 0 && !Conn.FConnecting;
}

void TPlayerCore::EnterLookback() {
    // The buffer keeps rolling while timeshift plays or pauses, so its disk
    // use stays bounded; a pause that outlasts it loses its oldest part, and
    // the position then moves up to the oldest second held (see PauseClick).
    Bass.ChannelSetAttribute(Conn.FLiveChannel, KW_ATTRIB_VOL, 0.0f);
    Ts.FTsBaseSeconds = LiveSeconds();
    Ts.FTsOpening = false;
    Ts.FPlayMode = pmTsPaused;
}

bool TPlayerCore::KeepLookback() {
    if (!Ts.FTsLookback || !Ts.FTimeshift || Ts.FLookbackMinutes <= 0) return false;
    // Stopped by a lost stream, it goes on once the stream is back.
    if (!Ts.FTimeshift->Writing && (Ts.FTimeshift->Full || Conn.FLiveChannel != 0)) return false;
    Ts.FTsSession->SetRolling(*Ts.FTimeshift, LookbackSeconds(Ts.FLookbackMinutes));
    return true;
}

TRawStart TPlayerCore::LookbackRawStart(TRawRecordSink& sink) {
    if (!LookbackReady() || !HoldsTitleStart(*Ts.FTimeshift)) return {};
    return TitleStartRawStart(*Ts.FTsSession, *Ts.FTimeshift, sink);
}

TLameStart TPlayerCore::LookbackLameStart() {
    if (!LookbackReady() || !HoldsTitleStart(*Ts.FTimeshift)) return {};
    return TitleStartLameStart(Ts.FTsSession, *Ts.FTimeshift, LameProgram(FFolders.Program));
}

int64_t TPlayerCore::TitleStartInBuffer() const {
    // Where the engine saw the heard title's bytes begin in the stream.
    const kw_qword at = Conn.FLiveChannel != 0 ? Bass.ChannelGetPosition(Conn.FLiveChannel, KW_POS_TITLE_STREAM) : ~kw_qword{0};
    const int64_t offset = at == ~kw_qword{0} ? -1 : Ts.FTsSession->OffsetOfStreamByte(*Ts.FTimeshift, at);
    return offset >= 0 ? offset : Ts.FTimeshift->Written.load();
}
