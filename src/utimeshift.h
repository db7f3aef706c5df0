// Timeshift buffer file: the live stream's data, exactly as downloaded, is
// appended to one file while timeshift is active, and readers play that file
// back while it is still growing. Ogg streams get what decoding from the
// middle needs: the buffer begins with the current chain's header pages and
// the page in progress, and a reader delivers its chain's header pages first,
// then continues at a page boundary (see utimeshift_ogg.h).
//
// Threads: the live stream's download thread calls TsDownloadProc; the audio
// engine's reading threads call the file callbacks of TsFileProcs; the GUI
// thread calls everything else. All of them meet under the one lock TsLock.
//
// Reader lifetime: a reader is owned by TsReaders and stays valid while the
// engine may still read through it. It is released when the engine closes the
// stream opened on it (TsCloseProc), or, when no stream came of it, by
// ReleaseReaderOfOpen after the open has returned. CloseReader and DetachAll
// only close readers; they never free them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kwaudio.h"
#include "ucore.h"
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
    // Creates (or truncates) the buffer file at `path`, open for reading and
    // writing. `bytesPerSecond` of 0 or less means 16000 (128 kbit/s).
    // Throws std::system_error when the file cannot be created.
    TTimeshift(const std::string& path, int32_t bytesPerSecond);
    // Closes and deletes the file. Takes no lock: DetachAll comes first.
    ~TTimeshift();
    TTimeshift(const TTimeshift&) = delete;
    TTimeshift& operator=(const TTimeshift&) = delete;

    // No more data will be appended; readers deliver the rest and end.
    void StopWriting();
    // Wall-clock seconds since creation; keeps growing after writing stopped,
    // except when the file was full: then the seconds it holds.
    double ElapsedSeconds() const;
    // Measured rate once 8 s have passed and data was written, else NominalRate.
    double BytesPerSecond() const;

    TFileHandle FileStream;            // one handle for the writer and every reader
    std::string FileName;
    std::atomic<int64_t> Written{0};   // valid data: the first Written bytes
    std::atomic<bool> Writing{false};  // set under TsLock
    // The file took no more data (disk full, size limit): the buffer ends
    // with what it holds, after FullAtSeconds of wall-clock time.
    std::atomic<bool> Full{false};
    std::atomic<double> FullAtSeconds{0};
    TDateTime StartTime = 0;
    int32_t NominalRate = 16000;
    TOggPageIndex OggPages;            // guarded by TsLock
};

struct TTsReader {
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
};
using PTsReader = TTsReader*;

extern std::mutex TsLock;
extern TTimeshift* ActiveTimeshift;
// Every reader not yet released, closed ones included.
extern std::vector<std::unique_ptr<TTsReader>> TsReaders;
// close, length, read, seek: for BASS_StreamCreateFileUser with a PTsReader.
extern const kw_file_procs TsFileProcs;

// Every downloaded block of the live stream (user unused); appended to the
// active buffer. Also follows the stream's Ogg pages; the final call without
// data (end of the download) forgets them.
void TsDownloadProc(const void* buffer, uint32_t length, void* user);
void TsCloseProc(void* user);
kw_qword TsLengthProc(void* user);
uint32_t TsReadProc(void* buffer, uint32_t length, void* user);
kw_bool TsSeekProc(kw_qword offset, void* user);

void SetActiveTimeshift(TTimeshift* buffer);
// A reader at byte `offset` of `buffer` (an Ogg buffer: headers first, then
// the next page boundary at or after the offset).
PTsReader NewReader(TTimeshift* buffer, int64_t offset);
// Closes `reader` (nil: nothing); a read waiting on it ends within 25 ms.
void CloseReader(PTsReader reader);
// Stops feeding the active buffer and closes every reader, so the buffer may
// be destroyed.
void DetachAll();
// Releases the reader tagged with `openToken` when the engine did not keep it
// (its open failed or no open thread ran). Call after the open has returned.
void ReleaseReaderOfOpen(int32_t openToken);

// File name (no folder) of a buffer for `stationName` started at `start`:
// "Timeshift_" + station + "_" + time stamp + ".puffer" + ext. A recording
// always ends in a digit and ".mp3", so no recording can carry this name,
// whatever its station is called.
std::string TimeshiftBufferName(const std::string& stationName, TDateTime start,
                                const std::string& ext);
// Deletes buffer files left in `folder` by an earlier run: every file named
// by TimeshiftBufferName, and the ".aac" and ".ogg" buffers of the earlier
// form without ".puffer". Never a file that could be a recording: an earlier
// ".mp3" buffer looks exactly like the recording of a station whose name
// begins with "Timeshift", so it stays.
void DeleteLeftoverTimeshiftFiles(const std::string& folder);
