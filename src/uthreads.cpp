// Worker threads and the synchronous hand-off to the GUI thread.
#include "uthreads.h"

#include <glib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "ubass.h"
#include "umain.h"
#include "utimeshift.h"

namespace {

// Shared by the GUI thread and every worker. Deliberately never destroyed:
// detached workers may still reach it while the process exits.
struct THandOffState {
    std::mutex Lock;
    std::condition_variable Changed;
    uint64_t Epoch = 1;  // raised when a main window shuts down
};

THandOffState& State() {
    static THandOffState* const state = new THandOffState;
    return *state;
}

enum class THandOffStage { Queued, Running, Done, Abandoned };

struct THandOffJob {
    std::function<void()> Handler;
    uint64_t Epoch = 0;
    THandOffStage Stage = THandOffStage::Queued;  // guarded by State().Lock
};
using PHandOffJob = std::shared_ptr<THandOffJob>;

// GUI thread: runs the job unless its window is gone or the worker gave up.
gboolean RunJob(gpointer data) {
    THandOffState& state = State();
    PHandOffJob job;
    {
        // Read the job only under the lock: the worker filled it in while holding
        // the lock, so the hand-over is visible without relying on GLib's queue.
        std::lock_guard lock(state.Lock);
        job = *static_cast<PHandOffJob*>(data);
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

std::atomic<int> WorkerCount{0};

// Runs the worker's Execute on a detached thread that owns it.
template <typename Worker>
bool RunDetached(std::unique_ptr<Worker> worker) {
    ++WorkerCount;
    try {
        std::thread([owned = std::move(worker)]() mutable {
            try {
                owned->Execute();
            } catch (...) {
                g_warning("worker: ended by an exception");
            }
            owned.reset();
            --WorkerCount;
        }).detach();
        return true;
    } catch (...) {
        --WorkerCount;
        return false;
    }
}

}  // namespace

THandOffTicket TakeHandOffTicket() {
    std::lock_guard lock(State().Lock);
    return THandOffTicket{State().Epoch};
}

bool RunOnGuiThreadAndWait(const THandOffTicket& ticket, std::function<void()> handler) {
    THandOffState& state = State();
    auto job = std::make_shared<THandOffJob>();
    job->Handler = std::move(handler);
    job->Epoch = ticket.Epoch;

    std::unique_lock lock(state.Lock);
    if (ticket.Epoch != state.Epoch) return false;
    auto data = std::make_unique<PHandOffJob>(job);
    g_idle_add_full(G_PRIORITY_DEFAULT, RunJob, data.release(), ReleaseJob);
    // A job already running is waited for; one still queued is given up
    // as soon as its window shuts down, so no worker waits for a main loop
    // that will never run again.
    state.Changed.wait(lock, [&] {
        return job->Stage == THandOffStage::Done ||
               (job->Stage == THandOffStage::Queued && job->Epoch != state.Epoch);
    });
    if (job->Stage == THandOffStage::Done) return true;
    job->Stage = THandOffStage::Abandoned;
    return false;
}

bool RunOnGuiThreadAndWait(std::function<void()> handler) {
    return RunOnGuiThreadAndWait(TakeHandOffTicket(), std::move(handler));
}

int RunningWorkers() { return WorkerCount; }

void AnnounceGuiShutdown() {
    THandOffState& state = State();
    {
        std::lock_guard lock(state.Lock);
        ++state.Epoch;
    }
    state.Changed.notify_all();
}

// ---- Connect attempts ----------------------------------------------------------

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
};

// Never destroyed, like the hand-off state.
struct TConnectSlots {
    std::mutex Lock;
    std::optional<TConnectRequest> Waiting;  // the newest request no thread has taken yet
    int Threads = 0;                          // connect threads running
};

TConnectSlots& ConnectSlots() {
    static TConnectSlots* const slots = new TConnectSlots;
    return *slots;
}

// One open, handed to the window; whatever fails counts as a failed attempt.
void Connect(const TConnectRequest& request) {
    kw_handle handle = 0;
    int32_t errorCode = 0;
    try {
        // The download callback feeds the timeshift buffer while one is active.
        handle = Bass.StreamCreateURL(request.Url.c_str(), 0, KW_STREAM_BLOCK, TsDownloadProc, nullptr);
        if (handle == 0) errorCode = Bass.ErrorGetCode();
    } catch (...) {
        g_warning("connect: the audio library failed with an exception");
        handle = 0;
        errorCode = KW_ERROR_MEM;
    }
    bool handed = false;
    try {
        handed = RunOnGuiThreadAndWait(request.Ticket, [&] {
            if (MainForm != nullptr)
                MainForm->ConnectFinished(request.Token, handle, errorCode);
            else
                FreeOrphanStream(handle);
        });
    } catch (...) {
        g_warning("connect: the result could not be handed to the window");
    }
    if (!handed) FreeOrphanStream(handle);
}

// Every open running now serves an older request. The newest waits in the
// slot, so no thread can have started it yet.
void CancelRunningOpens(const std::lock_guard<std::mutex>&) {
    try {
        if (Bass.StreamCancelOpens != nullptr) Bass.StreamCancelOpens();
    } catch (...) {
        g_warning("connect: cancelling the running open failed");
    }
}

class TConnectThread {
public:
    // Takes the newest request until none is waiting, then ends.
    void Execute() {
        TConnectSlots& slots = ConnectSlots();
        for (;;) {
            std::optional<TConnectRequest> request;
            {
                std::lock_guard lock(slots.Lock);
                if (!slots.Waiting) {
                    --slots.Threads;
                    return;
                }
                request.swap(slots.Waiting);
            }
            Connect(*request);
        }
    }
};

}  // namespace

bool StartConnectThread(const std::string& url, int32_t token) {
    std::optional<TConnectRequest> request;
    try {
        request = TConnectRequest{url, token, TakeHandOffTicket()};
    } catch (...) {
        return false;
    }
    TConnectSlots& slots = ConnectSlots();
    std::lock_guard lock(slots.Lock);
    slots.Waiting.swap(request);  // an older request waiting is dropped: it is stale
    if (slots.Threads > 0) CancelRunningOpens(lock);
    if (slots.Threads >= MaxConnectThreads) return true;  // a running thread takes it next
    ++slots.Threads;
    bool started = false;
    try {
        started = RunDetached(std::make_unique<TConnectThread>());
    } catch (...) {
    }
    if (started) return true;
    --slots.Threads;
    if (slots.Threads > 0) return true;
    slots.Waiting.reset();
    return false;
}

// ---- Opening a timeshift playback stream -----------------------------------

class TTsOpenThread {
public:
    TTsOpenThread(PTsReader reader, int32_t token)
        : Reader(reader), Token(token), Ticket(TakeHandOffTicket()) {}

    void Execute() {
        try {
            Handle = Bass.StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &TsFileProcs, Reader);
        } catch (...) {
            g_warning("timeshift: the audio library failed with an exception");
            Handle = 0;
        }
        bool handed = false;
        try {
            handed = RunOnGuiThreadAndWait(Ticket, [this] {
                if (MainForm != nullptr)
                    MainForm->TsOpenFinished(Token, Handle);
                else
                    FreeOrphanStream(Handle);
            });
        } catch (...) {
            g_warning("timeshift: the opened stream could not be handed to the window");
        }
        if (!handed) FreeOrphanStream(Handle);
    }

private:
    PTsReader Reader;
    int32_t Token;
    THandOffTicket Ticket;
    kw_handle Handle = 0;
};

bool StartTsOpenThread(PTsReader reader, int32_t token) {
    return RunDetached(std::make_unique<TTsOpenThread>(reader, token));
}

// ---- Finishing a recording ---------------------------------------------------

namespace {

// Encoder stops that have not returned yet. Never destroyed, like the
// hand-off state: detached workers may reach it while the process exits.
struct TEncoderStops {
    std::mutex Lock;
    std::condition_variable Changed;
    int Pending = 0;
};

TEncoderStops& EncoderStops() {
    static TEncoderStops* const stops = new TEncoderStops;
    return *stops;
}

void CountEncoderStop(int delta) {
    TEncoderStops& stops = EncoderStops();
    {
        std::lock_guard lock(stops.Lock);
        stops.Pending += delta;
    }
    stops.Changed.notify_all();
}

class TEncoderStopThread {
public:
    TEncoderStopThread(std::function<bool()> work, std::string file, int32_t token)
        : Work(std::move(work)), File(std::move(file)), Token(token), Ticket(TakeHandOffTicket()) {}

    void Execute() {
        try {
            Completed = Work();
        } catch (...) {
            g_warning("recording: finishing the encoder failed with an exception");
            Completed = false;
        }
        CountEncoderStop(-1);
        try {
            RunOnGuiThreadAndWait(Ticket, [this] {
                if (MainForm != nullptr) MainForm->RecordingFinished(Token, File, Completed);
            });
        } catch (...) {
            g_warning("recording: the result could not be handed to the window");
        }
    }

private:
    std::function<bool()> Work;
    std::string File;
    int32_t Token;
    THandOffTicket Ticket;
    bool Completed = false;
};

}  // namespace

bool FinishRecording(kw_handle encoder, const std::string& file) {
    const bool completed = Bass.Encode_Stop != nullptr && Bass.Encode_Stop(encoder) != 0;
    struct stat st {};
    return completed && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool StartEncoderStopThread(kw_handle encoder, const std::string& file, int32_t token) {
    return StartRecordingFinishThread([encoder, file] { return FinishRecording(encoder, file); }, file, token);
}

bool StartRecordingFinishThread(std::function<bool()> work, const std::string& file, int32_t token) {
    CountEncoderStop(+1);
    if (RunDetached(std::make_unique<TEncoderStopThread>(std::move(work), file, token))) return true;
    CountEncoderStop(-1);
    return false;
}

bool WaitForEncoderStops(int limitMs) {
    TEncoderStops& stops = EncoderStops();
    std::unique_lock lock(stops.Lock);
    return stops.Changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                                  [&] { return stops.Pending == 0; });
}

int PendingEncoderStops() {
    std::lock_guard lock(EncoderStops().Lock);
    return EncoderStops().Pending;
}
