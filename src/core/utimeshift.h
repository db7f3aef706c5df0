// Timeshift buffer file: the live stream's data, exactly as downloaded, is
// appended to one file while timeshift is active, and readers play that file
// back while it is still growing. Ogg streams get what decoding from the
// middle needs: the buffer begins with the current chain's header pages and
// the page in progress, and a reader delivers its chain's header pages first,
// then continues at a page boundary (see utimeshift_ogg.h).
//
// Threads: the live stream's download thread calls TsDownloadProc; the audio
// engine's reading threads call the file callbacks of TsFileProcs; the GUI
// thread calls everything else. All of them meet under the one lock of the
// player's TTsSession.
//
// Reader lifetime: a reader is owned by its session and stays valid while the
// engine may still read through it. It is released when the engine closes the
// stream opened on it (TsCloseProc), or, when no stream came of it, by
// ReleaseReaderOfOpen after the open has returned. CloseReader and DetachAll
// only close readers; they never free them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kwaudio.h"
#include "ucore_clock.h"
#include "utimeshift_ogg.h"

// A file descriptor that closes itself.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int fd) : Fd(fd) {}
    ~TFileHandle();
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int Get() const { return Fd; }
    void Reset();

private:
    int Fd = -1;
};

class TTimeshift {
public:
    // Creates the buffer file at `path`, open for reading and writing, and
    // locks it for this run. Whatever is at `path` already (a file, a link)
    // is neither followed nor truncated: the creation fails. `bytesPerSecond`
    // of 0 or less means 16000 (128 kbit/s). Throws std::system_error when
    // the file cannot be created.
    TTimeshift(const std::string& path, int32_t bytesPerSecond);
    // Closes and deletes the file. Takes no lock: DetachAll comes first.
    ~TTimeshift();
    TTimeshift(const TTimeshift&) = delete;
    TTimeshift& operator=(const TTimeshift&) = delete;

    // Wall-clock seconds since creation, without the gaps between a stop of
    // writing and its resumption; keeps growing while writing is stopped,
    // except when the file was full: then the seconds it holds.
    double ElapsedSeconds() const;
    // Measured rate once 8 s have passed and data was written, else NominalRate.
    double BytesPerSecond() const;
    // The earliest second still held (above 0 once a rolling buffer trimmed).
    double OldestSeconds() const;

    // Rolling (look-back) buffer: while RollSeconds is above 0, only about
    // that many seconds stay on disk; older data is cut out of the file
    // (holes punched, so the disk use stays bounded while the offsets go on).
    // An Ogg buffer keeps the header pages of the chain at its oldest data.
    // Both are set under the session's lock.
    std::atomic<double> RollSeconds{0};
    std::atomic<int64_t> Trimmed{0};   // data before this offset is gone
    // Where the running title began (a file offset), for a recording that
    // starts at the title's start; -1: unknown.
    std::atomic<int64_t> TitleStart{-1};

    TFileHandle FileStream;            // one handle for the writer and every reader
    std::string FileName;
    std::atomic<int64_t> Written{0};   // valid data: the first Written bytes
    std::atomic<bool> Writing{false};  // set under the session's lock
    // The file took no more data (disk full, size limit): the buffer ends
    // with what it holds, after FullAtSeconds of wall-clock time.
    std::atomic<bool> Full{false};
    std::atomic<double> FullAtSeconds{0};
    std::atomic<TDateTime> FullSince{0};  // wall clock, when Full
    TDateTime StartTime = 0;
    // Left out of ElapsedSeconds: the gaps of earlier stops, and when the
    // present stop began (0: writing or never resumed). Session's lock.
    std::atomic<double> GapSeconds{0};
    TDateTime StoppedAt = 0;
    int32_t NominalRate = 16000;
    TOggPageIndex OggPages;            // guarded by the session's lock
    // Where the live stream's bytes land: stream offset + StreamBase, from
    // file offset StreamFrom on (the session's lock; see OffsetOfStreamByte).
    int64_t StreamBase = 0;
    int64_t StreamFrom = 0;
};

class TTsSession;
class TRawRecordSink;

// The download callback's user pointer for one opened stream: the session it
// feeds and which of its streams it is. Owned by the session.
struct TTsFeed {
    TTsSession* Session = nullptr;
    uint64_t Stream = 0;  // guarded by the session's FeedOrder
};

struct TTsReader {
    TTsSession* Session = nullptr;  // the owner, whose lock guards the reader
    TTimeshift* Buffer = nullptr;  // nil once detached
    int64_t ReadPos = 0;           // file offset of the next stream byte
    bool Closed = false;
    // Ogg: header pages delivered before the data at ReadPos.
    int64_t HeaderPos = 0;
    int64_t HeaderEnd = 0;
    // The start could not be decided yet (Ogg data not there yet).
    bool StartPending = false;
    int64_t RequestedOffset = 0;
    // Open token of the stream opened on this reader (see ReleaseReaderOfOpen).
    int32_t OpenToken = 0;
    // The reader ends at this file offset though its buffer goes on (-1: none).
    int64_t EndPos = -1;
};
using PTsReader = TTsReader*;

// close, length, read, seek: for BASS_StreamCreateFileUser with a PTsReader.
extern const kw_file_procs TsFileProcs;

// Bytes per second of a buffer from the stream's bit rate in kbit/s; 0 when unknown.
int32_t BufferRateOfBitrate(int32_t kbits);

// Every downloaded block of the live stream; `user` is the player's
// TTsSession (nil: ignored). See TTsSession::Download.
void TsDownloadProc(const void* buffer, uint32_t length, void* user);
// The same for one opened stream; `user` is its TTsFeed (TTsSession::BeginStream).
void TsStreamProc(const void* buffer, uint32_t length, void* user);
void TsCloseProc(void* user);
kw_qword TsLengthProc(void* user);
uint32_t TsReadProc(void* buffer, uint32_t length, void* user);
kw_bool TsSeekProc(kw_qword offset, void* user);

// The timeshift of one player: the buffer being filled, every reader not yet
// released, and the live stream's Ogg pages, all under one lock. The live
// stream's download callback gets the session as its user pointer; it must
// outlive every stream opened with it.
class TTsSession {
public:
    // `recordTap`: a recording of the original audio, fed every downloaded
    // block after the buffer (nil: none).
    explicit TTsSession(std::shared_ptr<TRawRecordSink> recordTap = nullptr);
    TTsSession(const TTsSession&) = delete;
    TTsSession& operator=(const TTsSession&) = delete;

    // Appends a downloaded block to the active buffer and follows the
    // stream's Ogg pages; the final call without data (end of the download)
    // forgets them.
    void Download(const void* buffer, uint32_t length);
    // A stream is about to be opened: the one before it has ended, whether or
    // not its download said so (one let go of is cut off without a word).
    // The result is the new stream's user pointer for TsStreamProc; the
    // blocks of every earlier stream are ignored from now on (a stale open,
    // one still being freed). Valid as long as the session.
    TTsFeed* BeginStream();
    // A block of the stream `feed` (see BeginStream).
    void Download(const TTsFeed& feed, const void* buffer, uint32_t length);
    // The buffer the live stream feeds from now on (nil: none).
    void SetActive(TTimeshift* buffer);
    // No more data will be appended to `buffer`; readers deliver the rest and end.
    void StopWriting(TTimeshift& buffer);
    // The live stream is back after a StopWriting: `buffer` becomes the
    // active one again and goes on with the next downloaded byte, the time
    // in between left out (an Ogg buffer drops a page cut short by the loss
    // and goes on with the new chain's headers). False for a full buffer.
    bool ResumeWriting(TTimeshift& buffer);
    // A reader at byte `offset` of `buffer` (an Ogg buffer: headers first, then
    // the next page boundary at or after the offset).
    PTsReader NewReader(TTimeshift* buffer, int64_t offset);
    // Closes `reader` (nil: nothing); a read waiting on it ends within 25 ms.
    void CloseReader(PTsReader reader);
    // `reader`, when still held, ends with what its buffer holds now, or
    // (`now`) at once. Safe with a reader that was released meanwhile.
    void EndHeldReader(PTsReader reader, bool now);
    // Stops feeding the active buffer and closes every reader, so the buffer
    // may be destroyed.
    void DetachAll();
    // Releases the reader tagged with `openToken` when the engine did not keep
    // it (its open failed or no open thread ran). Call after the open has returned.
    void ReleaseReaderOfOpen(int32_t openToken);
    // The engine closed the stream on `reader`: it is no longer needed.
    void Release(PTsReader reader);
    // Reads through `reader`, waiting while its buffer may still grow.
    uint32_t Read(TTsReader& reader, void* buffer, uint32_t length);
    // Keeps only the newest `seconds` of `buffer` from now on (0: keeps all).
    void SetRolling(TTimeshift& buffer, double seconds);
    // Begins something (`begin`) that goes on with the next downloaded byte,
    // and hands it the buffer's data from `offset` up to now first, in
    // pieces (`feed`; an Ogg buffer: the covering chain's headers, then the
    // next page boundary on), each with its place in the live stream
    // (UINT64_MAX: not the live stream's, or not known). No download comes
    // in between. False (and nothing called) when the offset is not held.
    using THistoryFeed = std::function<void(const uint8_t* data, size_t length, uint64_t streamOffset)>;
    bool StartWithHistory(TTimeshift& buffer, int64_t offset, const std::function<bool()>& begin,
                          const THistoryFeed& feed, bool& started);
    // The file offset in `buffer` of byte `streamOffset` of the live stream
    // (counted from its first downloaded byte, as the engine counts title
    // positions); -1 when the buffer does not hold it (not fed from there,
    // another stream's, not yet written).
    int64_t OffsetOfStreamByte(const TTimeshift& buffer, uint64_t streamOffset);
    // Readers not yet released, closed ones included.
    size_t ReaderCount();
    bool Holds(const TTsReader* reader);

private:
    using TOrder = std::lock_guard<std::mutex>;
    void Take(const TOrder& order, const void* buffer, uint32_t length);

    const std::shared_ptr<TRawRecordSink> RecordTap;  // has its own lock
    // One per stream opened lately, reused in turn: a stream is freed long
    // before as many others have been opened. Guarded by FeedOrder.
    std::array<TTsFeed, 16> Feeds;
    uint64_t CurrentStream = 0;  // guarded by FeedOrder
    // Held for a whole downloaded block (buffer, then recording) and for
    // StartWithHistory: a history start falls between two blocks. Taken before Lock.
    std::mutex FeedOrder;
    std::mutex Lock;
    TTimeshift* Active = nullptr;
    std::vector<std::unique_ptr<TTsReader>> Readers;
    // Follows the live stream's Ogg pages even while no buffer is active, so
    // that a buffer can begin with the current chain's headers.
    TOggLiveTracker LiveOgg;
    uint64_t StreamBytes = 0;  // of the live stream so far
};

// Buffers live in their own hidden folder inside the recordings folder,
// made by the program: no recording is ever written there (a station's
// folder never begins with a dot), so the start-up clean-up cannot take a
// recording for a buffer.
std::string TimeshiftBufferFolder(const std::string& recordingsFolder);
// A new buffer file for `stationName` in the buffer folder of
// `recordingsFolder` (made when missing, closed to others; one that is a
// link or not this user's is refused): "Timeshift_" + station + "_" + time stamp + "_" + six
// random letters + ext, created exclusively. Throws std::system_error.
std::unique_ptr<TTimeshift> CreateTimeshiftBuffer(const std::string& recordingsFolder,
                                                  const std::string& stationName, const std::string& ext,
                                                  int32_t bytesPerSecond);
// Deletes what buffers an earlier run left in `recordingsFolder`: files of
// the buffer folder named as CreateTimeshiftBuffer names them and not in use
// by a running player, and the ".puffer" buffers of the earlier form
// ("Timeshift_" + station + "_" + time stamp + ".puffer" + ext), a name no
// recording can carry: a recording's name ends with its time stamp, a
// number or a mark before the extension. Nothing else: a recording may well
// begin with "Timeshift_".
void DeleteLeftoverTimeshiftFiles(const std::string& recordingsFolder);
