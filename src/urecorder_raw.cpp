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

#include "ogg/ogg_page.h"
#include "ucore.h"
#include "ulog.h"

namespace {

// A recording that begins with a look-back's history writes all of it at
// once; a disk that takes longer than this for it loses the rest of it.
constexpr std::chrono::seconds HistoryDeadline{30};

constexpr size_t TsPacket = 188;
constexpr uint8_t TsSync = 0x47;

enum class TStepKind { Unit, Skip, Need, Bad };
struct TStep {
    TStepKind Kind = TStepKind::Bad;
    size_t Length = 0;
    bool Header = false;  // Ogg: a BOS page
    uint64_t Granule = 0;
};

uint32_t Be32SyncSafe(const uint8_t* p) {
    return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7) |
           uint32_t(p[3] & 0x7F);
}

// An ID3v2 tag at p (packed audio of HLS may carry one per segment).
TStep Id3At(const uint8_t* p, size_t avail) {
    if (avail < 10) return {TStepKind::Need};
    if (p[3] == 0xFF || p[4] == 0xFF || (p[6] | p[7] | p[8] | p[9]) & 0x80) return {TStepKind::Bad};
    const size_t length = 10 + Be32SyncSafe(p + 6) + ((p[5] & 0x10) ? 10 : 0);
    return {TStepKind::Skip, length};
}

}  // namespace

size_t Mp3FrameLength(const uint8_t* p) {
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
    if (layer == 1 && !mpeg1) return 72 * bitrate / sampleRate + padding;
    return 144 * bitrate / sampleRate + padding;
}

namespace {

size_t AdtsFrameLength(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || ((p[2] >> 2) & 0xF) > 12) return 0;
    const size_t length = (size_t(p[3] & 3) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
    return length >= 7 ? length : 0;
}

// A page from the shared Ogg page reader; Need until its header and segment table are in.
TStep OggPageAt(const uint8_t* p, size_t avail) {
    if (avail < kw::ogg::kPageHeaderBytes) return {TStepKind::Need};
    if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return {TStepKind::Bad};
    if (avail < kw::ogg::kPageHeaderBytes + p[26]) return {TStepKind::Need};
    const size_t size = kw::ogg::PageSize(p, avail);
    if (size == 0) return {TStepKind::Bad};
    return {TStepKind::Unit, size, kw::ogg::IsBeginningOfStream(p), kw::ogg::Granule(p)};
}

}  // namespace

TRawKind RawKindOfExtension(const std::string& ext) {
    if (ext == ".aac") return TRawKind::Adts;
    if (ext == ".ogg") return TRawKind::Ogg;
    return TRawKind::Mp3;
}

// ---- TRawFramer --------------------------------------------------------------

void TRawFramer::Reset() {
    Pending.clear();
    Packets.clear();
    Locked = false;
    Container = TContainer::Unknown;
    AudioPid = -1;
    OggHeaders = false;
}

void TRawFramer::NextAt(uint64_t offset) {
    if (!Packets.empty()) return;
    PendingStart = offset != NoOffset && offset >= Pending.size() ? offset - Pending.size() : NoOffset;
}

void TRawFramer::Resume(uint64_t offset) {
    if (PendingStart == NoOffset && Pending.empty() && Packets.empty()) PendingStart = offset;
}

void TRawFramer::Feed(const uint8_t* data, size_t length, const TUnitSink& sink) {
    if (Container == TContainer::Unknown) {
        if (Kind == TRawKind::Ogg) {
            Container = TContainer::Elementary;
        } else {
            Packets.append(reinterpret_cast<const char*>(data), length);
            if (Packets.size() < 4 * TsPacket) return;
            Container = LooksLikeTransport() ? TContainer::Transport : TContainer::Elementary;
            std::string first;
            first.swap(Packets);
            Feed(reinterpret_cast<const uint8_t*>(first.data()), first.size(), sink);
            return;
        }
    }
    if (Container == TContainer::Transport)
        FeedTransport(data, length, sink);
    else
        FeedElementary(data, length, sink);
}

// Three sync bytes a packet apart within the first packet's length.
bool TRawFramer::LooksLikeTransport() const {
    auto sync = [this](size_t at) { return static_cast<uint8_t>(Packets[at]) == TsSync; };
    for (size_t i = 0; i < TsPacket; ++i)
        if (sync(i) && sync(i + TsPacket) && sync(i + 2 * TsPacket)) return true;
    return false;
}

// HLS segments in MPEG-TS: the payload of the audio elementary stream (the
// first PES stream with an audio stream id) without its PES headers.
void TRawFramer::FeedTransport(const uint8_t* data, size_t length, const TUnitSink& sink) {
    Packets.append(reinterpret_cast<const char*>(data), length);
    size_t pos = 0;
    while (Packets.size() - pos >= TsPacket) {
        const auto* p = reinterpret_cast<const uint8_t*>(Packets.data() + pos);
        if (p[0] != TsSync) {
            ++pos;
            continue;
        }
        pos += TsPacket;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        const bool unitStart = (p[1] & 0x40) != 0;
        const int adaptation = (p[3] >> 4) & 3;
        if (!(adaptation & 1)) continue;
        size_t offset = 4;
        if (adaptation & 2) offset += 1 + size_t(p[4]);
        if (offset >= TsPacket) continue;
        const uint8_t* payload = p + offset;
        size_t payloadLength = TsPacket - offset;
        if (unitStart && payloadLength >= 9 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
            const bool audio = payload[3] >= 0xC0 && payload[3] <= 0xDF;
            if (AudioPid < 0 && audio) AudioPid = pid;
            if (pid != AudioPid) continue;
            const size_t header = 9 + size_t(payload[8]);
            if (header > payloadLength) continue;
            payload += header;
            payloadLength -= header;
        }
        if (pid == AudioPid) FeedElementary(payload, payloadLength, sink);
    }
    Packets.erase(0, pos);
}

long TRawFramer::UnitAt(size_t pos) const {
    const auto* p = reinterpret_cast<const uint8_t*>(Pending.data() + pos);
    const size_t avail = Pending.size() - pos;
    if (avail < 6) return 0;
    size_t length = Kind == TRawKind::Adts ? 0 : Mp3FrameLength(p);
    // The two sync words differ in the layer bits: no frame is both.
    if (Kind == TRawKind::Adts || (Kind == TRawKind::Mp3OrAdts && length == 0)) length = AdtsFrameLength(p);
    return length == 0 ? -1 : static_cast<long>(length);
}

void TRawFramer::FeedElementary(const uint8_t* data, size_t length, const TUnitSink& sink) {
    Pending.append(reinterpret_cast<const char*>(data), length);
    size_t pos = 0;
    while (pos < Pending.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(Pending.data() + pos);
        const size_t avail = Pending.size() - pos;
        if (Kind == TRawKind::Ogg) {
            const TStep page = OggPageAt(p, avail);
            if (page.Kind == TStepKind::Need) break;
            if (page.Kind == TStepKind::Bad) {
                ++pos;
                continue;
            }
            if (avail < page.Length) break;
            if (page.Header) OggHeaders = true;
            const bool header = OggHeaders && kw::ogg::IsHeaderPage(page.Header, page.Granule);
            if (!header) OggHeaders = false;
            CurrentUnit = PendingStart == NoOffset ? NoOffset : PendingStart + pos;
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
        const long unit = UnitAt(pos);
        if (unit == 0) break;
        if (unit < 0) {
            Locked = false;
            ++pos;
            continue;
        }
        const size_t frame = static_cast<size_t>(unit);
        if (!Locked) {  // a lone sync word may be chance: the next frame must follow
            if (avail < frame + 6) break;
            if (UnitAt(pos + frame) <= 0) {
                ++pos;
                continue;
            }
        }
        if (avail < frame) break;
        Locked = true;
        CurrentUnit = Container == TContainer::Transport || PendingStart == NoOffset ? NoOffset : PendingStart + pos;
        sink(p, frame, false);
        pos += frame;
    }
    Pending.erase(0, pos);
    if (PendingStart != NoOffset) PendingStart += pos;
    if (Pending.size() > MaxPending) {  // no unit in a megabyte: start over
        const size_t dropped = Pending.size();
        Reset();
        if (PendingStart != NoOffset) PendingStart += dropped;
    }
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

void TRawRecordSink::StartFramer(const TLock&, TRawKind kind) {
    Framer = TRawFramer(kind);
    Framer.StartsAt(StreamBytes);
}

bool TRawRecordSink::Start(const std::string& path, TRawKind kind, const std::string& prefix) {
    return StartAt(path, kind, prefix, NoOffset);
}

bool TRawRecordSink::StartAt(const std::string& path, TRawKind kind, const std::string& prefix, uint64_t offset) {
    TLock lock(Lock);
    if (File.IsOpen()) Release(lock, Held.size());
    File.Reset();
    const TRawKind following = Framer.KindOfUnits();
    if (following == kind || (following == TRawKind::Mp3OrAdts && kind != TRawKind::Ogg)) {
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
        if (!File.IsOpen()) StartFramer(lock, ogg ? TRawKind::Ogg : TRawKind::Mp3OrAdts);
    }
    Framer.Resume(StreamBytes);
    StreamBytes += length;
    Framer.Feed(static_cast<const uint8_t*>(data), length,
                [this, &lock](const uint8_t* unit, size_t size, bool header) { Hold(lock, unit, size, header); });
}

bool TRawRecordSink::StartWithHistory(const std::string& path, TRawKind kind, const std::string& prefix) {
    TLock lock(Lock);
    if (File.IsOpen()) Release(lock, Held.size());
    File.Reset();
    Held.clear();  // the live units held are in the history as well
    HeldBytes = 0;
    // The history is the live stream's own earlier data: a fresh framer
    // finds its first unit (an Ogg history begins with its chain's headers)
    // and the live data goes on where the history ends.
    Framer = TRawFramer(kind);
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
