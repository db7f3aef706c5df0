// Worker threads and the synchronous hand-off to the GUI thread.
#include "uthreads.h"

#include <glib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
            owned->Execute();
            owned.reset();
            --WorkerCount;
        }).detach();
        return true;
    } catch (const std::system_error&) {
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

// ---- Connect attempt ---------------------------------------------------------

class TConnectThread {
public:
    TConnectThread(std::string url, int32_t token)
        : Url(std::move(url)), Token(token), Ticket(TakeHandOffTicket()) {}

    void Execute() {
        // The download callback feeds the timeshift buffer while one is active.
        Handle = Bass.StreamCreateURL(Url.c_str(), 0, KW_STREAM_BLOCK, TsDownloadProc, nullptr);
        if (Handle == 0) ErrorCode = Bass.ErrorGetCode();
        const bool handed = RunOnGuiThreadAndWait(Ticket, [this] {
            if (MainForm != nullptr)
                MainForm->ConnectFinished(Token, Handle, ErrorCode);
            else
                FreeOrphanStream(Handle);
        });
        if (!handed) FreeOrphanStream(Handle);
    }

private:
    std::string Url;
    int32_t Token;
    THandOffTicket Ticket;
    kw_handle Handle = 0;
    int32_t ErrorCode = 0;
};

bool StartConnectThread(const std::string& url, int32_t token) {
    return RunDetached(std::make_unique<TConnectThread>(url, token));
}

// ---- Opening a timeshift playback stream -----------------------------------

class TTsOpenThread {
public:
    TTsOpenThread(PTsReader reader, int32_t token)
        : Reader(reader), Token(token), Ticket(TakeHandOffTicket()) {}

    void Execute() {
        Handle = Bass.StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &TsFileProcs, Reader);
        const bool handed = RunOnGuiThreadAndWait(Ticket, [this] {
            if (MainForm != nullptr)
                MainForm->TsOpenFinished(Token, Handle);
            else
                FreeOrphanStream(Handle);
        });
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
        Completed = Work();
        CountEncoderStop(-1);
        RunOnGuiThreadAndWait(Ticket, [this] {
            if (MainForm != nullptr) MainForm->RecordingFinished(Token, File, Completed);
        });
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
