// Bounded ring of stereo float frames between one decode thread (writer)
// and the mixer (reader, never blocks for long).
//
// The writer fills the ring in bursts: once it is full, the writer sleeps
// until `refill` frames are free, so a decoder wakes a couple of times a
// second rather than once a block. The last `keep` frames read stay in the
// ring, so an output that drops what it has not played yet can hand them
// back (Unread). The memory is not touched before it is used.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace kw {

class PcmRing {
public:
    // `ahead`: frames held for the reader; `refill` <= ahead; `keep`: frames kept after reading.
    PcmRing(size_t ahead_frames, size_t refill_frames, size_t keep_frames);

    // Copies all frames in, waiting for space. Returns false if Stop() ended the wait.
    bool Write(const float* frames, size_t frame_count);
    // Copies up to max_frames out; returns the number copied. Never waits for data.
    size_t Read(float* out, size_t max_frames);
    // Makes up to `frames` of the frames read last readable again; returns how many.
    size_t Unread(size_t frames);
    size_t Available() const;
    // Wakes a waiting writer for good.
    void Stop();

private:
    size_t FreeLocked() const { return ahead_ - count_; }
    size_t CopyOutLocked(float* out, size_t frames);

    mutable std::mutex mutex_;
    std::condition_variable space_;
    std::unique_ptr<float[]> data_;  // not zero-filled: untouched until written
    size_t ahead_, refill_, keep_, capacity_;
    size_t read_ = 0;   // frame index of the oldest unread frame
    size_t count_ = 0;  // unread frames held
    size_t kept_ = 0;   // read frames still held before read_
    bool writer_waits_ = false;
    bool stopped_ = false;
};

}  // namespace kw
