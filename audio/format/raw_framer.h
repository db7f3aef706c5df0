// Cuts a station's own byte stream into whole units without decoding it:
// MPEG audio frames, AAC ADTS frames or Ogg pages. MPEG-TS (HLS segments) is
// recognised on a stream's first bytes and unpacked to its audio frames.
// Original-audio recordings are written unit by unit, so that a file begins
// and ends on a unit boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kw {

// Mp3OrAdts: MPEG audio or ADTS frames, whichever the stream holds.
enum class RawKind { Mp3, Adts, Ogg, Mp3OrAdts };

// Length of the MPEG audio frame (layer I, II or III) whose header is at p
// (4 bytes); 0: none.
size_t MpegAudioFrameLength(const uint8_t* p);

// Splits a byte stream fed in pieces into whole units of `kind`. Bytes that
// belong to no unit (other tags, broken data, a partial unit at a stream's
// end) are skipped. Not thread-safe.
class RawFramer {
public:
    static constexpr uint64_t kNoOffset = UINT64_MAX;
    // unit: the bytes of one unit; header: an Ogg header page.
    using UnitSink = std::function<void(const uint8_t* unit, size_t length, bool header)>;
    explicit RawFramer(RawKind kind) : kind_(kind) {}
    void Feed(const uint8_t* data, size_t length, const UnitSink& sink);
    // The stream ended: what is pending is dropped; the next bytes start anew.
    void Reset();
    // Where in the stream the bytes fed next begin; kNoOffset: not known.
    void StartsAt(uint64_t offset) { pending_start_ = offset; }
    // The same, for bytes that continue those fed before (part of a unit may
    // be pending).
    void NextAt(uint64_t offset);
    // The bytes fed next begin at `offset` when nothing fed before is
    // pending and their place was not known.
    void Resume(uint64_t offset);
    RawKind KindOfUnits() const { return kind_; }
    // In a sink call: where the unit's first byte is in the stream (kNoOffset:
    // not known, as in MPEG-TS).
    uint64_t UnitOffset() const { return current_unit_; }

private:
    static constexpr size_t kMaxPending = 1 << 20;
    // Length of the unit at the start of pending_: > 0 unit, 0 need more, -1 not a unit.
    long UnitAt(size_t pos) const;
    void FeedElementary(const uint8_t* data, size_t length, const UnitSink& sink);
    void FeedTransport(const uint8_t* data, size_t length, const UnitSink& sink);
    bool LooksLikeTransport() const;

    RawKind kind_;
    std::string pending_;
    bool locked_ = false;  // the last unit was valid: the next needs no confirmation
    // MPEG-TS (HLS segments): decided on the first bytes of each stream.
    enum class Wrapping { Unknown, Elementary, Transport } wrapping_ = Wrapping::Unknown;
    std::string packets_;
    int audio_pid_ = -1;
    bool ogg_headers_ = false;  // collecting the header pages after a BOS page
    uint64_t pending_start_ = kNoOffset;  // stream offset of pending_'s first byte
    uint64_t current_unit_ = kNoOffset;
};

}  // namespace kw
