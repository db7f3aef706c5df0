#include "engine/channel.h"

#include <algorithm>

#include "engine/fft256.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/pcm_format.h"
#include "base/thread_name.h"

namespace kw {

namespace {
// Decoded audio held ahead of the mixer. The decoder refills it in bursts
// of kRefillFrames, two a second; what is left then still covers the
// largest single pull of the output (its whole buffer, after a flush).
constexpr size_t kAheadFrames = kOutputRate;
constexpr size_t kRefillFrames = kOutputRate / 2;
// Audio kept after mixing, for an output that mixes again what it has not
// played yet: more than the PulseAudio output's steady latency.
constexpr size_t kKeptFrames = kOutputRate;
constexpr size_t kStartFrames = 1;                       // play starts with the first decoded frames
constexpr size_t kResumeFrames = kOutputRate / 5;        // refill before a stall ends
constexpr size_t kKeptMetaTexts = 16;                    // old META texts kept alive
constexpr size_t kMaxWaitingTitles = 64;                 // titles not reached or not heard yet
constexpr size_t kMaxBlockMarks = 8192;                  // far more blocks than the decoded audio ahead holds

const char* WhyDataEnded(const ByteSource& source) {
    if (source.TimedOut()) return "no data within the time-out";
    if (source.FailedWith() != KW_OK) return "the source failed";
    return "the source ended or the decoder found no more audio";
}
}  // namespace

Channel::Channel(std::unique_ptr<ByteSource> source, std::unique_ptr<Decoder> decoder, uint64_t input_start)
    : source_(std::move(source)),
      decoder_(std::move(decoder)),
      info_(decoder_->Info()),
      ring_(kAheadFrames, kRefillFrames, kKeptFrames),
      input_start_(input_start) {
    http_tags_ = source_->HttpTags();
    icy_tags_ = source_->IcyTags();
    PlaceTitles();  // those of the stream's start are readable at once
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
    if (!stop_) KW_LOG("engine", "the channel's data ended: %s", WhyDataEnded(*source_));
    source_done_ = true;
}

// Decode thread, before the block Decode() appended last is handed out: titles
// that belong to it begin at its first frame. A source's title belongs to the
// first block whose input starts at or after the title's offset.
void Channel::PlaceTitles() {
    std::string comments;
    const int64_t block_start = decoder_->BlockStart();  // unknown: as soon as they are read
    const std::optional<uint64_t> block_offset =
        block_start < 0 ? std::nullopt : std::optional<uint64_t>(input_start_ + uint64_t(block_start));
    if (block_offset) {
        std::lock_guard lock(tags_mutex_);
        if (block_marks_.size() >= kMaxBlockMarks) block_marks_.pop_front();
        block_marks_.push_back({frames_decoded_, *block_offset});
    }
    if (decoder_->TakeTitle(comments)) TitleFrom(frames_decoded_, {std::move(comments), {}}, block_offset);
    source_->TakeTitles(incoming_);
    for (TitleAt& t : incoming_) {
        if (unplaced_.size() >= kMaxWaitingTitles) unplaced_.pop_front();
        unplaced_.push_back(std::move(t));
    }
    incoming_.clear();
    while (!unplaced_.empty() && (!block_offset || unplaced_.front().at <= *block_offset)) {
        TitleFrom(frames_decoded_, std::move(unplaced_.front().title), unplaced_.front().at);
        unplaced_.pop_front();
    }
}

void Channel::TitleFrom(uint64_t frame, StreamTitle title, std::optional<uint64_t> offset) {
    std::lock_guard lock(tags_mutex_);
    // A stream starts without a title of its own: the first one known (ICY sends it
    // after the first block of audio) covers the audio before it too.
    if (!titled_) frame = 0;
    titled_ = true;
    if (!upcoming_.empty() && upcoming_.back().frame == frame) upcoming_.pop_back();  // replaced before any sound
    if (upcoming_.size() >= kMaxWaitingTitles) upcoming_.pop_front();
    upcoming_.push_back({frame, offset, std::move(title)});
}

StreamTitle Channel::TitleHeard() {
    const uint64_t heard = FramesHeard();
    std::lock_guard lock(tags_mutex_);
    while (!upcoming_.empty() && upcoming_.front().frame <= heard) {
        heard_ = std::move(upcoming_.front().title);
        heard_at_ = upcoming_.front().frame;
        heard_offset_ = upcoming_.front().offset;
        upcoming_.pop_front();
    }
    return heard_;
}

std::optional<uint64_t> Channel::TitleHeardFrom() {
    TitleHeard();
    std::lock_guard lock(tags_mutex_);
    if (!titled_) return std::nullopt;
    return heard_at_;
}

std::optional<uint64_t> Channel::TitleHeardAtByte() {
    TitleHeard();
    std::lock_guard lock(tags_mutex_);
    return heard_offset_;
}

std::optional<uint64_t> Channel::HeardAtByte() {
    const uint64_t heard = FramesHeard();
    std::lock_guard lock(tags_mutex_);
    while (block_marks_.size() > 1 && block_marks_[1].frame <= heard) block_marks_.pop_front();
    if (block_marks_.empty()) return std::nullopt;
    return block_marks_.front().offset;
}

void Channel::FeedTaps(const std::vector<float>& block) {
    {
        std::lock_guard lock(taps_mutex_);
        if (taps_.empty()) return;
        taps_calling_ = taps_;
        tapping_ = true;
    }
    auto frames = uint32_t(block.size() / kOutputChannels);
    for (const Tap& t : taps_calling_) t.fn(block.data(), frames, frames_decoded_, t.user);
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

void Channel::Play(const PassLock&) {
    // Sound as soon as there is any; the larger refill is for recovering from a stall.
    resume_frames_ = kStartFrames;
    stalled_ = ring_.Available() < kStartFrames && !source_done_;
    mode_ = kPlaying;
}

void Channel::Stop(const PassLock&) { mode_ = kStopped; }

bool Channel::Pause(const PassLock&) {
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
    const size_t n = PullFromRing(out, frames);
    // What this channel handed out without a break, up to now: all a replay may take back.
    played_streak_ = n == frames ? played_streak_ + n : n;
    if (const OutputLatency* latency = latency_; latency && n > 0) mixed_at_last_frame_ = latency->MixedFrames() + n;
    return n;
}

size_t Channel::TakeDecoded(float* out, size_t frames, bool& ended) {
    const bool done = source_done_;  // before reading: the last frames are in the ring by then
    const size_t n = ring_.Read(out, frames);
    leveller_.Process(out, n);
    ended = n == 0 && done && ring_.Available() == 0;
    return n;
}

size_t Channel::PullFromRing(float* out, size_t frames) {
    if (mode_ != kPlaying) return 0;
    if (stalled_) {
        if (ring_.Available() < resume_frames_ && !source_done_) return 0;
        stalled_ = false;
    }
    size_t n = ring_.Read(out, frames);
    leveller_.Process(out, n);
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

// Silence mixed after this channel's last frame does not delay it.
size_t Channel::LatencyFrames() const {
    const OutputLatency* latency = latency_;
    if (!latency) return 0;
    const uint64_t mixed = latency->MixedFrames(), last = mixed_at_last_frame_;
    const uint64_t silence_after = mixed > last ? mixed - last : 0;
    const size_t frames = latency->Frames();
    return frames > silence_after ? size_t(frames - silence_after) : 0;
}

uint64_t Channel::FramesHeard() const {
    const uint64_t played = frames_played_;
    return played - std::min<uint64_t>(played, LatencyFrames());
}

size_t Channel::Replay(size_t frames) {
    const size_t n = ring_.Unread(std::min(frames, played_streak_));
    played_streak_ -= n;
    std::lock_guard lock(history_mutex_);
    frames_played_ -= n;
    return n;
}

// Output thread. The mono history is indexed by frame number, so a replay
// simply writes the same frames again.
void Channel::KeepHistory(const float* frames, size_t count) {
    std::lock_guard lock(history_mutex_);
    if (count > 0 && !history_) history_.reset(new float[kHistoryFrames]);
    const uint64_t first = frames_played_;
    const size_t skip = count > kHistoryFrames ? count - kHistoryFrames : 0;
    for (size_t i = skip; i < count; ++i)
        history_[(first + i) % kHistoryFrames] = 0.5f * (frames[2 * i] + frames[2 * i + 1]);
    frames_played_ += count;
}

// The 256 samples that end where the listener is now (the output's latency counted).
bool Channel::Spectrum(float* out) const {
    std::array<float, Fft256::kSize> samples{};
    {
        const size_t latency = LatencyFrames();
        std::lock_guard lock(history_mutex_);
        const uint64_t played = frames_played_;
        if (played == 0 || !history_) return false;
        const uint64_t lag = std::min<uint64_t>({latency, played - 1, kHistoryFrames - samples.size()});
        const uint64_t end = played - lag;  // one past the last sample heard
        const size_t have = size_t(std::min<uint64_t>(end, samples.size()));
        for (size_t i = 0; i < have; ++i)
            samples[samples.size() - have + i] = history_[(end - have + i) % kHistoryFrames];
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
        case KW_TAG_TITLE: return TitleTag();
        default: return nullptr;
    }
}

// The StreamTitle text is made here, where it is asked for.
const char* Channel::MetaTag() {
    std::string current = MetaText(TitleHeard());
    std::lock_guard lock(tags_mutex_);
    if (!current.empty() && (meta_history_.empty() || meta_history_.back() != current)) {
        meta_history_.push_back(std::move(current));
        if (meta_history_.size() > kKeptMetaTexts) meta_history_.pop_front();
    }
    return meta_history_.empty() ? nullptr : meta_history_.back().c_str();
}

const char* Channel::TitleTag() {
    std::string current = PlainTitle(TitleHeard().title);
    if (current.empty()) return nullptr;
    std::lock_guard lock(tags_mutex_);
    if (title_history_.empty() || title_history_.back() != current) {
        title_history_.push_back(std::move(current));
        if (title_history_.size() > kKeptMetaTexts) title_history_.pop_front();
    }
    return title_history_.back().c_str();
}

}  // namespace kw
