/*
 * Passes recording bytes from the threads that call Put to one writer thread through a queue
 * guarded by Lock. Switch puts file changes into the same queue as the data, so a file is closed
 * exactly after the bytes queued before it. Both number their items from NextTicket; Run publishes
 * the last finished number in DoneTicket, which WaitDone compares with. Fd and Writing follow the
 * writer's position in the queue, while Current already names the file that new bytes are meant
 * for.
 */
#include "urecorder_writer.h"

#include "ucore.h"
#include "ulog.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Makes a second call harmless: the number may by then belong to another open file.
    fd = -1;
}

}  // namespace

TRecordWriter::TRecordWriter(size_t maxQueuedBytes) : MaxQueued(maxQueuedBytes) {}

TRecordWriter::~TRecordWriter() {
    uint64_t ticket = 0;
    Switch(-1, ticket);
    if (!WaitDone(ticket, CloseDeadline))
        PLAYER_LOG("recorder", "the disk took too long, the recording's last bytes are lost");
    {
        std::lock_guard lock(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    if (Thread.joinable()) Thread.join();  // at most the write in progress
    // Run returns on Stopping even with items left, so descriptors of switches it never reached
    // are still owned here.
    for (TItem& item : Queue) CloseFd(item.Fd);
    CloseFd(Fd);
}

void TRecordWriter::EnsureThread(const TLock&) {
    if (Thread.joinable()) return;
    Thread = std::thread([this] { Run(); });
}

TRecordWriter::PFileResult TRecordWriter::Switch(int fd, uint64_t& ticket) {
    PFileResult result = fd >= 0 ? std::make_shared<TFileResult>() : nullptr;
    {
        TLock lock(Lock);
        if (fd >= 0) EnsureThread(lock);
        // Taken under the same lock as the push, so ticket order is queue order. With a switch as
        // 1, two Puts as 2 and 3 and the next switch as 4, DoneTicket 4 means the first file is
        // written and closed.
        ticket = NextTicket++;
        if (!Thread.joinable()) {  // never wrote anything: nothing to close
            DoneTicket = ticket;
            Current = nullptr;
            return nullptr;
        }
        TItem item;
        item.Switch = true;
        item.Fd = fd;
        item.Result = result;
        item.Ticket = ticket;
        Queue.push_back(std::move(item));
        Current = result;
        FullReported = false;
    }
    Wake.notify_one();
    return result;
}

bool TRecordWriter::Put(const uint8_t* data, size_t length, TClock::time_point roomBy) {
    if (length == 0) return true;
    {
        TLock lock(Lock);
        if (!Current || Current->Failed) return false;
        // Data that waits fills half the queue at most: the rest is the download's.
        const bool waits = roomBy != TClock::time_point{};
        const size_t limit = waits ? MaxQueued / 2 : MaxQueued;
        // With the default 8388608 bytes a waiting caller's limit is 4194304: at 4194000 queued,
        // 1000 more must wait.
        if (QueuedBytes + length > limit && roomBy > TClock::now()) {
            const PFileResult file = Current;
            Done.wait_until(lock, roomBy, [&] { return QueuedBytes + length <= limit || Current != file; });
            if (Current != file) return false;  // switched meanwhile: these bytes belong to no file now
        }
        if (QueuedBytes + length > limit) {
            Current->Dropped += static_cast<int64_t>(length);
            DroppedTotal += static_cast<int64_t>(length);
            if (!FullReported)
                PLAYER_LOG("recorder", "the disk does not keep up, audio of the recording is dropped");
            FullReported = true;
            return false;
        }
        TItem item;
        item.Bytes.assign(reinterpret_cast<const char*>(data), length);
        item.Ticket = NextTicket++;
        QueuedBytes += length;
        Queue.push_back(std::move(item));
    }
    Wake.notify_one();
    return true;
}

bool TRecordWriter::WaitDone(uint64_t ticket, std::chrono::milliseconds timeout) {
    TLock lock(Lock);
    return Done.wait_for(lock, timeout, [&] { return DoneTicket >= ticket; });
}

// Writer thread: one item at a time, the lock let go while it is written.
void TRecordWriter::Run() {
    pthread_setname_np(pthread_self(), "rec-writer");
    TLock lock(Lock);
    for (;;) {
        Wake.wait(lock, [this] { return Stopping || !Queue.empty(); });
        if (Stopping) return;
        TItem item = std::move(Queue.front());
        Queue.pop_front();
        // Room counts as free once the item is taken, but waiters hear of it only after the write.
        QueuedBytes -= item.Bytes.size();
        lock.unlock();
        try {
            WriteItem(item);
        } catch (const std::exception& error) {
            PLAYER_LOG("recorder", "the writer failed: %s", error.what());
        }
        lock.lock();
        // Advances after a failed write too, so waiters are not stuck; success has to be read from
        // the file's result.
        DoneTicket = item.Ticket;
        Done.notify_all();  // also room in the queue
    }
}

void TRecordWriter::WriteItem(TItem& item) {
    if (item.Switch) {
        if (Writing && Writing->Dropped > 0)
            PLAYER_LOG("recorder", "%lld bytes of the recording were dropped, the disk was too slow",
                         static_cast<long long>(Writing->Dropped.load()));
        CloseFd(Fd);
        Fd = item.Fd;
        item.Fd = -1;
        Writing = std::move(item.Result);
        return;
    }
    if (Fd < 0 || !Writing || Writing->Failed) return;
    if (!WriteAll(Fd, item.Bytes.data(), item.Bytes.size())) {
        // Keeps Error nonzero for every failure.
        const int error = errno != 0 ? errno : EIO;
        PLAYER_LOG("recorder", "writing the recording failed (errno %d)", error);
        // Set before Failed, so whoever sees Failed also finds the cause.
        Writing->Error = error;
        Writing->Failed = true;
    }
}
