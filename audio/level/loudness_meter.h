// A stream's loudness over its last seconds by EBU R128: the momentary
// loudness (400 ms) every 100 ms, gated as the integrated loudness is
// (absolute at -70 LUFS, relative 10 LU below), over a sliding window. Pauses
// and quiet passages thus barely move it, a louder or quieter station does.
// Thread: one at a time (the channel's decode thread).
#pragma once
#include <ebur128.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

namespace kw {

class LoudnessMeter {
public:
    static constexpr size_t kWindowBlocks = 100;  // 10 s of 100 ms blocks

    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Stereo frames at the output rate.
    void Add(const float* frames, size_t count);
    // The gated loudness in LUFS over the window; nothing while fewer than
    // `min_blocks` blocks pass the gates (too little heard, or silence).
    std::optional<double> Loudness(size_t min_blocks) const;

private:
    struct Free {
        void operator()(ebur128_state* state) const;
    };
    std::unique_ptr<ebur128_state, Free> state_;
    size_t block_fill_ = 0;
    std::deque<double> energies_;  // mean square of each block's 400 ms, oldest first
};

}  // namespace kw
