// Worker threads and the synchronous hand-off to the GUI thread.
#include "uthreads.h"

#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "ubass.h"
#include "utimeshift.h"
#include "ulog.h"

namespace {

// A station change while an open runs cancels that open (its connection
// closes at once) and starts a second thread for the new station, as the
// first may take a moment to return; its stale result is freed on arrival.
// Requests that come while both threads are busy wait in one slot, each
// replacing the last: a flood of station changes costs at most two threads
// and two connections.
constexpr int MaxConnectThreads = 2;

struct TConnectRequest {
    std::string Url;
    int32_t Token = 0;
    THandOffTicket Ticket;
    std::shared_ptr<TTsSession> Timeshift;  // the download callback's user
    TConnectDone Done;                      // on the GUI thread, while the window lives
};

}  // namespace

// Shared by the owner (TWorkers) and every worker it started, which keep it
// alive while they run.
struct TWorkerState {
    std::mutex Lock;
    std::condition_variable Changed;
    uint64_t Epoch = 1;    // raised at every shutdown of the front end
    int Running = 0;       // worker threads started and not finished
    int EncoderStops = 0;  // encoder stops that have not returned yet

    std::mutex ConnectLock;
    std::optional<TConnectRequest> WaitingConnect;  // the newest request no thread has taken yet
    int ConnectThreads = 0;                         // connect threads running
};

namespace {

using PWorkerState = std::shared_ptr<TWorkerState>;

enum class THandOffStage { Queued, Running, Done, Abandoned };

struct THandOffJob {
    std::function<void()> Handler;
    PWorkerState Owner;
    uint64_t Epoch = 0;
    THandOffStage Stage = THandOffStage::Queued;  // guarded by Owner->Lock
};
using PHandOffJob = std::shared_ptr<THandOffJob>;

// GUI thread: runs the job unless its front end is gone or the worker gave up.
gboolean RunJob(gpointer data) {
    PHandOffJob job = *static_cast<PHandOffJob*>(data);
    TWorkerState& state = *job->Owner;
    {
        // Read the job only under the lock: the worker filled it in while holding
        // the lock, so the hand-over is visible without relying on GLib's queue.
        std::lock_guard lock(state.Lock);
        if (job->Stage != THandOffStage::Queued || job->Epoch != state.Epoch) return G_SOURCE_REMOVE;
        job->Stage = THandOffStage::Running;
    }
    try {
        job->Handler();
    } catch (...) {
        // A failing handler must not unwind through GLib; the worker still finishes.
    }
    {
        std::lock_guard lock(state.Lock);
        job->Stage = THandOffStage::Done;
    }
    state.Changed.notify_all();
    return G_SOURCE_REMOVE;
}

void ReleaseJob(gpointer data) {
    std::unique_ptr<PHandOffJob> owner(static_cast<PHandOffJob*>(data));
}

// Frees a stream that no window will take over any more.
void FreeOrphanStream(kw_handle handle) {
    if (handle != 0 && Bass.StreamFree != nullptr) Bass.StreamFree(handle);
}

void CountRunning(TWorkerState& state, int delta) {
    {
        std::lock_guard lock(state.Lock);
        state.Running += delta;
    }
    state.Changed.notify_all();
}

// Runs the worker's Execute on a detached thread that owns it.
template <typename Worker>
bool RunDetached(const PWorkerState& state, std::unique_ptr<Worker> worker) {
    CountRunning(*state, +1);
    try {
        std::thread([state, owned = std::move(worker)]() mutable {
            try {
                owned->Execute();
            } catch (...) {
                PLAYER_LOG("player", "a worker ended by an exception");
            }
            owned.reset();
            CountRunning(*state, -1);
        }).detach();
        return true;
    } catch (...) {
        CountRunning(*state, -1);
        return false;
    }
}

}  // namespace

// ---- The owner ---------------------------------------------------------------

TWorkers::TWorkers() : Shared(std::make_shared<TWorkerState>()) {}

TWorkers::~TWorkers() { AnnounceShutdown(); }

THandOffTicket TWorkers::Ticket() const {
    std::lock_guard lock(Shared->Lock);
    return THandOffTicket{Shared, Shared->Epoch};
}

void TWorkers::AnnounceShutdown() {
    {
        std::lock_guard lock(Shared->Lock);
        ++Shared->Epoch;
    }
    Shared->Changed.notify_all();
}

int TWorkers::Running() const {
    std::lock_guard lock(Shared->Lock);
    return Shared->Running;
}

bool TWorkers::WaitForEncoderStops(int limitMs) const {
    std::unique_lock lock(Shared->Lock);
    return Shared->Changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                                    [&] { return Shared->EncoderStops == 0; });
}

int TWorkers::PendingEncoderStops() const {
    std::lock_guard lock(Shared->Lock);
    return Shared->EncoderStops;
}

bool RunOnGuiThreadAndWait(const THandOffTicket& ticket, std::function<void()> handler) {
    if (!ticket.Owner) return false;
    TWorkerState& state = *ticket.Owner;
    auto job = std::make_shared<THandOffJob>();
    job->Handler = std::move(handler);
    job->Owner = ticket.Owner;
    job->Epoch = ticket.Epoch;

    std::unique_lock lock(state.Lock);
    if (ticket.Epoch != state.Epoch) return false;
    auto data = std::make_unique<PHandOffJob>(job);
    g_idle_add_full(G_PRIORITY_DEFAULT, RunJob, data.release(), ReleaseJob);
    // A job already running is waited for; one still queued is given up
    // as soon as its front end shuts down, so no worker waits for a main loop
    // that will never run again.
    state.Changed.wait(lock, [&] {
        return job->Stage == THandOffStage::Done ||
               (job->Stage == THandOffStage::Queued && job->Epoch != state.Epoch);
    });
    if (job->Stage == THandOffStage::Done) return true;
    job->Stage = THandOffStage::Abandoned;
    return false;
}

// ---- Connect attempts ----------------------------------------------------------

namespace {

// One open, handed to the window; whatever fails counts as a failed attempt.
void Connect(const TConnectRequest& request) {
    kw_handle handle = 0;
    int32_t errorCode = 0;
    std::string cause;
    try {
        // The download callback feeds the timeshift buffer while one is active,
        // and only from this stream on: the one before has ended.
        TTsFeed* feed = request.Timeshift ? request.Timeshift->BeginStream() : nullptr;
        handle = Bass.StreamCreateURL(request.Url.c_str(), 0, KW_STREAM_BLOCK, TsStreamProc, feed);
        if (handle == 0) {
            errorCode = Bass.ErrorGetCode();
            // Asked on this thread: the engine keeps it for the thread's latest open.
            const char* answer = Bass.ChannelGetTags(0, KW_TAG_OPEN_FAILURE);
            if (answer) cause = answer;
        }
    } catch (...) {
        PLAYER_LOG("player", "connect: the audio library failed with an exception");
        handle = 0;
        errorCode = KW_ERROR_MEM;
        cause.clear();
    }
    bool handed = false;
    try {
        handed = RunOnGuiThreadAndWait(request.Ticket,
                                       [&] { request.Done(request.Token, handle, errorCode, cause); });
    } catch (...) {
        PLAYER_LOG("player", "connect: the result could not be handed to the window");
    }
    if (!handed) FreeOrphanStream(handle);
}

// Every open running now serves an older request. The newest waits in the
// slot, so no thread can have started it yet.
void CancelRunningOpens(const std::lock_guard<std::mutex>&) {
    try {
        if (Bass.StreamCancelOpens != nullptr) Bass.StreamCancelOpens();
    } catch (...) {
        PLAYER_LOG("player", "connect: cancelling the running open failed");
    }
}

class TConnectThread {
public:
    explicit TConnectThread(PWorkerState state) : State(std::move(state)) {}

    // Takes the newest request until none is waiting, then ends.
    void Execute() {
        for (;;) {
            std::optional<TConnectRequest> request;
            {
                std::lock_guard lock(State->ConnectLock);
                if (!State->WaitingConnect) {
                    --State->ConnectThreads;
                    return;
                }
                request.swap(State->WaitingConnect);
            }
            Connect(*request);
        }
    }

private:
    PWorkerState State;
};

}  // namespace

bool StartConnectThread(TWorkers& workers, const std::string& url, int32_t token,
                        std::shared_ptr<TTsSession> timeshift, TConnectDone done) {
    std::optional<TConnectRequest> request;
    try {
        request = TConnectRequest{url, token, workers.Ticket(), std::move(timeshift), std::move(done)};
    } catch (...) {
        return false;
    }
    const PWorkerState& state = workers.State();
    std::lock_guard lock(state->ConnectLock);
    state->WaitingConnect.swap(request);  // an older request waiting is dropped: it is stale
    if (state->ConnectThreads > 0) CancelRunningOpens(lock);
    if (state->ConnectThreads >= MaxConnectThreads) return true;  // a running thread takes it next
    ++state->ConnectThreads;
    bool started = false;
    try {
        started = RunDetached(state, std::make_unique<TConnectThread>(state));
    } catch (...) {
    }
    if (started) return true;
    --state->ConnectThreads;
    if (state->ConnectThreads > 0) return true;
    state->WaitingConnect.reset();
    return false;
}

// ---- Opening a timeshift playback stream -----------------------------------

namespace {

class TTsOpenThread {
public:
    TTsOpenThread(std::shared_ptr<TTsSession> timeshift, PTsReader reader, int32_t token, THandOffTicket ticket,
                  TTsOpenDone done)
        : Timeshift(std::move(timeshift)), Reader(reader), Token(token), Ticket(std::move(ticket)),
          Done(std::move(done)) {}

    void Execute() {
        try {
            Handle = Bass.StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &TsFileProcs, Reader);
        } catch (...) {
            PLAYER_LOG("lookback", "the audio library failed with an exception");
            Handle = 0;
        }
        bool handed = false;
        try {
            handed = RunOnGuiThreadAndWait(Ticket, [this] { Done(Token, Handle); });
        } catch (...) {
            PLAYER_LOG("lookback", "the opened stream could not be handed to the window");
        }
        if (!handed) FreeOrphanStream(Handle);
    }

private:
    std::shared_ptr<TTsSession> Timeshift;  // the reader's owner, alive while the stream may read
    PTsReader Reader;
    int32_t Token;
    THandOffTicket Ticket;
    TTsOpenDone Done;
    kw_handle Handle = 0;
};

}  // namespace

bool StartTsOpenThread(TWorkers& workers, std::shared_ptr<TTsSession> timeshift, PTsReader reader, int32_t token,
                       TTsOpenDone done) {
    return RunDetached(workers.State(), std::make_unique<TTsOpenThread>(std::move(timeshift), reader, token,
                                                                        workers.Ticket(), std::move(done)));
}

// ---- Finishing a recording ---------------------------------------------------

namespace {

void CountEncoderStop(TWorkerState& state, int delta) {
    {
        std::lock_guard lock(state.Lock);
        state.EncoderStops += delta;
    }
    state.Changed.notify_all();
}

class TEncoderStopThread {
public:
    TEncoderStopThread(std::function<bool()> work, std::string file, int32_t token, THandOffTicket ticket,
                       TRecordingDone done)
        : Work(std::move(work)), File(std::move(file)), Token(token), Ticket(std::move(ticket)),
          Done(std::move(done)) {}

    void Execute() {
        try {
            Completed = Work();
        } catch (...) {
            PLAYER_LOG("recorder", "finishing the encoder failed with an exception");
            Completed = false;
        }
        CountEncoderStop(*Ticket.Owner, -1);
        try {
            RunOnGuiThreadAndWait(Ticket, [this] { Done(Token, File, Completed); });
        } catch (...) {
            PLAYER_LOG("recorder", "the result could not be handed to the window");
        }
    }

private:
    std::function<bool()> Work;
    std::string File;
    int32_t Token;
    THandOffTicket Ticket;
    TRecordingDone Done;
    bool Completed = false;
};

}  // namespace

bool FinishRecording(kw_handle encoder, const std::string& file) {
    const bool completed = Bass.Encode_Stop != nullptr && Bass.Encode_Stop(encoder) != 0;
    struct stat st {};
    return completed && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool StartRecordingFinishThread(TWorkers& workers, std::function<bool()> work, const std::string& file,
                                int32_t token, TRecordingDone done) {
    TWorkerState& state = *workers.State();
    CountEncoderStop(state, +1);
    if (RunDetached(workers.State(), std::make_unique<TEncoderStopThread>(std::move(work), file, token,
                                                                          workers.Ticket(), std::move(done))))
        return true;
    CountEncoderStop(state, -1);
    return false;
}
