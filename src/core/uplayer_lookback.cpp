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
    LookbackMinutes = std::clamp<int32_t>(minutes, 0, MaxLookbackMinutes);
    if (PlayMode != pmLive) return;  // timeshift keeps what it holds; the change counts back in live
    if (LookbackMinutes == 0) {
        DropLookback();
    } else if (TsLookback && Timeshift) {
        TsSession->SetRolling(*Timeshift, LookbackSeconds(LookbackMinutes));
    } else {
        StartLookback();
    }
    Events.ControlsChanged();
}

void TPlayerCore::StartLookback() {
    if (LookbackMinutes <= 0 || LiveChannel == 0 || PlayMode != pmLive) return;
    if (TsLookback && Timeshift && Timeshift->Writing) return;  // going on after a reconnect
    DropLookback();
    std::error_code error;
    std::filesystem::create_directories(Folders.Buffers, error);
    if (error) {
        PLAYER_LOG("lookback", "no folder %s: %s", Folders.Buffers.c_str(), error.message().c_str());
        return;
    }
    Timeshift = StartLookbackBuffer(*TsSession, Folders.Buffers, CurrentStation.Name, StreamExt,
                                    BufferRateOfBitrate(StreamBitrate), LookbackSeconds(LookbackMinutes));
    if (!Timeshift) return;
    TsLookback = true;
    TsTitleTimes.clear();
    TsTitles.clear();
    AddTitleMark(StreamTitle, 0.0);
    Timeshift->TitleStart = -1;  // that title began before the buffer
}

void TPlayerCore::ResumeLookback() {
    if (!TsLookback || !Timeshift || PlayMode != pmLive || LookbackMinutes <= 0) return;
    // The same station is back: its history stays, the gap left out. A full
    // buffer gives way to a new one.
    if (!TsSession->ResumeWriting(*Timeshift)) DropLookback();
}

void TPlayerCore::DropLookback() {
    if (!TsLookback || PlayMode != pmLive) return;
    TsSession->DetachAll();
    Timeshift.reset();  // deletes the buffer file
    TsLookback = false;
    TsTitleTimes.clear();
    TsTitles.clear();
}

TDateTime TPlayerCore::LookbackFullSince() const {
    return PlayMode == pmLive && TsLookback && Timeshift && Timeshift->Full ? Timeshift->FullSince.load() : 0;
}

bool TPlayerCore::LookbackReady() const {
    return PlayMode == pmLive && TsLookback && Timeshift && Timeshift->Writing && LiveChannel != 0 && !Connecting;
}

void TPlayerCore::EnterLookback() {
    // The buffer keeps rolling while timeshift plays or pauses, so its disk
    // use stays bounded; a pause that outlasts it loses its oldest part, and
    // the position then moves up to the oldest second held (see PauseClick).
    Bass.ChannelSetAttribute(LiveChannel, KW_ATTRIB_VOL, 0.0f);
    TsBaseSeconds = LiveSeconds();
    TsOpening = false;
    PlayMode = pmTsPaused;
}

bool TPlayerCore::KeepLookback() {
    if (!TsLookback || !Timeshift || LookbackMinutes <= 0) return false;
    // Stopped by a lost stream, it goes on once the stream is back.
    if (!Timeshift->Writing && (Timeshift->Full || LiveChannel != 0)) return false;
    TsSession->SetRolling(*Timeshift, LookbackSeconds(LookbackMinutes));
    return true;
}

TRawStart TPlayerCore::LookbackRawStart(TRawRecordSink& sink) {
    if (!LookbackReady() || !HoldsTitleStart(*Timeshift)) return {};
    return TitleStartRawStart(*TsSession, *Timeshift, sink);
}

TLameStart TPlayerCore::LookbackLameStart() {
    if (!LookbackReady() || !HoldsTitleStart(*Timeshift)) return {};
    return TitleStartLameStart(TsSession, *Timeshift, LameProgram(Folders.Program));
}

int64_t TPlayerCore::TitleStartInBuffer() const {
    // Where the engine saw the heard title's bytes begin in the stream.
    const kw_qword at = LiveChannel != 0 ? Bass.ChannelGetPosition(LiveChannel, KW_POS_TITLE_STREAM) : ~kw_qword{0};
    const int64_t offset = at == ~kw_qword{0} ? -1 : TsSession->OffsetOfStreamByte(*Timeshift, at);
    return offset >= 0 ? offset : Timeshift->Written.load();
}
