// How long a download may leave its socket unread. A live stream arrives at
// the pace it plays, a few hundred bytes per TCP segment; reading each as it
// comes wakes the download thread a dozen times a second. While the pipe
// holds half a second or more for its reader (the decoded audio and the
// output's buffer stand behind it), the bytes may as well wait in the
// socket and be read in one go.
//
// The reader's pace is the bytes it took over the last windows of a couple of
// seconds (the larger of the last two, so a decoder reading in bursts is not
// underestimated). Until a pace is known the download never rests.
//
// Threads: the download thread only.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kw::net {

class ReadPace {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    static constexpr Clock::duration kWindow = std::chrono::seconds(2);
    static constexpr Ms kMaxRest = Ms(1000);
    // The pipe must cover this much of the reader's time before any rest, and
    // a rest takes at most half of what it covers.
    static constexpr Ms kMinCover = Ms(500);

    // The reader has taken `read` bytes in all by `now`.
    void Sample(Clock::time_point now, uint64_t read) {
        if (!started_) {
            started_ = true;
            window_start_ = now;
            window_read_ = read;
            return;
        }
        const auto span = now - window_start_;
        if (span < kWindow) return;
        const double seconds = std::chrono::duration<double>(span).count();
        previous_ = last_;
        last_ = double(read - std::min(read, window_read_)) / seconds;
        window_start_ = now;
        window_read_ = read;
    }

    // Bytes per second the reader takes; 0 while not known.
    double BytesPerSecond() const { return previous_ < 0 ? 0.0 : std::max(previous_, last_); }

    // How long the download may rest with `buffered` bytes in the pipe.
    Ms Rest(size_t buffered) const {
        const double pace = BytesPerSecond();
        if (pace <= 0) return Ms(0);
        const auto cover = Ms(int64_t(double(buffered) / pace * 1000.0));
        if (cover < kMinCover) return Ms(0);
        return std::min(kMaxRest, cover / 2);
    }

    // A rest begun with `buffered` bytes in the pipe should end once fewer
    // than this are left: the reader took more than its pace said.
    static size_t LowWater(size_t buffered) { return buffered / 4; }

private:
    bool started_ = false;
    Clock::time_point window_start_;
    uint64_t window_read_ = 0;
    double last_ = -1, previous_ = -1;  // bytes per second over the last two windows; -1: none yet
};

}  // namespace kw::net
