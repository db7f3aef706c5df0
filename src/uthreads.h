// Worker threads of the player core and the main window, and the synchronous
// hand-off of their results to the GUI thread.
//
// A worker does one blocking audio call, then runs its result handler on the
// GUI thread and waits until it has run. Workers are detached and never
// cancelled. At shutdown the window waits, with a deadline, for the encoder
// stops (every recording's file is complete before the audio library goes);
// the others are counted (TWorkers::Running) but not waited for. When the
// core or the main window has gone away in the meantime the handler is not
// run and the worker frees the stream it opened itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kwaudio.h"

struct TTsReader;
using PTsReader = TTsReader*;
class TTsSession;

struct TWorkerState;

// Identifies one lifetime of the front end that takes the workers' results
// (a main window, a test). Taken on the GUI thread when a worker starts; a
// hand-off with a ticket from before the latest shutdown is refused.
struct THandOffTicket {
    std::shared_ptr<TWorkerState> Owner;  // the workers' shared state, kept while the worker runs
    uint64_t Epoch = 0;
};

// The owner of the worker threads: counts them and the encoder stops,
// hands their results to the GUI thread and refuses them after a shutdown.
// Built once by the program's entry (a test: by its fixture) and handed to
// whoever starts workers. Detached workers keep the shared state alive, so
// one still running when this goes away ends safely.
class TWorkers {
public:
    TWorkers();
    ~TWorkers();  // announces the shutdown
    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;

    // GUI thread: a ticket for a worker starting now.
    THandOffTicket Ticket() const;
    // GUI thread, when the front end goes: refuses every pending and future
    // hand-off with an earlier ticket; those workers free their streams themselves.
    void AnnounceShutdown();

    // Worker threads started and not yet finished (tests wait for 0).
    int Running() const;
    // Waits until every encoder stop started so far has returned, at most
    // `limitMs`; false when some are still running then. The audio library
    // may be freed only after this.
    bool WaitForEncoderStops(int limitMs) const;
    int PendingEncoderStops() const;

    const std::shared_ptr<TWorkerState>& State() const { return Shared; }

private:
    std::shared_ptr<TWorkerState> Shared;
};

// Runs `handler` on the GUI thread (the default GLib main context) and waits
// until it has run. Returns false without running it when the ticket's
// owner has announced a shutdown, before or during the wait.
bool RunOnGuiThreadAndWait(const THandOffTicket& ticket, std::function<void()> handler);

// A member of the core and of the main window whose destruction announces
// the shutdown (once more: the window's destructor announces it first,
// before any member goes).
struct TGuiShutdownNotice {
    explicit TGuiShutdownNotice(TWorkers& workers) : Workers(workers) {}
    TGuiShutdownNotice(const TGuiShutdownNotice&) = delete;
    TGuiShutdownNotice& operator=(const TGuiShutdownNotice&) = delete;
    ~TGuiShutdownNotice() { Workers.AnnounceShutdown(); }
    TWorkers& Workers;
};

// One connect attempt: BASS_StreamCreateURL(url) feeding `timeshift` (kept
// alive while the attempt may hold a stream of its own), then
// done(token, handle, error, cause) on the GUI thread, `cause` being what the
// server answered to a failed attempt (KW_TAG_OPEN_FAILURE, "" when unknown); an
// exception of the audio library is the error KW_ERROR_MEM. A request
// supersedes any older one no thread has taken yet (that one is never
// called back: its token is stale). At most two connects run at a time, the
// current one and one abandoned. False when no thread could be started
// (nothing was called).
using TConnectDone =
    std::function<void(int32_t token, kw_handle handle, int32_t errorCode, const std::string& cause)>;
bool StartConnectThread(TWorkers& workers, const std::string& url, int32_t token,
                        std::shared_ptr<TTsSession> timeshift, TConnectDone done);

// One opening of a timeshift playback stream on `reader` of `timeshift`:
// BASS_StreamCreateFileUser with the buffer's file callbacks, then
// done(token, handle) on the GUI thread.
// False when no thread could be started (nothing was called).
using TTsOpenDone = std::function<void(int32_t token, kw_handle handle)>;
bool StartTsOpenThread(TWorkers& workers, std::shared_ptr<TTsSession> timeshift, PTsReader reader, int32_t token,
                       TTsOpenDone done);

// Ends a recording: BASS_Encode_Stop (lame gets the end of its input and
// completes the file; a hanging one is killed after 10 s). True when the
// encoder did its work and the file holds something. Blocks as long as lame
// takes: the GUI thread calls it only when no thread can be started.
bool FinishRecording(kw_handle encoder, const std::string& file);

// `work` on its own thread (it stops a recording's encoders and puts the file
// together; true when it holds a recording), then done(token, file, completed)
// on the GUI thread. False when no thread could be started (nothing was called).
using TRecordingDone = std::function<void(int32_t token, const std::string& file, bool completed)>;
bool StartRecordingFinishThread(TWorkers& workers, std::function<bool()> work, const std::string& file,
                                int32_t token, TRecordingDone done);
