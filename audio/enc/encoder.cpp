#include "enc/encoder.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <ctime>

#include "base/guarded.h"
#include "base/thread_name.h"
#include "enc/wav_header.h"
#include "kwaudio.h"

namespace kw::enc {

namespace {

static_assert(std::endian::native == std::endian::little, "WAVE samples are little-endian");

constexpr size_t kChunkSamples = 16384;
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
      ring_(size_t(timings.queueSeconds * kEncoderRate * kEncoderChannels)) {}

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
    encoder->process_ = ChildProcess::Spawn(argv, spawnError);
    if (!encoder->process_) {
        encoder.reset();  // removes the tap
        error = KW_ERROR_PROCESS;
        return nullptr;
    }
    encoder->writer_ = std::thread([e = encoder.get()] {
        kw::RunGuarded("enc", [e] { e->WriterMain(); }, [e] { e->failed_.store(true); });
    });
    error = KW_OK;
    return encoder;
}

Encoder::~Encoder() { Stop(); }

bool Encoder::Stop() {
    if (tapId_ != 0) {
        // Returns only once the tap can no longer run.
        hooks_.remove_tap(std::exchange(tapId_, 0));
    }
    if (!writer_.joinable()) return !failed_.load();
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    SetDeadlineFromNow();
    wake_.notify_all();
    writer_.join();
    return !failed_.load();
}

// Engine audio thread: queue or drop, never wait.
void Encoder::Tap(const float* frames, uint32_t frameCount, void* user) {
    auto* self = static_cast<Encoder*>(user);
    if (frames == nullptr || frameCount == 0 || self->finished_.load(std::memory_order_relaxed)) return;
    if (!self->ring_.PushFloat(frames, size_t(frameCount) * kEncoderChannels))
        self->dropped_.fetch_add(frameCount, std::memory_order_relaxed);
}

void Encoder::WriterMain() {
    kw::NameThisThread("encoder");
    SigpipeBlocked sigpipe;
    const auto header = StreamingWavHeader(kEncoderRate, kEncoderChannels);
    bool writing = WriteAll(header.data(), header.size());
    std::vector<int16_t> chunk(kChunkSamples);
    auto nextSourceCheck = Clock::now() + timings_.sourceCheck;
    while (writing) {
        const size_t n = ring_.Pop(chunk.data(), chunk.size());
        if (n > 0) {
            writing = WriteAll(reinterpret_cast<const uint8_t*>(chunk.data()), n * sizeof(int16_t));
            continue;
        }
        if (StopRequested()) break;
        // A freed channel takes its taps with it without telling us: then the
        // recording ends here as if stopped, and Stop() later only collects it.
        if (sourceAlive_ && Clock::now() >= nextSourceCheck) {
            if (!sourceAlive_()) break;
            nextSourceCheck = Clock::now() + timings_.sourceCheck;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kIdleWait, [this] { return stopRequested_; });
    }
    // A write failed: the program closed its input early or fell too far
    // behind a stop. Either way its output is not what it was given.
    if (!writing) failed_.store(true);
    finished_.store(true);
    SetDeadlineFromNow();
    // Closes the input: the program completes its output.
    if (!process_->Finish(Deadline())) failed_.store(true);
    sigpipe.Discard();
}

bool Encoder::WriteAll(const uint8_t* data, size_t size) {
    const int fd = process_->Input();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The program is behind; give up only once a stop has run out of time.
            if (Clock::now() >= Deadline()) return false;
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, kPollSliceMs);
        } else {
            return false;  // EPIPE: the program has gone
        }
    }
    return true;
}

bool Encoder::StopRequested() {
    std::lock_guard lock(mutex_);
    return stopRequested_;
}

void Encoder::SetDeadlineFromNow() {
    std::lock_guard lock(mutex_);
    if (deadline_ == Clock::time_point::max()) deadline_ = Clock::now() + timings_.finishLimit;
}

Clock::time_point Encoder::Deadline() {
    std::lock_guard lock(mutex_);
    return deadline_;
}

}  // namespace kw::enc
