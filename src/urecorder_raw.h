// Recording the station's own audio, without decoding: the live stream's
// downloaded bytes (ICY metadata already removed) are cut into whole units
// (MP3 frames, AAC ADTS frames, Ogg pages; HLS MPEG-TS is unpacked to its
// audio frames first) and written to the recording's file. A new file begins
// at a unit boundary; an Ogg file begins with its chain's header pages.
//
// What is downloaded is heard seconds later (the server's burst, the
// engine's buffers): the last units are always held back, so that a
// recording starts, cuts and stops at the stream byte being heard.
//
// Threads: the live stream's download thread feeds (TRawRecordSink::Feed);
// the GUI thread starts, cuts and stops. One lock, the sink's own; the disk
// is written on the writer's thread (urecorder_writer.h), outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "urecorder_writer.h"

// Mp3OrAdts: whichever of the two the stream turns out to be (the live
// stream is followed before anyone has said which it is).
enum class TRawKind { Mp3, Adts, Ogg, Mp3OrAdts };

// The kind for a stream's file extension (".mp3", ".aac", ".ogg").
TRawKind RawKindOfExtension(const std::string& ext);

// Splits a byte stream fed in pieces into whole units of `kind`. Bytes that
// belong to no unit (other tags, broken data, a partial unit at a stream's
// end) are skipped. Not thread-safe.
class TRawFramer {
public:
    static constexpr uint64_t NoOffset = UINT64_MAX;
    // unit: the bytes of one unit; header: an Ogg header page.
    using TUnitSink = std::function<void(const uint8_t* unit, size_t length, bool header)>;
    explicit TRawFramer(TRawKind kind) : Kind(kind) {}
    void Feed(const uint8_t* data, size_t length, const TUnitSink& sink);
    // The stream ended: what is pending is dropped; the next bytes start anew.
    void Reset();
    // Where in the stream the bytes fed next begin; NoOffset: not known.
    void StartsAt(uint64_t offset) { PendingStart = offset; }
    // The same, for bytes that continue those fed before (part of a unit may
    // be pending).
    void NextAt(uint64_t offset);
    // The bytes fed next begin at `offset` when nothing fed before is
    // pending and their place was not known.
    void Resume(uint64_t offset);
    TRawKind KindOfUnits() const { return Kind; }
    // In a sink call: where the unit's first byte is in the stream (NoOffset:
    // not known, as in MPEG-TS).
    uint64_t UnitOffset() const { return CurrentUnit; }

private:
    static constexpr size_t MaxPending = 1 << 20;
    // Length of the unit at the start of Pending: > 0 unit, 0 need more, -1 not a unit.
    long UnitAt(size_t pos) const;
    void FeedElementary(const uint8_t* data, size_t length, const TUnitSink& sink);
    void FeedTransport(const uint8_t* data, size_t length, const TUnitSink& sink);
    bool LooksLikeTransport() const;

    TRawKind Kind;
    std::string Pending;
    bool Locked = false;  // the last unit was valid: the next needs no confirmation
    // MPEG-TS (HLS segments): decided on the first bytes of each stream.
    enum class TContainer { Unknown, Elementary, Transport } Container = TContainer::Unknown;
    std::string Packets;
    int AudioPid = -1;
    bool OggHeaders = false;  // collecting the header pages after a BOS page
    uint64_t PendingStart = NoOffset;  // stream offset of Pending's first byte
    uint64_t CurrentUnit = NoOffset;
};

// Length of the MPEG audio frame whose header is at p (4 bytes); 0: none.
size_t Mp3FrameLength(const uint8_t* p);

// The file of a recording of the original audio, fed by the live stream's
// download thread. One per player; a recorder starts, cuts and stops it.
class TRawRecordSink {
public:
    TRawRecordSink() = default;
    TRawRecordSink(const TRawRecordSink&) = delete;
    TRawRecordSink& operator=(const TRawRecordSink&) = delete;

    // Starts writing to `path` (created new; `prefix`, e.g. a tag, comes
    // first) with the next unit downloaded. False when the file cannot be
    // created. Replaces nothing that is running.
    bool Start(const std::string& path, TRawKind kind, const std::string& prefix);
    // The same, but from the unit holding the stream's byte `offset` (what
    // is heard now) when that unit is still held back.
    bool StartAt(const std::string& path, TRawKind kind, const std::string& prefix, uint64_t offset);
    // Continues in `path` (created new, `prefix` first) from the next unit
    // on; the previous file is closed. Its audio bytes, or -1 when `path`
    // could not be created (the previous file then goes on).
    int64_t Cut(const std::string& path, const std::string& prefix);
    // The same, but from the unit holding the stream's byte `offset` (as the
    // download callback counted them since the stream began) when that unit
    // is still held back; else as Cut.
    int64_t CutAt(const std::string& path, const std::string& prefix, uint64_t offset);
    // Closes the file; bytes written so far (0 when none ever was).
    int64_t Stop();
    // The same, but the file ends before the unit holding the stream's byte
    // `offset` (what is heard now) when that unit is still held back.
    int64_t StopAt(uint64_t offset);
    // Why the current file stopped taking bytes: the errno of the failed
    // write or create, 0 while it is written.
    int WriteError();
    // As Start, but for data that begins anew: the live stream's earlier
    // data, fed with FeedHistory before the next downloaded byte comes (see
    // TTsSession::StartWithHistory).
    bool StartWithHistory(const std::string& path, TRawKind kind, const std::string& prefix);
    // `streamOffset`: where the bytes are in the live stream (NoOffset: not
    // known, e.g. header pages from further back or an earlier connection's).
    void FeedHistory(const uint8_t* data, size_t length, uint64_t streamOffset = TRawFramer::NoOffset);
    // The downloaded bytes of the live stream; nullptr marks its end.
    void Feed(const void* data, uint32_t length);

private:
    // The file being written, on the writer's thread; closes itself once its
    // queued bytes are written.
    class TOutFile {
    public:
        bool IsOpen() const { return Result != nullptr; }
        // From now on to `fd` (owned; -1: none); the previous file is closed once written.
        void Reset(int fd = -1) { Result = Writer.Switch(fd, Closing); }
        // Queues bytes; false when they were dropped or the file failed.
        bool Put(const uint8_t* data, size_t length, TRecordWriter::TClock::time_point roomBy) {
            return Writer.Put(data, length, roomBy);
        }
        bool Failed() const { return Result && Result->Failed; }
        int Error() const { return Result ? Result->Error.load() : 0; }
        // What WaitClosed waits for: the files let go of so far.
        uint64_t ClosingTicket() const { return Closing; }
        // Waits with a deadline until those files are complete; called without the sink's lock.
        void WaitClosed(uint64_t ticket);

    private:
        TRecordWriter Writer;
        TRecordWriter::PFileResult Result;
        uint64_t Closing = 0;
    };
    using TLock = std::unique_lock<std::mutex>;

    // A unit not written yet, at its stream offset (NoOffset: not known).
    struct THeldUnit {
        uint64_t Offset;
        std::string Bytes;
        bool Header;
    };
    // Units are held back this long, so that a cut that comes when the title
    // is heard (after the engine's download buffer and decoded audio, and a
    // poll) still finds the title's first unit.
    static constexpr size_t HoldBytes = 320 * 1024;
    static constexpr uint64_t NoOffset = TRawFramer::NoOffset;

    void Put(const TLock& lock, const uint8_t* data, size_t length);
    bool Open(const TLock& lock, const std::string& path, const std::string& prefix);
    void PutUnit(const TLock& lock, const uint8_t* unit, size_t size, bool header);
    void Hold(const TLock& lock, const uint8_t* unit, size_t size, bool header);
    // Writes the first `count` held units.
    void Release(const TLock& lock, size_t count);
    int64_t CutBefore(const TLock& lock, const std::string& path, const std::string& prefix, size_t keep);
    // Lets the lock go and waits (with a deadline) until the files let go of
    // are complete on disk; returns `result`.
    int64_t AfterClosed(TLock& lock, int64_t result);
    void StartFramer(const TLock& lock, TRawKind kind);
    // The held unit that holds the stream's byte `offset`; Held.size() when none does.
    size_t HeldUnitAt(const TLock& lock, uint64_t offset) const;
    void EndStream(const TLock& lock);

    std::mutex Lock;
    // Guarded by Lock.
    TOutFile File;
    TRawFramer Framer{TRawKind::Mp3};
    std::string ChainHeaders;      // Ogg: the current chain's header pages
    bool FileHasHeaders = false;   // they were written to the current file
    int64_t Written = 0;
    bool Failed = false;
    int FailedErrno = 0;           // why it failed
    // While the history is fed (all at once, faster than a disk may take it)
    // a full queue is waited for, until this deadline for the whole history.
    bool FeedingHistory = false;
    TRecordWriter::TClock::time_point HistoryRoomBy{};
    std::deque<THeldUnit> Held;
    size_t HeldBytes = 0;
    uint64_t StreamBytes = 0;      // fed since the stream began
    // The stream is followed from its first byte even while nothing is
    // recorded, so that a recording started in its middle has an Ogg chain's
    // headers and begins with what is heard.
    bool StreamStart = true;
};
