// One running encoder: a tap on a channel's decoded audio, a lock-free queue,
// and a writer thread that feeds the encoder program's standard input.
#pragma once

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
    double queueSeconds = 6.0;
};

class Encoder {
public:
    // Tells whether the channel still exists; asked from the writer thread.
    using SourceProbe = std::function<bool()>;

    // Taps `channel` and starts the program of `argv` (argv[0] directly, no
    // shell). On failure returns nullptr with `error` KW_ERROR_HANDLE (no such
    // channel) or KW_ERROR_PROCESS (the program cannot be started).
    static std::unique_ptr<Encoder> Start(const kw_engine_hooks& hooks, uint32_t channel,
                                          const std::vector<std::string>& argv,
                                          SourceProbe sourceAlive, int& error,
                                          EncoderTimings timings = {});

    // Same as Stop().
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Stops the tap, hands the program the rest of the queue, closes its
    // input and waits (bounded) until it has exited and been reaped: the
    // program's output is complete when this returns. False when the program
    // failed: it ended before its input did, exited with an error status or
    // by a signal, or had to be killed.
    bool Stop();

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

    static void Tap(const float* frames, uint32_t frameCount, void* user);
    void WriterMain();
    bool WriteAll(const uint8_t* data, size_t size);
    bool StopRequested();
    void SetDeadlineFromNow();
    Clock::time_point Deadline();

    const kw_engine_hooks hooks_;
    const SourceProbe sourceAlive_;
    const EncoderTimings timings_;
    SampleRing ring_;
    uint64_t tapId_ = 0;
    std::optional<ChildProcess> process_;
    std::thread writer_;

    std::atomic<bool> finished_{false};  // the tap stops queueing once set
    std::atomic<bool> failed_{false};    // set by the writer before finished_
    std::atomic<uint64_t> dropped_{0};

    std::mutex mutex_;  // guards the two fields below
    std::condition_variable wake_;
    bool stopRequested_ = false;
    Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace kw::enc
