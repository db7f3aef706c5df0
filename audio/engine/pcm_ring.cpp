/*
 * Holds the unread frames from read_ on and, just before them, up to keep_ frames already read.
 * The writer may fill only ahead_ of the ahead_ + keep_ frames, so it cannot overwrite the kept
 * ones and Unread can step back over them. One mutex guards the indices and the copying.
 */
#include "engine/pcm_ring.h"

#include <algorithm>
#include <cstring>

namespace kw {

PcmRing::PcmRing(size_t ahead_frames, size_t refill_frames, size_t keep_frames)
    : ahead_(std::max<size_t>(ahead_frames, 1)),
      refill_(std::clamp<size_t>(refill_frames, 1, ahead_)),
      keep_(keep_frames),
      capacity_(ahead_ + keep_) {
    data_.reset(new float[capacity_ * 2]);
}

bool PcmRing::Write(const float* frames, size_t frame_count) {
    std::unique_lock lock(mutex_);
    while (frame_count > 0) {
        if (FreeLocked() == 0) {
            writer_waits_ = true;
            // With ahead 1000 and refill 400, a full ring lets the writer go on once no more than
            // 600 frames are unread.
            space_.wait(lock, [&] { return stopped_ || FreeLocked() >= refill_; });
            writer_waits_ = false;
        }
        if (stopped_) return false;
        size_t write = (read_ + count_) % capacity_;
        // Stops at the physical end of the buffer; the rest goes to its front on the next turn.
        size_t n = std::min({frame_count, FreeLocked(), capacity_ - write});
        std::memcpy(&data_[write * 2], frames, n * 2 * sizeof(float));
        count_ += n;
        frames += n * 2;
        frame_count -= n;
    }
    return true;
}

// The caller holds the mutex and asks for at most count_ frames, or the unsigned count_ would
// wrap.
size_t PcmRing::CopyOutLocked(float* out, size_t frames) {
    size_t done = 0;
    while (done < frames) {
        size_t n = std::min(frames - done, capacity_ - read_);
        std::memcpy(out + done * 2, &data_[read_ * 2], n * 2 * sizeof(float));
        read_ = (read_ + n) % capacity_;
        count_ -= n;
        done += n;
    }
    kept_ = std::min(kept_ + done, keep_);
    return done;
}

size_t PcmRing::Read(float* out, size_t max_frames) {
    bool wake_writer;
    size_t n;
    {
        std::lock_guard lock(mutex_);
        n = CopyOutLocked(out, std::min(max_frames, count_));
        wake_writer = writer_waits_ && FreeLocked() >= refill_;
    }
    if (wake_writer) space_.notify_one();
    return n;
}

size_t PcmRing::Unread(size_t frames) {
    std::lock_guard lock(mutex_);
    // Never beyond what the writer leaves room for.
    const size_t n = std::min({frames, kept_, FreeLocked()});
    // Adding capacity_ first keeps the unsigned sum from going below zero: read_ 2, n 5 and
    // capacity 100 give 97.
    read_ = (read_ + capacity_ - n) % capacity_;
    count_ += n;
    kept_ -= n;
    return n;
}

size_t PcmRing::Available() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void PcmRing::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    space_.notify_all();
}

}  // namespace kw
