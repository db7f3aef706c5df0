#include "enc/encoder.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <ctime>

#include "base/guarded.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "enc/wav_header.h"
#include "kwaudio.h"

namespace kw::enc {

namespace {

static_assert(std::endian::native == std::endian::little, "WAVE samples are little-endian");

constexpr size_t kChunkFrames = 8192;
constexpr auto kIdleWait = std::chrono::milliseconds(50);
constexpr int kPollSliceMs = 100;

// A program that exits early turns our next write into EPIPE; the signal
// that comes with it must not end the whole player.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, nullptr);
    }
    // Discards a SIGPIPE left pending on this thread.
    void Discard() {
        timespec zero{};
        while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
        }
    }

private:
    sigset_t pipe_;
};

}  // namespace

Encoder::Encoder(StartKey, const kw_engine_hooks& hooks, SourceProbe sourceAlive,
                 EncoderTimings timings)
    : hooks_(hooks),
      sourceAlive_(std::move(sourceAlive)),
      timings_(timings),
      ring_(size_t(timings.queueSeconds * kEncoderRate * kEncoderChannels)),
      holdFrames_(std::min(size_t(std::max(timings.holdSeconds, 0.0) * kEncoderRate),
                           ring_.Capacity() / kEncoderChannels / 2)) {}

std::unique_ptr<Encoder> Encoder::Start(const kw_engine_hooks& hooks, uint32_t channel,
                                        const std::vector<std::string>& argv,
                                        SourceProbe sourceAlive, int& error,
                                        EncoderTimings timings) {
    auto encoder = std::make_unique<Encoder>(StartKey{}, hooks, std::move(sourceAlive), timings);
    // The tap comes first: a channel that does not exist must not leave an
    // encoder program (and its empty output file) behind.
    encoder->tapId_ = hooks.add_tap(channel, &Encoder::Tap, encoder.get());
    if (encoder->tapId_ == 0) {
        error = KW_ERROR_HANDLE;
        return nullptr;
    }
    int spawnError = 0;
    auto first = std::make_unique<Output>();
    first->process = ChildProcess::Spawn(argv, spawnError);
    if (!first->process) {
        encoder.reset();  // removes the tap
        error = KW_ERROR_PROCESS;
        return nullptr;
    }
    encoder->outputs_.push_back(std::move(first));
    encoder->writer_ = std::thread([e = encoder.get()] {
        kw::RunGuarded("enc", [e] { e->WriterMain(); }, [e] { e->Abandon(); });
    });
    error = KW_OK;
    return encoder;
}

Encoder::~Encoder() { Stop(); }

std::optional<size_t> Encoder::Split(uint64_t frame, const std::vector<std::string>& argv, int& error) {
    if (finished_.load()) {
        error = KW_ERROR_ENCODER;
        return std::nullopt;
    }
    int spawnError = 0;
    auto next = std::make_unique<Output>();
    next->fromFrame = frame;
    next->process = ChildProcess::Spawn(argv, spawnError);
    if (!next->process) {
        error = KW_ERROR_PROCESS;
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (stopRequested_ || finished_.load()) {
        error = KW_ERROR_ENCODER;
        return std::nullopt;  // the program sees its input close and is reaped
    }
    // Cuts come in the order of the audio; an earlier one is taken as this one.
    next->fromFrame = std::max(frame, outputs_.back()->fromFrame);
    outputs_.push_back(std::move(next));
    error = KW_OK;
    wake_.notify_all();
    return outputs_.size() - 1;
}

size_t Encoder::Outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_.size();
}

bool Encoder::Stop() {
    if (tapId_ != 0) {
        // Returns only once the tap can no longer run.
        hooks_.remove_tap(std::exchange(tapId_, 0));
    }
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopRequested_ = true;
        }
        SetDeadlineFromNow();
        wake_.notify_all();
        writer_.join();
    }
    std::lock_guard lock(mutex_);
    if (outputs_.empty()) return false;  // the program never started
    const Output& last = *outputs_.back();
    return last.completed && !last.failed;
}

bool Encoder::StopOutput(size_t output) {
    std::unique_lock lock(mutex_);
    if (output + 1 >= outputs_.size()) {
        lock.unlock();
        return Stop();
    }
    Output& cut = *outputs_[output];
    cut.stopAsked = true;
    cut.giveUpAt = Clock::now() + timings_.finishLimit;
    wake_.notify_all();
    // The writer finishes it once past the cut; a program that stops reading
    // is given up at giveUpAt, and one slow to exit is killed after another
    // finishLimit, so this wait ends.
    outputDone_.wait(lock, [&] { return cut.finished; });
    return cut.completed && !cut.failed;
}

// Engine audio thread: queue or drop, never wait.
void Encoder::Tap(const float* frames, uint32_t frameCount, uint64_t firstFrame, void* user) {
    auto* self = static_cast<Encoder*>(user);
    if (frames == nullptr || frameCount == 0 || self->finished_.load(std::memory_order_relaxed)) return;
    self->Queue(frames, frameCount, firstFrame);
}

void Encoder::Queue(const float* frames, uint32_t frameCount, uint64_t firstFrame) {
    // A jump is announced before its frames, so that the writer never takes
    // them as the frames that would have followed.
    if (nextFrame_ != firstFrame) {
        const size_t head = anchorHead_.load(std::memory_order_relaxed);
        if (head - anchorTail_.load(std::memory_order_acquire) == kAnchors) {
            dropped_.fetch_add(frameCount, std::memory_order_relaxed);
            return;
        }
        anchors_[head % kAnchors] = Anchor{queuedFrames_, firstFrame};
        anchorHead_.store(head + 1, std::memory_order_release);
        nextFrame_ = firstFrame;
    }
    if (!ring_.PushFloat(frames, size_t(frameCount) * kEncoderChannels)) {
        // The next block that fits is announced again (a later anchor at the
        // same place overrides this one).
        dropped_.fetch_add(frameCount, std::memory_order_relaxed);
        nextFrame_.reset();
        return;
    }
    queuedFrames_ += frameCount;
    nextFrame_ = firstFrame + frameCount;
}

// Writer thread: up to `maxFrames` frames from the queue, never across a
// jump of the channel's frame index nor across `cutAt`; `frame_` tells
// where they begin.
size_t Encoder::Take(int16_t* out, size_t maxFrames, std::optional<uint64_t> cutAt) {
    const size_t tail = anchorTail_.load(std::memory_order_relaxed);
    const bool anchored = anchorHead_.load(std::memory_order_acquire) != tail;
    if (!anchored && !frame_) return 0;
    if (anchored) {
        const Anchor& anchor = anchors_[tail % kAnchors];
        if (anchor.queued == takenFrames_) {
            frame_ = anchor.frame;
            anchorTail_.store(tail + 1, std::memory_order_release);
            return Take(out, maxFrames, cutAt);
        }
        maxFrames = std::min<uint64_t>(maxFrames, anchor.queued - takenFrames_);
    }
    if (cutAt) maxFrames = *frame_ >= *cutAt ? 0 : std::min<uint64_t>(maxFrames, *cutAt - *frame_);
    const size_t n = ring_.Pop(out, maxFrames * kEncoderChannels) / kEncoderChannels;
    takenFrames_ += n;
    *frame_ += n;
    return n;
}

Encoder::Plan Encoder::NextPlan() {
    std::lock_guard lock(mutex_);
    Plan plan;
    plan.stop = stopRequested_;
    if (current_ + 1 < outputs_.size()) {
        plan.cutAt = outputs_[current_ + 1]->fromFrame;
        plan.cutNow = outputs_[current_]->stopAsked || stopRequested_;
    }
    return plan;
}

// The writer died of an exception: nothing it had is complete, and nobody
// may wait for it any longer.
void Encoder::Abandon() {
    {
        std::lock_guard lock(mutex_);
        finished_.store(true);
        for (auto& output : outputs_) {
            output->failed = true;
            output->finished = true;
        }
    }
    outputDone_.notify_all();
}

Encoder::Output* Encoder::CurrentOutput() {
    std::lock_guard lock(mutex_);
    return outputs_[current_].get();
}

void Encoder::WriterMain() {
    kw::NameThisThread("encoder");
    SigpipeBlocked sigpipe;
    std::vector<int16_t> chunk(kChunkFrames * kEncoderChannels);
    auto nextSourceCheck = Clock::now() + timings_.sourceCheck;
    bool sourceGone = false;
    Output* output = CurrentOutput();
    BeginOutput(*output);
    for (;;) {
        const Plan plan = NextPlan();
        const bool draining = plan.stop || sourceGone;
        if (plan.cutAt && frame_ && *frame_ >= *plan.cutAt) {
            if (*frame_ > *plan.cutAt)
                KW_LOG("enc", "cut %llu frames late", static_cast<unsigned long long>(*frame_ - *plan.cutAt));
            output = NextOutput(*output);
            continue;
        }
        size_t limit = kChunkFrames;
        if (!plan.cutAt && !draining) {
            const size_t queued = ring_.Size() / kEncoderChannels;
            limit = queued > holdFrames_ ? std::min(limit, queued - holdFrames_) : 0;
        }
        // A program that died (killed, or its disk full) is noticed at once,
        // not only by the next write, which the held-back audio may delay by seconds.
        if (!output->failed && output->process->HasExited()) {
            std::lock_guard lock(mutex_);
            output->failed = true;
        }
        if (output->failed && !plan.cutAt) break;
        const size_t n = limit > 0 ? Take(chunk.data(), limit, plan.cutAt) : 0;
        if (n > 0) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data());
            if (!output->failed && !WriteAll(*output, bytes, n * kEncoderChannels * sizeof(int16_t))) {
                // The program closed its input early or fell too far behind a
                // stop: its output is not what it was given.
                std::lock_guard lock(mutex_);
                output->failed = true;
            }
            // The latest program is gone: the recording ends here.
            if (output->failed && !plan.cutAt) break;
            continue;
        }
        if (plan.cutAt && frame_ && *frame_ >= *plan.cutAt) continue;  // reached the cut
        // Nothing more before the cut is coming, or nothing at all.
        if (plan.cutAt && (plan.cutNow || draining)) {
            output = NextOutput(*output);
            continue;
        }
        if (draining) break;
        // A freed channel takes its taps with it without telling us: then the
        // recording ends once the queue is written, as if stopped, and Stop()
        // later only collects it.
        if (sourceAlive_ && Clock::now() >= nextSourceCheck) {
            sourceGone = !sourceAlive_();
            nextSourceCheck = Clock::now() + timings_.sourceCheck;
            if (sourceGone) continue;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kIdleWait, [this] { return stopRequested_; });
    }
    std::vector<Output*> left;
    {
        std::lock_guard lock(mutex_);
        finished_.store(true);
        for (size_t i = current_; i < outputs_.size(); ++i) left.push_back(outputs_[i].get());
    }
    SetDeadlineFromNow();
    for (size_t i = 0; i < left.size(); ++i) {
        if (i > 0) BeginOutput(*left[i]);  // cut where the audio never came: an empty file
        FinishOutput(*left[i]);
    }
    sigpipe.Discard();
}

// Writer thread: the current output has all its audio; the next one begins.
Encoder::Output* Encoder::NextOutput(Output& done) {
    FinishOutput(done);
    Output* next = nullptr;
    {
        std::lock_guard lock(mutex_);
        next = outputs_[++current_].get();
    }
    BeginOutput(*next);
    return next;
}

bool Encoder::BeginOutput(Output& output) {
    const auto header = StreamingWavHeader(kEncoderRate, kEncoderChannels);
    if (WriteAll(output, header.data(), header.size())) return true;
    std::lock_guard lock(mutex_);
    output.failed = true;
    return false;
}

// Closes the program's input: it completes its output; reaped before this returns.
void Encoder::FinishOutput(Output& output) {
    const bool completed = output.process->Finish(std::min(Deadline(output), Clock::now() + timings_.finishLimit));
    {
        std::lock_guard lock(mutex_);
        output.completed = completed;
        output.finished = true;
    }
    outputDone_.notify_all();
}

bool Encoder::WriteAll(Output& output, const uint8_t* data, size_t size) {
    const int fd = output.process->Input();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The program is behind; give up only once a stop has run out of time.
            if (Clock::now() >= Deadline(output)) return false;
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, kPollSliceMs);
        } else {
            return false;  // EPIPE: the program has gone
        }
    }
    return true;
}

void Encoder::SetDeadlineFromNow() {
    std::lock_guard lock(mutex_);
    if (deadline_ == Clock::time_point::max()) deadline_ = Clock::now() + timings_.finishLimit;
}

Clock::time_point Encoder::Deadline(const Output& output) {
    std::lock_guard lock(mutex_);
    return std::min(deadline_, output.giveUpAt);
}

}  // namespace kw::enc
