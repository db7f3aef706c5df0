// Output to the default PulseAudio sink (also PipeWire's pulse server)
// through a threaded mainloop; the write callback pulls from the mixer.
// While no channel plays the stream is corked, so the server asks for
// nothing and the mainloop thread sleeps. Losing the server is reported to
// the engine, which replaces this output.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "output/output.h"
#include "base/log.h"
#include "base/pcm_format.h"

namespace kw {

namespace {

constexpr pa_usec_t kConnectTimeout = 3 * PA_USEC_PER_SEC;
// A start is heard after about the target latency, so a stream starts with a
// short one; once it has played a second the longer one saves wake-ups. Every
// write request wakes the mainloop, and so does the server's release of each
// memory-pool block it has played (a block holds just under 64 KiB): the
// stream is sent as 16-bit samples (what most sinks play anyway), and the
// server asks for 0.35 s at a time, one block each, about three requests and
// three releases a second. The target leaves the sink about a tenth of a
// second of its own ((target - 2 requests) / 2), so the server does not wake
// every few milliseconds either. Stop, pause and volume are heard at once
// even so (HearAtOnce). Positions, titles and the spectrum count the latency
// the server reports.
constexpr pa_usec_t kStartLatency = 50'000;
constexpr pa_usec_t kSteadyRequest = 350'000;
constexpr pa_usec_t kSteadyLatency = 875'000;
constexpr size_t kMaxRewriteFrames = kOutputRate * kSteadyLatency / PA_USEC_PER_SEC;
constexpr size_t kFramesBeforeSteady = kOutputRate;
// Silence written after the last channel stopped before corking: more than the
// server buffers, so what is left in it when corked is silence only.
constexpr size_t kIdleFramesBeforeCork = kOutputRate * 2 * kSteadyLatency / PA_USEC_PER_SEC;
constexpr size_t kStreamBytesPerFrame = kOutputChannels * sizeof(int16_t);

pa_buffer_attr BufferWithLatency(pa_usec_t latency, const pa_sample_spec& format) {
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(latency, &format));
    attr.prebuf = uint32_t(-1);
    attr.minreq = latency == kSteadyLatency ? uint32_t(pa_usec_to_bytes(kSteadyRequest, &format)) : uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    return attr;
}

constexpr size_t kMixChunkFrames = 4096;  // mixed as floats at a time

// The mixer's floats as the stream's 16-bit samples, clipped.
void ToStreamSamples(const float* in, size_t samples, int16_t* out) {
    for (size_t i = 0; i < samples; ++i) {
        const float v = in[i] == in[i] ? std::clamp(in[i], -1.0f, 1.0f) : 0.0f;  // NaN as silence
        out[i] = int16_t(std::lrint(v * 32767.0f));
    }
}

class PulseOutput final : public Output {
public:
    PulseOutput(BlockSource& mixer, OnDeviceLost on_lost) : mixer_(mixer), on_lost_(std::move(on_lost)) {}
    ~PulseOutput() override;
    bool Start();
    void Wake() override;
    void HearAtOnce(const std::function<void()>& change) override;

private:
    bool ConnectContext();
    bool ConnectStream();
    template <typename Ready, typename Failed>
    bool WaitLocked(Ready ready, Failed failed);

    static void OnContextState(pa_context*, void* self) { static_cast<PulseOutput*>(self)->OnStateChange(); }
    static void OnStreamState(pa_stream*, void* self) { static_cast<PulseOutput*>(self)->OnStateChange(); }
    static void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseOutput*>(self)->expired_ = true;
        static_cast<PulseOutput*>(self)->Signal();
    }
    static void OnWrite(pa_stream* s, size_t nbytes, void* self) {
        static_cast<PulseOutput*>(self)->Write(s, nbytes);
    }
    void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
    void OnStateChange();
    void Write(pa_stream* s, size_t nbytes);
    bool MixToStream(int16_t* out, size_t frames);
    void SetCorked(bool corked);
    void DropIdleSilence();
    void SetLatency(pa_usec_t latency);
    void ReportLatency(pa_stream* s);
    void MixAgainUnplayed();

    BlockSource& mixer_;
    OnDeviceLost on_lost_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool running_ = false;
    bool started_ = false;            // set once Start() succeeded, cleared when closing
    bool lost_ = false;               // the loss was reported; mainloop thread
    bool corked_ = true;              // the stream starts corked; mainloop lock
    size_t idle_frames_ = 0;          // silence written since nothing plays; mainloop lock
    size_t started_frames_ = 0;       // written since the uncork, until steady; mainloop lock
    bool steady_ = false;             // the longer latency is set; mainloop lock
    std::vector<float> mixed_;        // a block mixed, before it becomes 16-bit; mainloop lock
    std::vector<int16_t> rewrite_;    // audio mixed again after a change; mainloop lock
    std::atomic<bool> expired_{false};
};

PulseOutput::~PulseOutput() {
    if (running_) pa_threaded_mainloop_stop(loop_);  // without the lock, as libpulse requires
    started_ = false;  // disconnecting below is no loss to report
    if (stream_) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
}

template <typename Ready, typename Failed>
bool PulseOutput::WaitLocked(Ready ready, Failed failed) {
    // Every wait has a deadline: a server without a session manager may never answer.
    expired_ = false;
    pa_time_event* deadline = pa_context_rttime_new(context_, pa_rtclock_now() + kConnectTimeout, OnDeadline, this);
    bool ok = false;
    for (;;) {
        if (ready()) {
            ok = true;
            break;
        }
        if (failed() || expired_) break;
        pa_threaded_mainloop_wait(loop_);
    }
    if (deadline) pa_threaded_mainloop_get_api(loop_)->time_free(deadline);
    return ok;
}

bool PulseOutput::ConnectContext() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Klangwerft Player");
    if (!context_) return false;
    pa_context_set_state_callback(context_, OnContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    return WaitLocked([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                      [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
}

bool PulseOutput::ConnectStream() {
    pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(kOutputRate), uint8_t(kOutputChannels)};
    stream_ = pa_stream_new(context_, "Klangwerft Player", &format, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, OnStreamState, this);
    pa_stream_set_write_callback(stream_, OnWrite, this);
    pa_buffer_attr attr = BufferWithLatency(kStartLatency, format);
    // No timing updates: the latency is known from the writes (ReportLatency),
    // and they would keep waking the mainloop while the stream is corked.
    auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) return false;
    return WaitLocked([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                      [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); });
}

bool PulseOutput::Start() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    pa_threaded_mainloop_set_name(loop_, "output");
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    running_ = true;
    pa_threaded_mainloop_lock(loop_);
    bool ok = ConnectContext() && ConnectStream();
    if (!ok) KW_LOG("output", "PulseAudio does not start: %s", context_ ? pa_strerror(pa_context_errno(context_)) : "-");
    started_ = ok;
    pa_threaded_mainloop_unlock(loop_);
    return ok;
}

// Mainloop thread, lock held.
void PulseOutput::OnStateChange() {
    Signal();
    if (!started_ || lost_) return;
    lost_ = !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
            (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)));
    if (lost_) KW_LOG("output", "PulseAudio is lost: %s", pa_strerror(pa_context_errno(context_)));
    if (lost_) on_lost_();
}

// Runs in the mainloop thread with its lock held: never blocks.
void PulseOutput::Write(pa_stream* s, size_t nbytes) {
    // All that is asked for: a buffer of the server's memory pool holds less
    // than a long request, and a stream given less each time runs dry.
    size_t frames = 0;
    bool playing = false;
    while (nbytes >= kStreamBytesPerFrame) {
        void* data = nullptr;
        size_t bytes = nbytes;
        if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data) break;
        const size_t block = bytes / kStreamBytesPerFrame;
        if (block == 0) {
            pa_stream_cancel_write(s);
            break;
        }
        playing = MixToStream(static_cast<int16_t*>(data), block) || playing;
        if (pa_stream_write(s, data, block * kStreamBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
        frames += block;
        nbytes -= std::min(nbytes, block * kStreamBytesPerFrame);
    }
    if (frames == 0) return;
    ReportLatency(s);
    idle_frames_ = playing ? 0 : idle_frames_ + frames;
    if (!steady_ && (started_frames_ += frames) >= kFramesBeforeSteady) SetLatency(kSteadyLatency);
    if (idle_frames_ >= kIdleFramesBeforeCork) SetCorked(true);
}

// Mainloop lock held. Mixes `frames` frames into `out`; whether a channel plays.
bool PulseOutput::MixToStream(int16_t* out, size_t frames) {
    bool playing = false;
    mixed_.resize(std::min(frames, kMixChunkFrames) * kOutputChannels);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, kMixChunkFrames);
        playing = mixer_.Mix(mixed_.data(), n) || playing;
        ToStreamSamples(mixed_.data(), n * kOutputChannels, out + done * kOutputChannels);
        done += n;
    }
    return playing;
}

// Mainloop lock held, just after a write: the server asks for what fills
// the stream up to its target latency, so that is what it holds now.
void PulseOutput::ReportLatency(pa_stream* s) {
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s);
    const pa_usec_t usec = attr ? pa_bytes_to_usec(attr->tlength, pa_stream_get_sample_spec(s))
                                : (steady_ ? kSteadyLatency : kStartLatency);
    mixer_.ReportLatency(size_t(usec * kOutputRate / PA_USEC_PER_SEC));
}

// Mainloop lock held; not waited for, like the cork.
void PulseOutput::SetLatency(pa_usec_t latency) {
    steady_ = latency == kSteadyLatency;
    started_frames_ = 0;
    const pa_buffer_attr attr = BufferWithLatency(latency, *pa_stream_get_sample_spec(stream_));
    if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) pa_operation_unref(op);
}

// Mainloop lock held. The operation is not waited for: a cork request that
// crosses an uncork is ordered by the server like any other command.
void PulseOutput::SetCorked(bool corked) {
    if (corked_ == corked || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    corked_ = corked;
    idle_frames_ = 0;
    if (corked) mixer_.ReportLatency(0);
    if (pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
    if (corked && steady_) SetLatency(kStartLatency);  // the next start is heard soon again
}

// API thread. What the stream holds unplayed is mixed again with the change
// made and written over it, from the server's read position on (the server
// rewinds the sink as far as it can).
void PulseOutput::HearAtOnce(const std::function<void()>& change) {
    bool locked = pa_threaded_mainloop_in_thread(loop_);
    if (!locked) pa_threaded_mainloop_lock(loop_);
    change();
    MixAgainUnplayed();
    if (!locked) pa_threaded_mainloop_unlock(loop_);
}

// Mainloop lock held. All the stream holds is rewritten (what the sink has
// rendered already is a few milliseconds). Only worth it once the buffer is
// long; the short start latency is heard soon anyway.
void PulseOutput::MixAgainUnplayed() {
    if (!steady_ || corked_ || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    const size_t frames = std::min(mixer_.LatencyFrames(), kMaxRewriteFrames);
    if (frames == 0) return;
    mixer_.Replay(frames);
    rewrite_.resize(frames * kOutputChannels);
    MixToStream(rewrite_.data(), frames);
    pa_stream_write(stream_, rewrite_.data(), frames * kStreamBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE_ON_READ);
}

// API thread: the channel is already marked playing, so a write pass that
// corked just before this sees it on the next request after the uncork.
void PulseOutput::Wake() {
    bool locked = pa_threaded_mainloop_in_thread(loop_);  // our callbacks hold the lock already
    if (!locked) pa_threaded_mainloop_lock(loop_);
    SetCorked(false);  // no-op once the stream is gone
    DropIdleSilence();
    if (!locked) pa_threaded_mainloop_unlock(loop_);
}

// Mainloop lock held. A start while the stream still plays the silence
// written since the last stop: that silence (up to the steady latency) is
// dropped and the start latency set again, so the start is heard at once
// rather than after it.
void PulseOutput::DropIdleSilence() {
    if (idle_frames_ == 0 || corked_ || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    idle_frames_ = 0;
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    mixer_.ReportLatency(0);
    if (steady_) SetLatency(kStartLatency);
    started_frames_ = 0;
}

}  // namespace

std::unique_ptr<Output> StartPulseOutput(BlockSource& mixer, OnDeviceLost on_lost) {
    auto output = std::make_unique<PulseOutput>(mixer, std::move(on_lost));
    if (!output->Start()) return nullptr;
    return output;
}

}  // namespace kw
