#pragma once
// The bounded pipe between a download (HTTP/ICY transfer, HLS worker) and the
// decoder that reads it: a byte ring with one writer and one reader, a
// blocking read with a deadline, an end, an abort and a read time-out.
//
// The ring holds at most `limit` bytes. Its storage grows in steps as bytes
// come and is never filled up front, so a stream whose reader keeps up holds
// only what it buffers. A writer that must not wait (curl's write callback)
// uses TryWrite and pauses its transfer on a short count; the room callback
// tells it when a read made room again.
//
// Time-out of a read: no byte for `timeout` since the read began or the
// server was last heard from, whichever is later; the deadline of the
// opening bounds every read until EndOpening(). A read that timed out ends
// the stream for good: a decoder may read on after an end.
//
// Threads: one writer, one reader, any thread may Abort() or ask the
// counters. One mutex guards the state.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kw::net {

class BytePipe {
public:
    using Clock = std::chrono::steady_clock;

    explicit BytePipe(size_t limit);
    BytePipe(const BytePipe&) = delete;
    BytePipe& operator=(const BytePipe&) = delete;

    // ---- writer side
    // Copies what fits without waiting; the count taken.
    size_t TryWrite(const uint8_t* data, size_t n);
    // Copies all of it, waiting for room; false when aborted first.
    bool Write(const uint8_t* data, size_t n);
    // The server answered without data (a live playlist standing still): reads wait on.
    void Heard();
    // No more bytes come; the reader gets those buffered, then the end.
    void End();
    // Called by the reader, outside the lock, after a read made room. Set before reading starts.
    void OnRoom(std::function<void()> room) { on_room_ = std::move(room); }

    // ---- reader side
    // Read time-out and the deadline of the opening (see above). Set before reading starts.
    void SetTimeouts(int timeout_ms, Clock::time_point open_deadline);
    void EndOpening();
    // > 0: bytes read; 0: the end, or a time-out (TimedOut()); -1: aborted.
    int Read(uint8_t* buf, int size);
    // Waits until a byte is buffered, the end, an abort or `until`; the count copied (0 for all but data).
    size_t Take(uint8_t* buf, size_t n, Clock::time_point until);
    bool TimedOut() const;

    // ---- while opening: looking at the start without taking it
    // Waits until `n` bytes are buffered (the limit grows to `n` if needed), the end, an abort or `until`.
    void WaitForBytes(size_t n, Clock::time_point until);
    std::string Peek(size_t n) const;

    // ---- anyone
    void Abort();
    bool Ended() const;  // ended or aborted; bytes may still be buffered
    size_t Buffered() const;
    size_t Limit() const;
    size_t StorageBytes() const;  // what the ring has allocated so far
    uint64_t BytesWritten() const;
    uint64_t BytesRead() const;

private:
    using Held = std::unique_lock<std::mutex>;
    size_t WriteLocked(const Held& held, const uint8_t* data, size_t n);
    size_t ReadLocked(const Held& held, uint8_t* dst, size_t n);
    size_t PeekLocked(const Held& held, uint8_t* dst, size_t n) const;
    void GrowFor(const Held& held, size_t wanted);
    void ReadDone(Held& held, size_t n);

    mutable std::mutex mu_;
    std::condition_variable to_reader_;  // data, end, abort, heard
    std::condition_variable to_writer_;  // room, abort
    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_ = 0;  // allocated
    size_t limit_;         // most bytes held
    size_t head_ = 0;
    size_t size_ = 0;
    uint64_t written_ = 0;
    uint64_t read_ = 0;
    bool ended_ = false;
    bool aborted_ = false;
    bool timed_out_ = false;
    int timeout_ms_ = 8000;
    Clock::time_point open_deadline_ = Clock::time_point::max();
    Clock::time_point heard_ = Clock::time_point::min();
    std::function<void()> on_room_;
};

}  // namespace kw::net
