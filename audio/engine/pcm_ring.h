// Bounded ring of stereo float frames between one decode thread (writer,
// may block while full) and the mixer (reader, never blocks for long).
#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace kw {

class PcmRing {
public:
    explicit PcmRing(size_t capacity_frames);

    // Copies all frames in, waiting for space. Returns false if Stop() ended the wait.
    bool Write(const float* frames, size_t frame_count);
    // Copies up to max_frames out; returns the number copied. Never waits for data.
    size_t Read(float* out, size_t max_frames);
    size_t Available() const;
    // Wakes a waiting writer for good.
    void Stop();

private:
    size_t CopyOutLocked(float* out, size_t frames);

    mutable std::mutex mutex_;
    std::condition_variable space_;
    std::vector<float> data_;
    size_t capacity_;
    size_t read_ = 0;   // frame index of the oldest frame
    size_t count_ = 0;  // frames held
    bool stopped_ = false;
};

}  // namespace kw
