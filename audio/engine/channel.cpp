#include "engine/channel.h"

#include <algorithm>

#include "engine/fft256.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/pcm_format.h"
#include "base/thread_name.h"

namespace kw {

namespace {
constexpr size_t kBufferFrames = 2 * kOutputRate;       // decoded audio held ahead
constexpr size_t kStartFrames = 1;                       // play starts with the first decoded frames
constexpr size_t kResumeFrames = kOutputRate / 5;        // refill before a stall ends
constexpr size_t kKeptMetaTexts = 16;                    // old META texts kept alive

const char* WhyDataEnded(const ByteSource& source) {
    if (source.TimedOut()) return "no data within the time-out";
    if (source.FailedWith() != KW_OK) return "the source failed";
    return "the source ended or the decoder found no more audio";
}
}  // namespace

Channel::Channel(std::unique_ptr<ByteSource> source, std::unique_ptr<Decoder> decoder)
    : source_(std::move(source)), decoder_(std::move(decoder)), info_(decoder_->Info()), ring_(kBufferFrames) {
    http_tags_ = source_->HttpTags();
    icy_tags_ = source_->IcyTags();
    decoder_->TakeTitle(ogg_title_);  // comments of the stream's start, readable at once
}

Channel::~Channel() { Shutdown(); }

void Channel::StartDecoding() {
    thread_ = std::thread([this] { RunGuarded("engine", [this] { DecodeLoop(); }, [this] { source_done_ = true; }); });
    thread_id_ = thread_.get_id();
}

void Channel::Shutdown() {
    stop_ = true;
    {
        std::lock_guard lock(source_mutex_);
        if (source_) source_->Abort();
    }
    ring_.Stop();
    if (thread_.joinable()) thread_.join();
    decoder_.reset();
    std::unique_ptr<ByteSource> source;
    {
        std::lock_guard lock(source_mutex_);
        source = std::move(source_);
    }
    source.reset();  // outside the lock: may run the caller's close callback
    mode_ = kStopped;
}

void Channel::DecodeLoop() {
    NameThisThread("decode");
    std::vector<float> block = decoder_->TakePending();
    std::string title;
    while (!stop_) {
        if (!block.empty()) {
            FeedTaps(block);
            if (!ring_.Write(block.data(), block.size() / kOutputChannels)) break;
            block.clear();
        }
        if (decoder_->TakeTitle(title)) {
            std::lock_guard lock(tags_mutex_);
            ogg_title_ = title;
        }
        if (stop_ || !decoder_->Decode(block)) break;
    }
    if (!stop_) KW_LOG("engine", "the channel's data ended: %s", WhyDataEnded(*source_));
    source_done_ = true;
}

void Channel::FeedTaps(const std::vector<float>& block) {
    {
        std::lock_guard lock(taps_mutex_);
        if (taps_.empty()) return;
        taps_calling_ = taps_;
        tapping_ = true;
    }
    auto frames = uint32_t(block.size() / kOutputChannels);
    for (const Tap& t : taps_calling_) t.fn(block.data(), frames, t.user);
    {
        std::lock_guard lock(taps_mutex_);
        tapping_ = false;
    }
    taps_idle_.notify_all();
}

void Channel::AddTap(uint64_t id, kw_pcm_tap* tap, void* user) {
    std::lock_guard lock(taps_mutex_);
    taps_.push_back({id, tap, user});
}

void Channel::RemoveTap(uint64_t id) {
    std::unique_lock lock(taps_mutex_);
    std::erase_if(taps_, [id](const Tap& t) { return t.id == id; });
    // A tap removing itself from inside its call must not wait for that call.
    if (std::this_thread::get_id() != thread_id_) taps_idle_.wait(lock, [this] { return !tapping_; });
}

void Channel::Play() {
    // Sound as soon as there is any; the larger refill is for recovering from a stall.
    resume_frames_ = kStartFrames;
    stalled_ = ring_.Available() < kStartFrames && !source_done_;
    mode_ = kPlaying;
}

void Channel::Stop() { mode_ = kStopped; }

bool Channel::Pause() {
    int playing = kPlaying;
    return mode_.compare_exchange_strong(playing, kPaused);
}

uint32_t Channel::ActiveState() const {
    switch (mode_.load()) {
        case kPlaying: return stalled_ ? KW_ACTIVE_STALLED : KW_ACTIVE_PLAYING;
        case kPaused: return KW_ACTIVE_PAUSED;
        default: return KW_ACTIVE_STOPPED;
    }
}

size_t Channel::Pull(float* out, size_t frames) {
    if (mode_ != kPlaying) return 0;
    if (stalled_) {
        if (ring_.Available() < resume_frames_ && !source_done_) return 0;
        stalled_ = false;
    }
    size_t n = ring_.Read(out, frames);
    frames_played_ += n;
    KeepHistory(out, n);
    if (n < frames) {
        if (source_done_ && ring_.Available() == 0) {
            int playing = kPlaying;  // ended: everything was output
            mode_.compare_exchange_strong(playing, kStopped);
        } else {
            resume_frames_ = kResumeFrames;
            stalled_ = true;
        }
    }
    return n;
}

void Channel::KeepHistory(const float* frames, size_t count) {
    if (count == 0) return;
    std::lock_guard lock(history_mutex_);
    size_t first = count > history_.size() ? count - history_.size() : 0;
    for (size_t i = first; i < count; ++i) {
        history_[history_pos_] = 0.5f * (frames[2 * i] + frames[2 * i + 1]);
        history_pos_ = (history_pos_ + 1) % history_.size();
    }
    have_history_ = true;
}

bool Channel::Spectrum(float* out) const {
    std::array<float, Fft256::kSize> samples;
    {
        std::lock_guard lock(history_mutex_);
        if (!have_history_) return false;
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = history_[(history_pos_ + i) % history_.size()];
    }
    thread_local Fft256 fft;
    fft.Magnitudes(samples.data(), out);
    return true;
}

const char* Channel::Tag(uint32_t kind) {
    switch (kind) {
        case KW_TAG_HTTP: return http_tags_.empty() ? nullptr : http_tags_.c_str();
        case KW_TAG_ICY: return icy_tags_.empty() ? nullptr : icy_tags_.c_str();
        case KW_TAG_META: return MetaTag();
        default: return nullptr;
    }
}

const char* Channel::MetaTag() {
    std::string current;
    {
        std::lock_guard lock(source_mutex_);
        if (source_) current = source_->MetaTag();
    }
    std::lock_guard lock(tags_mutex_);
    if (current.empty() && !ogg_title_.empty()) current = "StreamTitle='" + ogg_title_ + "';";
    if (!current.empty() && (meta_history_.empty() || meta_history_.back() != current)) {
        meta_history_.push_back(std::move(current));
        if (meta_history_.size() > kKeptMetaTexts) meta_history_.pop_front();
    }
    return meta_history_.empty() ? nullptr : meta_history_.back().c_str();
}

}  // namespace kw
