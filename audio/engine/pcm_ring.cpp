#include "engine/pcm_ring.h"

#include <algorithm>
#include <cstring>

namespace kw {

PcmRing::PcmRing(size_t capacity_frames) : data_(capacity_frames * 2), capacity_(capacity_frames) {}

bool PcmRing::Write(const float* frames, size_t frame_count) {
    std::unique_lock lock(mutex_);
    while (frame_count > 0) {
        space_.wait(lock, [&] { return stopped_ || count_ < capacity_; });
        if (stopped_) return false;
        size_t write = (read_ + count_) % capacity_;
        size_t n = std::min({frame_count, capacity_ - count_, capacity_ - write});
        std::memcpy(&data_[write * 2], frames, n * 2 * sizeof(float));
        count_ += n;
        frames += n * 2;
        frame_count -= n;
    }
    return true;
}

size_t PcmRing::CopyOutLocked(float* out, size_t frames) {
    size_t done = 0;
    while (done < frames) {
        size_t n = std::min(frames - done, capacity_ - read_);
        std::memcpy(out + done * 2, &data_[read_ * 2], n * 2 * sizeof(float));
        read_ = (read_ + n) % capacity_;
        count_ -= n;
        done += n;
    }
    return done;
}

size_t PcmRing::Read(float* out, size_t max_frames) {
    size_t n;
    {
        std::lock_guard lock(mutex_);
        n = CopyOutLocked(out, std::min(max_frames, count_));
    }
    if (n > 0) space_.notify_one();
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
