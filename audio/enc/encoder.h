// One running encoder: a tap on a channel's decoded audio, a lock-free queue,
// and a writer thread that feeds the encoder program's standard input.
//
// The audio can be cut between programs at a frame of the channel: the first
// program gets the audio before that frame and is finished, the next one the
// audio from it on. The engine reports where a title began only once it is
// heard, seconds after it was decoded and tapped, so the writer holds the
// newest audio back (`holdSeconds`) until no cut can fall into it any more.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_hooks.h"
#include "enc/child_process.h"
#include "enc/sample_ring.h"

namespace kw::enc {

struct EncoderTimings {
    // How long the program gets to take the rest of its input and exit after
    // a stop before it is killed.
    std::chrono::milliseconds finishLimit{10000};
    // How often an idle writer asks whether the channel still exists.
    std::chrono::milliseconds sourceCheck{250};
    // Queue length in seconds of audio; more is dropped, never waited for.
    double queueSeconds = 11.0;
    // Audio kept from the program for a cut that comes late; at most half the queue.
    double holdSeconds = 5.0;
};

class Encoder {
public:
    // Tells whether the channel still exists; asked from the writer thread.
    using SourceProbe = std::function<bool()>;

    // Taps `channel` and starts the program of `argv` (argv[0] directly, no
    // shell) as output 0. On failure returns nullptr with `error`
    // KW_ERROR_HANDLE (no such channel) or KW_ERROR_PROCESS (the program
    // cannot be started).
    static std::unique_ptr<Encoder> Start(const kw_engine_hooks& hooks, uint32_t channel,
                                          const std::vector<std::string>& argv,
                                          SourceProbe sourceAlive, int& error,
                                          EncoderTimings timings = {});

    // Same as Stop().
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Ends the latest output's audio before the channel's frame `frame` and
    // starts the program of `argv` as the next output with the audio from
    // that frame on. A frame already handed to the program is cut as soon as
    // possible instead. Returns the new output's number, or nothing with
    // `error` KW_ERROR_PROCESS (the program cannot be started) or
    // KW_ERROR_ENCODER (the encoder has finished).
    std::optional<size_t> Split(uint64_t frame, const std::vector<std::string>& argv, int& error);
    size_t Outputs() const;

    // Stops the tap, hands the programs the rest of the queue, closes their
    // input and waits (bounded) until they have exited and been reaped: the
    // programs' output is complete when this returns. False when the latest
    // program failed: it ended before its input did, exited with an error
    // status or by a signal, or had to be killed.
    bool Stop();
    // An output cut off by a later one: waits until its program has its audio
    // and has been finished; the latest output: Stop(). Whether it succeeded.
    bool StopOutput(size_t output);

    // Frames the queue had no room for because the program fell behind.
    uint64_t DroppedFrames() const { return dropped_.load(); }
    // The writer has finished: stopped, source gone, or the program died.
    bool Finished() const { return finished_.load(); }

    // Only for Start(), which make_unique needs to reach.
    struct StartKey {
        explicit StartKey() = default;
    };
    Encoder(StartKey, const kw_engine_hooks& hooks, SourceProbe sourceAlive, EncoderTimings timings);

private:
    // One program and the channel frame its audio begins at.
    struct Output {
        std::optional<ChildProcess> process;
        uint64_t fromFrame = 0;
        bool failed = false;    // a write failed: the program closed its input early
        bool finished = false;  // finished and reaped; `completed` holds
        bool completed = false;
        bool stopAsked = false;  // its stop waits: cut it at what the queue holds
        Clock::time_point giveUpAt = Clock::time_point::max();  // for a program that stops reading
    };
    // Where the channel's frame index jumps (the first block, and after
    // blocks the queue had no room for): the queue's frame `queued` is the
    // channel's frame `frame`.
    struct Anchor {
        uint64_t queued = 0;
        uint64_t frame = 0;
    };
    // What the writer is to do next, read under the lock.
    struct Plan {
        bool stop = false;
        std::optional<uint64_t> cutAt;  // the current output ends before this frame
        bool cutNow = false;            // ... or at once when the queue holds nothing before it
    };

    static void Tap(const float* frames, uint32_t frameCount, uint64_t firstFrame, void* user);
    void Queue(const float* frames, uint32_t frameCount, uint64_t firstFrame);
    void WriterMain();
    Plan NextPlan();
    size_t Take(int16_t* out, size_t maxFrames, std::optional<uint64_t> cutAt);
    bool WriteAll(Output& output, const uint8_t* data, size_t size);
    bool BeginOutput(Output& output);
    void FinishOutput(Output& output);
    Output* NextOutput(Output& done);
    Output* CurrentOutput();
    void Abandon();
    void SetDeadlineFromNow();
    Clock::time_point Deadline(const Output& output);

    const kw_engine_hooks hooks_;
    const SourceProbe sourceAlive_;
    const EncoderTimings timings_;
    SampleRing ring_;
    size_t holdFrames_;
    uint64_t tapId_ = 0;
    std::thread writer_;

    // Tap thread only.
    uint64_t queuedFrames_ = 0;
    std::optional<uint64_t> nextFrame_;  // the channel frame the next block should begin at
    // Single producer (tap), single consumer (writer).
    static constexpr size_t kAnchors = 16;
    std::array<Anchor, kAnchors> anchors_{};
    std::atomic<size_t> anchorHead_{0}, anchorTail_{0};

    // Writer thread only.
    uint64_t takenFrames_ = 0;
    std::optional<uint64_t> frame_;  // channel frame of the next frame taken
    size_t current_ = 0;

    std::atomic<bool> finished_{false};  // the tap stops queueing once set
    std::atomic<uint64_t> dropped_{0};

    mutable std::mutex mutex_;  // guards the fields below and the outputs' flags
    std::condition_variable wake_;
    std::condition_variable outputDone_;
    std::vector<std::unique_ptr<Output>> outputs_;
    bool stopRequested_ = false;
    Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace kw::enc
