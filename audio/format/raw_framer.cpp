/*
 * Cuts a byte stream, fed in pieces of arbitrary size, into whole MPEG audio or ADTS frames or Ogg
 * pages and passes them to a sink. Feed first finds out whether the data is wrapped in MPEG-TS; if
 * so, FeedTransport strips the packets and passes the audio payload on to FeedElementary, which
 * does the cutting. Incomplete packets wait in packets_ and incomplete units in pending_.
 * pending_start_ is the stream offset of the first byte of pending_, from which current_unit_ is
 * set just before each sink call.
 */
#include "format/raw_framer.h"

#include <array>
#include <cstring>

#include "format/format_sniff.h"
#include "ogg/ogg_page.h"

namespace kw {

namespace {

constexpr size_t TsPacket = 188;
constexpr uint8_t TsSync = 0x47;
// Bytes that tell an MPEG audio or ADTS frame's length.
constexpr size_t kUnitHeaderBytes = 7;

// Need asks for more bytes at the same position, while Bad means that nothing valid starts there.
// Length counts only for Unit and Skip.
enum class TStepKind { Unit, Skip, Need, Bad };
struct TStep {
    TStepKind Kind = TStepKind::Bad;
    size_t Length = 0;
    bool Header = false;  // Ogg: a BOS page
    uint64_t Granule = 0;
};

// An ID3v2 tag at p (packed audio of HLS may carry one per segment).
TStep Id3At(const uint8_t* p, size_t avail) {
    if (avail < 10) return {TStepKind::Need};
    // No ID3v2 version byte is 0xFF, so this is not a tag.
    if (p[3] == 0xFF || p[4] == 0xFF) return {TStepKind::Bad};
    const size_t length = Id3TagSize(p, avail);
    if (length == 0) return {TStepKind::Bad};
    return {TStepKind::Skip, length};
}

}  // namespace

// Reads p[0] to p[2], which the caller must have. Returns 0 for a header that is invalid or gives
// no length.
size_t MpegAudioFrameLength(const uint8_t* p) {
    static constexpr std::array<std::array<uint16_t, 15>, 5> Rates = {{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
    }};
    static constexpr std::array<uint32_t, 3> SampleRates = {44100, 48000, 32000};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    const int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int rateIndex = p[2] >> 4, srIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
    if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3) return 0;
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const uint32_t bitrate = Rates[static_cast<size_t>(table)][static_cast<size_t>(rateIndex)] * 1000u;
    const uint32_t sampleRate = SampleRates[static_cast<size_t>(srIndex)] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 3) return (12 * bitrate / sampleRate + padding) * 4;
    // Layer III below MPEG-1 has half the samples in a frame, hence 72 and not 144: 64 kbit/s at
    // 22050 Hz gives 208 bytes.
    if (layer == 1 && !mpeg1) return 72 * bitrate / sampleRate + padding;
    return 144 * bitrate / sampleRate + padding;
}

namespace {

// A page from the shared Ogg page reader; Need until its header and segment table are in.
TStep OggPageAt(const uint8_t* p, size_t avail) {
    if (avail < ogg::kPageHeaderBytes) return {TStepKind::Need};
    if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return {TStepKind::Bad};
    // p[26] is the number of segments, with one table byte each; the page size is the sum over
    // that table, so the whole table must be in.
    if (avail < ogg::kPageHeaderBytes + p[26]) return {TStepKind::Need};
    const size_t size = ogg::PageSize(p, avail);
    if (size == 0) return {TStepKind::Bad};
    return {TStepKind::Unit, size, ogg::IsBeginningOfStream(p), ogg::Granule(p)};
}

}  // namespace


// Leaves pending_start_ as it is; a caller that drops bytes has to move it itself.
void RawFramer::Reset() {
    pending_.clear();
    packets_.clear();
    locked_ = false;
    wrapping_ = Wrapping::Unknown;
    audio_pid_ = -1;
    ogg_headers_ = false;
}

void RawFramer::NextAt(uint64_t offset) {
    if (!packets_.empty()) return;
    // `offset` belongs to the next byte fed, and pending_ holds the bytes before it: offset 5000
    // with 200 bytes pending gives 4800.
    pending_start_ = offset != kNoOffset && offset >= pending_.size() ? offset - pending_.size() : kNoOffset;
}

void RawFramer::Resume(uint64_t offset) {
    // Sets a position only where none is known and no bytes are buffered, so a running count is
    // not disturbed.
    if (pending_start_ == kNoOffset && pending_.empty() && packets_.empty()) pending_start_ = offset;
}

void RawFramer::Feed(const uint8_t* data, size_t length, const UnitSink& sink) {
    if (wrapping_ == Wrapping::Unknown) {
        if (kind_ == RawKind::Ogg) {
            wrapping_ = Wrapping::Elementary;
        } else {
            packets_.append(reinterpret_cast<const char*>(data), length);
            // LooksLikeTransport reads up to index 187 + 376 = 563 without a bounds check; waiting
            // for 752 bytes covers that.
            if (packets_.size() < 4 * TsPacket) return;
            wrapping_ = LooksLikeTransport() ? Wrapping::Transport : Wrapping::Elementary;
            std::string first;
            // Takes the bytes out of packets_ before feeding them again, since FeedTransport
            // appends its input to packets_ and would hold them twice. With wrapping_ now set, the
            // inner call does not come back here.
            first.swap(packets_);
            Feed(reinterpret_cast<const uint8_t*>(first.data()), first.size(), sink);
            return;
        }
    }
    if (wrapping_ == Wrapping::Transport)
        FeedTransport(data, length, sink);
    else
        FeedElementary(data, length, sink);
}

// Three sync bytes a packet apart within the first packet's length.
bool RawFramer::LooksLikeTransport() const {
    auto sync = [this](size_t at) { return static_cast<uint8_t>(packets_[at]) == TsSync; };
    for (size_t i = 0; i < TsPacket; ++i)
        if (sync(i) && sync(i + TsPacket) && sync(i + 2 * TsPacket)) return true;
    return false;
}

// HLS segments in MPEG-TS: the payload of the audio elementary stream (the
// first PES stream with an audio stream id) without its PES headers.
void RawFramer::FeedTransport(const uint8_t* data, size_t length, const UnitSink& sink) {
    packets_.append(reinterpret_cast<const char*>(data), length);
    size_t pos = 0;
    while (packets_.size() - pos >= TsPacket) {
        const auto* p = reinterpret_cast<const uint8_t*>(packets_.data() + pos);
        if (p[0] != TsSync) {
            ++pos;
            continue;
        }
        pos += TsPacket;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        const bool unitStart = (p[1] & 0x40) != 0;
        const int adaptation = (p[3] >> 4) & 3;
        // Bit 0 says that the packet has a payload, bit 1 that an adaptation field precedes it.
        if (!(adaptation & 1)) continue;
        size_t offset = 4;
        // The length byte does not count itself: p[4] = 7 puts the payload at 4 + 1 + 7 = 12. A
        // damaged length can point past the packet, hence the check that follows.
        if (adaptation & 2) offset += 1 + size_t(p[4]);
        if (offset >= TsPacket) continue;
        const uint8_t* payload = p + offset;
        size_t payloadLength = TsPacket - offset;
        if (unitStart && payloadLength >= 9 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
            const bool audio = payload[3] >= 0xC0 && payload[3] <= 0xDF;
            // The first audio stream seen is kept, and later audio streams on other pids are
            // ignored until Reset.
            if (audio_pid_ < 0 && audio) audio_pid_ = pid;
            if (pid != audio_pid_) continue;
            // Nine fixed bytes, the last giving the length of the optional fields: a value of 5
            // makes a header of 14 bytes.
            const size_t header = 9 + size_t(payload[8]);
            if (header > payloadLength) continue;
            payload += header;
            payloadLength -= header;
        }
        // Until an audio stream is found audio_pid_ is -1, which no pid equals, so nothing is
        // passed on.
        if (pid == audio_pid_) FeedElementary(payload, payloadLength, sink);
    }
    packets_.erase(0, pos);
}

// Returns 0 when more bytes are needed, -1 when no frame starts at `pos`, otherwise the length of
// the frame, which may reach beyond the buffered data.
long RawFramer::UnitAt(size_t pos) const {
    const auto* p = reinterpret_cast<const uint8_t*>(pending_.data() + pos);
    const size_t avail = pending_.size() - pos;
    if (avail < kUnitHeaderBytes) return 0;
    size_t length = kind_ == RawKind::Adts ? 0 : MpegAudioFrameLength(p);
    // The two sync words differ in the layer bits: no frame is both.
    if (kind_ == RawKind::Adts || (kind_ == RawKind::Mp3OrAdts && length == 0)) length = AdtsFrameLength(p, avail);
    return length == 0 ? -1 : static_cast<long>(length);
}

void RawFramer::FeedElementary(const uint8_t* data, size_t length, const UnitSink& sink) {
    pending_.append(reinterpret_cast<const char*>(data), length);
    size_t pos = 0;
    while (pos < pending_.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(pending_.data() + pos);
        const size_t avail = pending_.size() - pos;
        if (kind_ == RawKind::Ogg) {
            const TStep page = OggPageAt(p, avail);
            if (page.Kind == TStepKind::Need) break;
            if (page.Kind == TStepKind::Bad) {
                ++pos;
                continue;
            }
            if (avail < page.Length) break;
            if (page.Header) ogg_headers_ = true;
            // A BOS page opens a run of header pages, and the first page that is not a header
            // closes it. After that, pages count as audio until the next BOS page.
            const bool header = ogg_headers_ && ogg::IsHeaderPage(page.Header, page.Granule);
            if (!header) ogg_headers_ = false;
            current_unit_ = pending_start_ == kNoOffset ? kNoOffset : pending_start_ + pos;
            // The pointer leads into pending_, whose consumed part is erased after the loop, so
            // the sink must use or copy the bytes during the call.
            sink(p, page.Length, header);
            pos += page.Length;
            continue;
        }
        if (avail >= 3 && p[0] == 'I' && p[1] == 'D' && p[2] == '3') {
            const TStep tag = Id3At(p, avail);
            if (tag.Kind == TStepKind::Need) break;
            if (tag.Kind == TStepKind::Skip) {
                if (avail < tag.Length) break;
                pos += tag.Length;
                continue;
            }
        }
        // Letters "ID3" without a valid tag also get here; they fail the sync test and are passed
        // over byte by byte.
        const long unit = UnitAt(pos);
        if (unit == 0) break;
        if (unit < 0) {
            locked_ = false;
            ++pos;
            continue;
        }
        const size_t frame = static_cast<size_t>(unit);
        if (!locked_) {  // a lone sync word may be chance: the next frame must follow
            // A first frame of 417 bytes therefore waits for 424. Once locked, a frame goes out as
            // soon as it is complete itself.
            if (avail < frame + kUnitHeaderBytes) break;
            if (UnitAt(pos + frame) <= 0) {
                ++pos;
                continue;
            }
        }
        if (avail < frame) break;
        locked_ = true;
        // Transport payload has had its packet headers removed, so positions in pending_ no longer
        // map to stream offsets.
        current_unit_ = wrapping_ == Wrapping::Transport || pending_start_ == kNoOffset ? kNoOffset : pending_start_ + pos;
        sink(p, frame, false);
        pos += frame;
    }
    pending_.erase(0, pos);
    // Moves along with the erased bytes, so that it still names the first byte left in pending_.
    if (pending_start_ != kNoOffset) pending_start_ += pos;
    if (pending_.size() > kMaxPending) {  // no unit in a megabyte: start over
        const size_t dropped = pending_.size();
        Reset();
        if (pending_start_ != kNoOffset) pending_start_ += dropped;
    }
}


}  // namespace kw
