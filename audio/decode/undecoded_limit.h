// Bounds what a decoder reads while no audio comes out of it. A body of
// zeros, of another format or an Ogg packet that never ends would otherwise
// fill FFmpeg's parser and packet buffers for ever.
//
// Opening counts bytes only (beyond a leading ID3 tag); the opener's deadline
// bounds its time. Once playing, about five seconds of arriving data without
// a decoded frame end the stream too, so that the player reconnects. A read
// that itself waited long was a network stall, not data: the clock starts
// again after it.
//
// Used by the one thread that runs the decoder.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kw {

class UndecodedLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxBytes = 512 * 1024;
    static constexpr size_t kMaxTagBytes = 16 * 1024 * 1024;  // a larger ID3 tag counts beyond this
    static constexpr Clock::duration kMaxRun = std::chrono::seconds(5);
    static constexpr Clock::duration kStall = std::chrono::seconds(1);

    // `n` bytes from `data`, read by a call that began at `began` and returned at `ended`.
    void Count(const uint8_t* data, size_t n, Clock::time_point began, Clock::time_point ended);
    void FrameDecoded();
    // The stream is open: from now on time counts as well.
    void StartTiming() { timed_ = true; }
    bool Exceeded() const { return exceeded_; }

private:
    void SeeStreamStart(const uint8_t* data, size_t n);

    std::array<uint8_t, 10> head_{};  // the stream's first bytes, for an ID3 header
    size_t head_size_ = 0;
    size_t allowance_ = 0;  // a leading ID3 tag; until the first frame
    size_t bytes_ = 0;      // read since the last decoded frame
    std::optional<Clock::time_point> run_start_;
    bool timed_ = false;
    bool exceeded_ = false;
};

}  // namespace kw
