// Worker threads of the player core and the main window, and the synchronous
// hand-off of their results to the GUI thread.
//
// A worker does one blocking audio call, then runs its result handler on the
// GUI thread and waits until it has run. Workers are detached and never
// cancelled. At shutdown the window waits for the encoder stops (every
// recording's file is complete before the audio library goes); the others
// are counted (RunningWorkers) but not waited for. When the core or the main
// window has gone away in the meantime the handler is not run and the worker frees the
// stream it opened itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kwaudio.h"

struct TTsReader;
using PTsReader = TTsReader*;
class TTsSession;

// Identifies the lifetime of one main window. Taken on the GUI thread when a
// worker starts; a hand-off with a ticket from an earlier window is refused.
struct THandOffTicket {
    uint64_t Epoch = 0;
};
THandOffTicket TakeHandOffTicket();

// Runs `handler` on the GUI thread (the default GLib main context) and waits
// until it has run. Returns false without running it when the window the
// ticket belongs to has announced its shutdown, before or during the wait.
bool RunOnGuiThreadAndWait(const THandOffTicket& ticket, std::function<void()> handler);
// The same with a ticket taken now.
bool RunOnGuiThreadAndWait(std::function<void()> handler);

// Called when the main window is destroyed, first thing, on
// the GUI thread: refuses every pending and future hand-off of this window's
// workers, which then free their streams themselves.
void AnnounceGuiShutdown();

// A member of the main window whose destruction announces the shutdown (once
// more: the destructor announces it first, before any member goes).
struct TGuiShutdownNotice {
    TGuiShutdownNotice() = default;
    TGuiShutdownNotice(const TGuiShutdownNotice&) = delete;
    TGuiShutdownNotice& operator=(const TGuiShutdownNotice&) = delete;
    ~TGuiShutdownNotice() { AnnounceGuiShutdown(); }
};

// One connect attempt: BASS_StreamCreateURL(url) feeding `timeshift` (kept
// alive while the attempt may hold a stream of its own), then
// done(token, handle, error) on the GUI thread; an
// exception of the audio library is the error KW_ERROR_MEM. A request
// supersedes any older one no thread has taken yet (that one is never
// called back: its token is stale). At most two connects run at a time, the
// current one and one abandoned. False when no thread could be started
// (nothing was called).
using TConnectDone = std::function<void(int32_t token, kw_handle handle, int32_t errorCode)>;
bool StartConnectThread(const std::string& url, int32_t token, std::shared_ptr<TTsSession> timeshift,
                        TConnectDone done);

// One opening of a timeshift playback stream on `reader` of `timeshift`:
// BASS_StreamCreateFileUser with the buffer's file callbacks, then
// done(token, handle) on the GUI thread.
// False when no thread could be started (nothing was called).
using TTsOpenDone = std::function<void(int32_t token, kw_handle handle)>;
bool StartTsOpenThread(std::shared_ptr<TTsSession> timeshift, PTsReader reader, int32_t token, TTsOpenDone done);

// Ends a recording: BASS_Encode_Stop (lame gets the end of its input and
// completes the file; a hanging one is killed after 10 s). True when the
// encoder did its work and the file holds something. Blocks as long as lame
// takes: the GUI thread calls it only when no thread can be started.
bool FinishRecording(kw_handle encoder, const std::string& file);

// FinishRecording(encoder, file) on its own thread, then
// done(token, file, completed) on the GUI thread.
// False when no thread could be started (nothing was called).
using TRecordingDone = std::function<void(int32_t token, const std::string& file, bool completed)>;
bool StartEncoderStopThread(kw_handle encoder, const std::string& file, int32_t token, TRecordingDone done);
// The same with any completion of a recording's file (`work` stops its
// encoders and puts the file together; true when it holds a recording).
bool StartRecordingFinishThread(std::function<bool()> work, const std::string& file, int32_t token,
                                TRecordingDone done);
// Waits until every encoder stop started so far has returned, at most
// `limitMs`; false when some are still running then. The audio library may
// be freed only after this.
bool WaitForEncoderStops(int limitMs);
int PendingEncoderStops();

// Worker threads started and not yet finished (tests wait for 0).
int RunningWorkers();
