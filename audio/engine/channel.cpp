#include "engine/channel.h"

#include <algorithm>

#include "engine/fft256.h"
#include "base/guarded.h"
#include "base/pcm_format.h"
#include "base/thread_name.h"

namespace kw {

namespace {
constexpr size_t kBufferFrames = 2 * kOutputRate;       // decoded audio held ahead
constexpr size_t kStartFrames = 1;                       // play starts with the first decoded frames
constexpr size_t kResumeFrames = kOutputRate / 5;        // refill before a stall ends
constexpr size_t kKeptMetaTexts = 16;                    // old META texts kept alive
constexpr size_t kMaxWaitingTitles = 64;                 // titles not reached or not heard yet
}  // namespace

Channel::Channel(std::unique_ptr<ByteSource> source, std::unique_ptr<Decoder> decoder, uint64_t input_start)
    : source_(std::move(source)),
      decoder_(std::move(decoder)),
      info_(decoder_->Info()),
      ring_(kBufferFrames),
      input_start_(input_start) {
    http_tags_ = source_->HttpTags();
    icy_tags_ = source_->IcyTags();
    PlaceTitles();  // those of the stream's start are readable at once
}

Channel::~Channel() { Shutdown(); }

void Channel::StartDecoding() {
    thread_ = std::thread([this] { RunGuarded("channel", [this] { DecodeLoop(); }, [this] { source_done_ = true; }); });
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
    while (!stop_) {
        if (!block.empty()) {
            PlaceTitles();
            FeedTaps(block);
            const size_t frames = block.size() / kOutputChannels;
            if (!ring_.Write(block.data(), frames)) break;
            frames_decoded_ += frames;
            block.clear();
        }
        if (stop_ || !decoder_->Decode(block)) break;
    }
    source_done_ = true;
}

// Decode thread, before the block Decode() appended last is handed out: titles
// that belong to it begin at its first frame. A source's title belongs to the
// first block whose input starts at or after the title's offset.
void Channel::PlaceTitles() {
    std::string comments;
    if (decoder_->TakeTitle(comments)) TitleFrom(frames_decoded_, {std::move(comments), {}});
    source_->TakeTitles(incoming_);
    for (TitleAt& t : incoming_) {
        if (unplaced_.size() >= kMaxWaitingTitles) unplaced_.pop_front();
        unplaced_.push_back(std::move(t));
    }
    incoming_.clear();
    const int64_t block_start = decoder_->BlockStart();  // unknown: as soon as they are read
    while (!unplaced_.empty() && (block_start < 0 || unplaced_.front().at <= input_start_ + uint64_t(block_start))) {
        TitleFrom(frames_decoded_, std::move(unplaced_.front().title));
        unplaced_.pop_front();
    }
}

void Channel::TitleFrom(uint64_t frame, StreamTitle title) {
    std::lock_guard lock(tags_mutex_);
    // A stream starts without a title of its own: the first one known (ICY sends it
    // after the first block of audio) covers the audio before it too.
    if (!titled_) frame = 0;
    titled_ = true;
    if (!upcoming_.empty() && upcoming_.back().at == frame) upcoming_.pop_back();  // replaced before any sound
    if (upcoming_.size() >= kMaxWaitingTitles) upcoming_.pop_front();
    upcoming_.push_back({frame, std::move(title)});
}

StreamTitle Channel::TitleHeard(uint64_t output_delay) {
    const uint64_t played = frames_played_;
    const uint64_t heard = played > output_delay ? played - output_delay : 0;
    std::lock_guard lock(tags_mutex_);
    while (!upcoming_.empty() && upcoming_.front().at <= heard) {
        heard_ = std::move(upcoming_.front().title);
        upcoming_.pop_front();
    }
    return heard_;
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

const char* Channel::Tag(uint32_t kind, uint64_t output_delay) {
    switch (kind) {
        case KW_TAG_HTTP: return http_tags_.empty() ? nullptr : http_tags_.c_str();
        case KW_TAG_ICY: return icy_tags_.empty() ? nullptr : icy_tags_.c_str();
        case KW_TAG_META: return MetaTag(output_delay);
        default: return nullptr;
    }
}

// The StreamTitle text is made here, where it is asked for.
const char* Channel::MetaTag(uint64_t output_delay) {
    std::string current = MetaText(TitleHeard(output_delay));
    std::lock_guard lock(tags_mutex_);
    if (!current.empty() && (meta_history_.empty() || meta_history_.back() != current)) {
        meta_history_.push_back(std::move(current));
        if (meta_history_.size() > kKeptMetaTexts) meta_history_.pop_front();
    }
    return meta_history_.empty() ? nullptr : meta_history_.back().c_str();
}

}  // namespace kw
