// The disk side of a recording of the original audio: the bytes the download
// thread hands over are written to the file on a thread of their own
// ("rec-writer"), so that a slow disk holds up neither the download nor the
// window, which takes the same locks to cut and stop.
//
// The queue is bounded: bytes that do not fit are dropped whole (the caller
// hands over whole units), counted and logged, never waited for. A file is
// closed on the writer thread once its queued bytes are written; whoever
// needs it complete (cut, stop) waits for that with a deadline.
//
// Threads: any thread queues and switches files; one lock, the writer's own,
// held only to move bytes in and out of the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TRecordWriter {
public:
    // What became of one file's bytes; shared with its owner.
    struct TFileResult {
        std::atomic<bool> Failed{false};       // a write failed: the file is incomplete
        std::atomic<int> Error{0};             // ... with this errno
        std::atomic<int64_t> Dropped{0};       // bytes dropped because the queue was full
    };
    using PFileResult = std::shared_ptr<TFileResult>;

    static constexpr size_t DefaultQueueBytes = 8u << 20;  // minutes of any radio stream
    static constexpr std::chrono::milliseconds CloseDeadline{5000};

    explicit TRecordWriter(size_t maxQueuedBytes = DefaultQueueBytes);
    // Writes what is queued (at most CloseDeadline), closes the file and ends the thread.
    ~TRecordWriter();
    TRecordWriter(const TRecordWriter&) = delete;
    TRecordWriter& operator=(const TRecordWriter&) = delete;

    // Bytes queued from now on go to `fd` (owned; -1: none). The previous
    // file is closed after its queued bytes. Returns the new file's result
    // (nullptr for none) and, in `ticket`, what WaitDone waits for.
    PFileResult Switch(int fd, uint64_t& ticket);
    using TClock = std::chrono::steady_clock;
    // Queues bytes for the current file; false when there is none, the file
    // failed, or the queue is full (then the bytes are dropped and counted).
    // A full queue is waited for until `roomBy` (default: not at all): for
    // data fed from a buffer all at once, not for the download's. Such data
    // fills half the queue at most, so that the download finds room.
    bool Put(const uint8_t* data, size_t length, TClock::time_point roomBy = {});
    // Waits until everything queued before `ticket` is written and the files
    // switched from then are closed; false when `timeout` passed first.
    bool WaitDone(uint64_t ticket, std::chrono::milliseconds timeout);

    // Bytes dropped in all, since the start.
    int64_t DroppedBytes() const { return DroppedTotal; }

private:
    struct TItem {
        std::string Bytes;
        bool Switch = false;  // then: the file to write to from here on
        int Fd = -1;
        PFileResult Result;
        uint64_t Ticket = 0;
    };
    using TLock = std::unique_lock<std::mutex>;

    void EnsureThread(const TLock& lock);
    void Run();
    void WriteItem(TItem& item);

    const size_t MaxQueued;
    mutable std::mutex Lock;
    std::condition_variable Wake;  // the writer: work or stop
    std::condition_variable Done;  // waiters: a ticket was reached
    // Guarded by Lock.
    std::deque<TItem> Queue;
    size_t QueuedBytes = 0;
    uint64_t NextTicket = 1;
    uint64_t DoneTicket = 0;
    PFileResult Current;  // the file bytes are queued for
    bool Stopping = false;
    bool FullReported = false;  // logged once per file
    std::atomic<int64_t> DroppedTotal{0};
    // The writer thread's own.
    int Fd = -1;
    PFileResult Writing;
    std::thread Thread;
};
