// The station's own audio into a file; see urecorder_raw.h.
#include "urecorder_raw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ucore_files.h"
#include "ulog.h"

namespace {

// A recording that begins with a look-back's history writes all of it at
// once; a disk that takes longer than this for it loses the rest of it.
constexpr std::chrono::seconds HistoryDeadline{30};

}  // namespace

kw::RawKind RawKindOfExtension(const std::string& ext) {
    if (ext == ".aac") return kw::RawKind::Adts;
    if (ext == ".ogg") return kw::RawKind::Ogg;
    return kw::RawKind::Mp3;
}

// ---- The recording's file ----------------------------------------------------

void TRawRecordSink::TOutFile::WaitClosed(uint64_t ticket) {
    if (!Writer.WaitDone(ticket, TRecordWriter::CloseDeadline))
        PLAYER_LOG("recorder", "the disk took too long, the file is closed later");
}

void TRawRecordSink::Put(const TLock&, const uint8_t* data, size_t length) {
    if (!File.IsOpen() || Failed || length == 0) return;
    if (File.Failed()) {
        Failed = true;  // the writer logged why
        FailedErrno = File.Error();
        return;
    }
    if (File.Put(data, length, FeedingHistory ? HistoryRoomBy : TRecordWriter::TClock::time_point{}))
        Written += static_cast<int64_t>(length);
}

namespace {

// Opens the recording's file for writing: a new one, or the empty one the
// recorder claimed for it. Never follows a link and never truncates: a file
// that holds something, or is not this user's own plain file, is refused.
int OpenRecordingFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 || st.st_nlink != 1 ||
        st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

}  // namespace

bool TRawRecordSink::Open(const TLock&, const std::string& path, const std::string& prefix) {
    const int fd = OpenRecordingFile(path);
    if (fd < 0) {
        PLAYER_LOG("recorder", "cannot create %s (errno %d)", path.c_str(), errno);
        return false;
    }
    // The tag is small and belongs to the file from its creation on; the audio goes through the writer.
    const bool tagged = WriteAll(fd, prefix);
    const int error = tagged ? 0 : (errno != 0 ? errno : EIO);
    if (!tagged) PLAYER_LOG("recorder", "writing the recording failed (errno %d)", error);
    File.Reset(fd);
    FileHasHeaders = false;
    Written = 0;  // only audio counts
    Failed = !tagged;
    FailedErrno = error;
    return true;
}

void TRawRecordSink::StartFramer(const TLock&, kw::RawKind kind) {
    Framer = kw::RawFramer(kind);
    Framer.StartsAt(StreamBytes);
}

bool TRawRecordSink::Start(const std::string& path, kw::RawKind kind, const std::string& prefix) {
    return StartAt(path, kind, prefix, NoOffset);
}

bool TRawRecordSink::StartAt(const std::string& path, kw::RawKind kind, const std::string& prefix, uint64_t offset) {
    TLock lock(Lock);
    if (File.IsOpen()) Release(lock, Held.size());
    File.Reset();
    const kw::RawKind following = Framer.KindOfUnits();
    if (following == kind || (following == kw::RawKind::Mp3OrAdts && kind != kw::RawKind::Ogg)) {
        // What came before the start goes nowhere; an Ogg chain's headers are kept.
        Release(lock, HeldUnitAt(lock, offset));
    } else {  // not the stream followed so far
        Held.clear();
        HeldBytes = 0;
        StartFramer(lock, kind);
        ChainHeaders.clear();
    }
    return Open(lock, path, prefix);
}

size_t TRawRecordSink::HeldUnitAt(const TLock&, uint64_t offset) const {
    if (offset == NoOffset || Held.empty() || Held.front().Offset == NoOffset || Held.front().Offset > offset)
        return Held.size();
    for (size_t i = 0; i < Held.size(); ++i) {
        if (Held[i].Offset == NoOffset) break;
        if (Held[i].Offset + Held[i].Bytes.size() > offset) return i;
    }
    return Held.size();
}

int64_t TRawRecordSink::Cut(const std::string& path, const std::string& prefix) {
    TLock lock(Lock);
    return AfterClosed(lock, CutBefore(lock, path, prefix, 0));
}

int64_t TRawRecordSink::CutAt(const std::string& path, const std::string& prefix, uint64_t offset) {
    TLock lock(Lock);
    size_t first = HeldUnitAt(lock, offset);
    if (first == Held.size()) {
        PLAYER_LOG("recorder", "the title's start is no longer held; cut at the next unit");
        return AfterClosed(lock, CutBefore(lock, path, prefix, 0));
    }
    // An Ogg chain's header pages go with its first audio page.
    while (first > 0 && Held[first - 1].Header) --first;
    return AfterClosed(lock, CutBefore(lock, path, prefix, Held.size() - first));
}

int64_t TRawRecordSink::CutBefore(const TLock& lock, const std::string& path, const std::string& prefix,
                                  size_t keep) {
    // The new file is created before the old one is let go: when it cannot
    // be, the old one goes on.
    const int probe = OpenRecordingFile(path);
    if (probe < 0) {
        PLAYER_LOG("recorder", "cannot create %s (errno %d)", path.c_str(), errno);
        return -1;
    }
    ::close(probe);
    Release(lock, Held.size() - std::min(keep, Held.size()));
    const int64_t written = Failed ? 0 : Written;
    return Open(lock, path, prefix) ? written : -1;
}

int64_t TRawRecordSink::AfterClosed(TLock& lock, int64_t result) {
    const uint64_t closing = File.ClosingTicket();
    lock.unlock();
    File.WaitClosed(closing);  // the finished file is complete on disk
    return result;
}

int64_t TRawRecordSink::Stop() { return StopAt(NoOffset); }

int64_t TRawRecordSink::StopAt(uint64_t offset) {
    TLock lock(Lock);
    if (!File.IsOpen()) return 0;
    Release(lock, HeldUnitAt(lock, offset));
    File.Reset();
    // The rest stays held: a recording started soon may begin with it.
    return AfterClosed(lock, Failed ? 0 : Written);
}

int TRawRecordSink::WriteError() {
    TLock lock(Lock);
    if (!File.IsOpen()) return 0;
    if (File.Failed()) return File.Error() != 0 ? File.Error() : EIO;
    return Failed ? (FailedErrno != 0 ? FailedErrno : EIO) : 0;
}

void TRawRecordSink::Hold(const TLock& lock, const uint8_t* unit, size_t size, bool header) {
    Held.push_back({Framer.UnitOffset(), std::string(reinterpret_cast<const char*>(unit), size), header});
    HeldBytes += size;
    size_t release = 0;
    for (size_t bytes = HeldBytes; bytes > HoldBytes; ++release) bytes -= Held[release].Bytes.size();
    Release(lock, release);
}

void TRawRecordSink::Release(const TLock& lock, size_t count) {
    for (; count > 0 && !Held.empty(); --count) {
        const THeldUnit& unit = Held.front();
        PutUnit(lock, reinterpret_cast<const uint8_t*>(unit.Bytes.data()), unit.Bytes.size(), unit.Header);
        HeldBytes -= unit.Bytes.size();
        Held.pop_front();
    }
}

void TRawRecordSink::PutUnit(const TLock& lock, const uint8_t* unit, size_t size, bool header) {
    if (header) {
        if (size >= 6 && (unit[5] & 2) != 0) {  // a new chain begins
            ChainHeaders.clear();
            FileHasHeaders = false;
        }
        if (ChainHeaders.size() < (1u << 20)) ChainHeaders.append(reinterpret_cast<const char*>(unit), size);
        return;
    }
    if (!FileHasHeaders) {
        FileHasHeaders = true;
        Put(lock, reinterpret_cast<const uint8_t*>(ChainHeaders.data()), ChainHeaders.size());
    }
    Put(lock, unit, size);
}

void TRawRecordSink::EndStream(const TLock& lock) {
    Release(lock, Held.size());  // a recording waiting for the reconnect keeps them
    Framer.Reset();
    ChainHeaders.clear();
    StreamStart = true;
    StreamBytes = 0;
    Framer.StartsAt(0);
}

void TRawRecordSink::Feed(const void* data, uint32_t length) {
    TLock lock(Lock);
    if (data == nullptr || length == 0) {  // the stream ended; the next one starts anew
        EndStream(lock);
        return;
    }
    if (StreamStart) {
        StreamStart = false;
        // A recording waiting across a reconnect keeps the kind it writes.
        const bool ogg = length >= 4 && std::memcmp(data, "OggS", 4) == 0;
        if (!File.IsOpen()) StartFramer(lock, ogg ? kw::RawKind::Ogg : kw::RawKind::Mp3OrAdts);
    }
    Framer.Resume(StreamBytes);
    StreamBytes += length;
    Framer.Feed(static_cast<const uint8_t*>(data), length,
                [this, &lock](const uint8_t* unit, size_t size, bool header) { Hold(lock, unit, size, header); });
}

bool TRawRecordSink::StartWithHistory(const std::string& path, kw::RawKind kind, const std::string& prefix) {
    TLock lock(Lock);
    if (File.IsOpen()) Release(lock, Held.size());
    File.Reset();
    Held.clear();  // the live units held are in the history as well
    HeldBytes = 0;
    // The history is the live stream's own earlier data: a fresh framer
    // finds its first unit (an Ogg history begins with its chain's headers)
    // and the live data goes on where the history ends.
    Framer = kw::RawFramer(kind);
    ChainHeaders.clear();
    HistoryRoomBy = TRecordWriter::TClock::now() + HistoryDeadline;
    return Open(lock, path, prefix);
}

void TRawRecordSink::FeedHistory(const uint8_t* data, size_t length, uint64_t streamOffset) {
    TLock lock(Lock);
    if (!File.IsOpen() || data == nullptr) return;
    Framer.NextAt(streamOffset);
    FeedingHistory = true;
    Framer.Feed(data, length, [&](const uint8_t* unit, size_t size, bool header) { Hold(lock, unit, size, header); });
    FeedingHistory = false;
}
