/*
 * Adds up the bytes and arrival time since the last decoded frame and raises a flag, never lowered
 * again, once either goes too far.
 */
#include "decode/undecoded_limit.h"

#include <algorithm>
#include <cstring>

#include "format/format_sniff.h"

namespace kw {

void UndecodedLimit::Count(const uint8_t* data, size_t n, Clock::time_point began, Clock::time_point ended) {
    if (head_size_ < head_.size()) SeeStreamStart(data, n);
    bytes_ += n;
    if (bytes_ > allowance_ + kMaxBytes) exceeded_ = true;
    if (!timed_) return;
    // The first timed read, or one that stalled, only sets the starting point; later reads measure
    // from there.
    if (!run_start_ || ended - began >= kStall)
        run_start_ = ended;
    else if (ended - *run_start_ >= kMaxRun)
        exceeded_ = true;
}

void UndecodedLimit::FrameDecoded() {
    bytes_ = 0;
    allowance_ = 0;
    run_start_.reset();
}

void UndecodedLimit::SeeStreamStart(const uint8_t* data, size_t n) {
    size_t take = std::min(n, head_.size() - head_size_);
    std::memcpy(head_.data() + head_size_, data, take);
    head_size_ += take;
    // Decided only once all ten header bytes are in, which may take several reads.
    if (head_size_ == head_.size()) allowance_ = std::min(Id3TagSize(head_.data(), head_.size()), kMaxTagBytes);
}

}  // namespace kw
