// Timeshift buffer file and its callbacks.
#include "utimeshift.h"

#include <glib.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "urecorder_raw.h"
#include "ulog.h"
#include "ucore_text.h"

const kw_file_procs TsFileProcs = {&TsCloseProc, &TsLengthProc, &TsReadProc, &TsSeekProc};

namespace {

using THeld = std::unique_lock<std::mutex>;

constexpr int32_t DefaultRate = 16000;  // 128 kbit/s
constexpr double MeasureAfterSeconds = 8.0;
constexpr auto ReadWait = std::chrono::milliseconds(25);
constexpr int64_t TrimStep = 256 * 1024;
constexpr size_t HistoryChunk = 64 * 1024;
constexpr int64_t MaxChainHeaderBytes = 1 << 20;

// Writes all of `data` at `offset`. False on any failure, also on a write
// that takes nothing.
bool WriteAllAt(int fd, const uint8_t* data, size_t length, int64_t offset) {
    while (length > 0) {
        ssize_t n = pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Reads up to `length` bytes at `offset`; the count read, 0 on failure.
size_t ReadAt(int fd, void* buffer, size_t length, int64_t offset) {
    for (;;) {
        ssize_t n = pread(fd, buffer, length, offset);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

// Decides where an Ogg reader starts, once the data allows it.
void ResolveStart(const THeld& /*sessionLock*/, TTsReader& reader) {
    TOggPageIndex::TStart start = reader.Buffer->OggPages.StartFor(reader.RequestedOffset);
    if (!start.Known) return;
    reader.StartPending = false;
    reader.HeaderPos = start.HeaderStart;
    reader.HeaderEnd = start.HeaderEnd;
    reader.ReadPos = start.ReadPos;
}

// Cuts [from, to) out of the file; the disk space goes, offsets stay.
bool PunchHole(int fd, int64_t from, int64_t to) {
    if (to <= from) return true;
    return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) == 0;
}

// The file takes no more data: the buffer ends with what it holds.
void MarkFull(TTimeshift& buffer) {
    buffer.FullAtSeconds = buffer.ElapsedSeconds();
    buffer.FullSince = Now();
    buffer.Full = true;
    buffer.Writing = false;
}

// A rolling buffer drops what lies beyond its length, in steps of at least
// TrimStep so that the file system is not asked at every block. An Ogg
// buffer keeps the header pages of the chain its oldest data belongs to.
void TrimLocked(const THeld& /*sessionLock*/, TTimeshift& buffer) {
    const double seconds = buffer.RollSeconds.load();
    if (!(seconds > 0)) return;
    const auto keep = static_cast<int64_t>(std::min(seconds * buffer.BytesPerSecond(), 1e15));
    int64_t target = buffer.Written.load() - keep;
    const int64_t trimmed = buffer.Trimmed.load();
    if (target - trimmed < TrimStep) return;
    const TOggPageIndex::TChain chain = buffer.OggPages.ChainAt(target);
    // The oldest data falls among a chain's header pages (or the chain shows
    // no audio yet): the chain stays whole, or what follows cannot be decoded.
    // Header pages that never end are no headers: trimmed as data.
    const bool amongHeaders = chain.HeaderEnd < 0 ? buffer.Written.load() - chain.Start <= MaxChainHeaderBytes
                                                  : chain.HeaderEnd > target;
    if (chain.Start >= 0 && amongHeaders) {
        target = std::min(target, chain.Start);
        if (target <= trimmed) return;
    }
    const int fd = buffer.FileStream.Get();
    bool ok;
    if (chain.Start >= 0 && chain.HeaderEnd > chain.Start && chain.HeaderEnd <= target)
        ok = PunchHole(fd, trimmed, std::max(trimmed, chain.Start)) &&
             PunchHole(fd, std::max(trimmed, chain.HeaderEnd), target);
    else
        ok = PunchHole(fd, trimmed, target);
    if (!ok) {
        // Without holes the file would only grow: the look-back ends with
        // what it holds rather than filling the disk.
        PLAYER_LOG("lookback", "cannot trim the look-back buffer: %s", g_strerror(errno));
        MarkFull(buffer);
        return;
    }
    buffer.Trimmed = target;
    buffer.OggPages.Forget(target);
}

// Appends to the buffer; a failure stops it growing: it is full.
void AppendLocked(const THeld& held, TTimeshift& buffer, const uint8_t* data, size_t length) {
    if (!WriteAllAt(buffer.FileStream.Get(), data, length, buffer.Written.load())) {
        const int cause = errno;
        PLAYER_LOG("lookback", "buffer full after %lld bytes: %s", static_cast<long long>(buffer.Written.load()),
                  g_strerror(cause));
        MarkFull(buffer);
        return;
    }
    buffer.Written += static_cast<int64_t>(length);
    buffer.OggPages.Feed(data, length);
    TrimLocked(held, buffer);
}

enum class TReadStep { Delivered, End, Wait };

// One attempt of a read.
TReadStep TryRead(const THeld& held, TTsReader& reader, uint8_t* dest, uint32_t length, uint32_t& delivered) {
    delivered = 0;
    if (reader.Closed || reader.Buffer == nullptr) return TReadStep::End;
    TTimeshift& buffer = *reader.Buffer;
    if (reader.StartPending) ResolveStart(held, reader);
    // A rolling buffer dropped what this reader had not read yet: it goes
    // on with the oldest data held (the decoder finds the next frame).
    if (!reader.StartPending && reader.ReadPos < buffer.Trimmed.load()) reader.ReadPos = buffer.Trimmed.load();
    if (!reader.StartPending) {
        int64_t* pos = &reader.ReadPos;
        const int64_t end = reader.EndPos >= 0 ? std::min(reader.EndPos, buffer.Written.load()) : buffer.Written.load();
        int64_t available = end - reader.ReadPos;
        if (reader.EndPos >= 0 && available <= 0 && reader.HeaderPos >= reader.HeaderEnd) return TReadStep::End;
        if (reader.HeaderPos < reader.HeaderEnd) {
            pos = &reader.HeaderPos;
            available = reader.HeaderEnd - reader.HeaderPos;
        }
        if (available > 0) {
            size_t wanted = static_cast<size_t>(std::min<int64_t>(length, available));
            size_t got = ReadAt(buffer.FileStream.Get(), dest, wanted, *pos);
            *pos += static_cast<int64_t>(got);
            delivered = static_cast<uint32_t>(got);
            // A file that cannot be read ends the stream.
            return TReadStep::Delivered;
        }
    }
    return buffer.Writing ? TReadStep::Wait : TReadStep::End;
}

}  // namespace

// ---- TFileHandle -------------------------------------------------------------

TFileHandle::~TFileHandle() { Reset(); }

void TFileHandle::Reset() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
}

// ---- TTimeshift --------------------------------------------------------------

namespace {
// Creates the file, for reading and writing, where nothing is yet: an
// existing file or link is neither truncated nor followed. The lock tells a
// later start's clean-up that the file is in use.
int CreateBufferFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "timeshift file " + path);
    flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}
}  // namespace

TTimeshift::TTimeshift(const std::string& path, int32_t bytesPerSecond)
    : FileStream(CreateBufferFile(path)),
      FileName(path),
      StartTime(Now()),
      NominalRate(bytesPerSecond > 0 ? bytesPerSecond : DefaultRate) {
    Writing = true;
}

TTimeshift::~TTimeshift() {
    Writing = false;
    FileStream.Reset();
    std::error_code ignored;
    std::filesystem::remove(FileName, ignored);
}

double TTimeshift::ElapsedSeconds() const {
    if (Full) return FullAtSeconds;
    return (Now() - StartTime) * 86400.0 - GapSeconds.load();
}

double TTimeshift::OldestSeconds() const {
    const int64_t trimmed = Trimmed.load();
    return trimmed > 0 ? static_cast<double>(trimmed) / BytesPerSecond() : 0.0;
}

double TTimeshift::BytesPerSecond() const {
    double elapsed = ElapsedSeconds();
    int64_t written = Written.load();
    if (elapsed >= MeasureAfterSeconds && written > 0) return static_cast<double>(written) / elapsed;
    return NominalRate;
}

// ---- Callbacks ---------------------------------------------------------------

void TsDownloadProc(const void* buffer, uint32_t length, void* user) {
    if (user != nullptr) static_cast<TTsSession*>(user)->Download(buffer, length);
}

void TsStreamProc(const void* buffer, uint32_t length, void* user) {
    const auto* feed = static_cast<const TTsFeed*>(user);
    if (feed != nullptr && feed->Session != nullptr) feed->Session->Download(*feed, buffer, length);
}

uint32_t TsReadProc(void* buffer, uint32_t length, void* user) {
    auto* reader = static_cast<PTsReader>(user);
    if (reader == nullptr || reader->Session == nullptr) return 0;
    return reader->Session->Read(*reader, buffer, length);
}

// The engine calls this once, when the stream is freed and its reading has
// stopped: the reader is no longer needed by anyone.
void TsCloseProc(void* user) {
    auto* reader = static_cast<PTsReader>(user);
    if (reader != nullptr && reader->Session != nullptr) reader->Session->Release(reader);
}

kw_qword TsLengthProc(void* /*user*/) { return 0; }

kw_bool TsSeekProc(kw_qword /*offset*/, void* /*user*/) { return 0; }

// ---- TTsSession --------------------------------------------------------------

TTsSession::TTsSession(std::shared_ptr<TRawRecordSink> recordTap) : RecordTap(std::move(recordTap)) {
    for (TTsFeed& feed : Feeds) feed.Session = this;
}

void TTsSession::Download(const void* buffer, uint32_t length) {
    const TOrder order(FeedOrder);
    Take(order, buffer, length);
}

void TTsSession::Download(const TTsFeed& feed, const void* buffer, uint32_t length) {
    const TOrder order(FeedOrder);
    if (feed.Stream == CurrentStream) Take(order, buffer, length);
}

TTsFeed* TTsSession::BeginStream() {
    const TOrder order(FeedOrder);
    Take(order, nullptr, 0);  // whatever came before has ended
    ++CurrentStream;
    TTsFeed& feed = Feeds[CurrentStream % Feeds.size()];
    feed.Stream = CurrentStream;
    return &feed;
}

void TTsSession::Take(const TOrder& /*order*/, const void* buffer, uint32_t length) {
    // A recording of the original audio is fed in the same order as the
    // buffer, so that StartWithHistory can join it without a gap; but outside
    // the session's lock, which the window and the readers take too.
    {
        THeld held(Lock);
        if (buffer == nullptr || length == 0) {  // the download ended
            LiveOgg.Reset();
            StreamBytes = 0;
        } else {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            LiveOgg.Feed(bytes, length);
            if (Active != nullptr && Active->Writing) {
                if (StreamBytes == 0) {  // a new stream begins here
                    Active->StreamFrom = Active->Written.load();
                    Active->StreamBase = Active->StreamFrom;
                }
                AppendLocked(held, *Active, bytes, length);
            }
            StreamBytes += length;
        }
    }
    if (RecordTap) RecordTap->Feed(buffer, length);
}

uint32_t TTsSession::Read(TTsReader& reader, void* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) return 0;
    for (;;) {
        uint32_t delivered = 0;
        TReadStep step;
        {
            THeld held(Lock);
            step = TryRead(held, reader, static_cast<uint8_t*>(buffer), length, delivered);
        }
        if (step != TReadStep::Wait) return delivered;
        std::this_thread::sleep_for(ReadWait);
    }
}

void TTsSession::Release(PTsReader reader) {
    THeld held(Lock);
    std::erase_if(Readers, [reader](const std::unique_ptr<TTsReader>& r) { return r.get() == reader; });
}

void TTsSession::SetActive(TTimeshift* buffer) {
    THeld held(Lock);
    Active = buffer;
    if (buffer == nullptr || !buffer->Writing) return;
    if (buffer->Written.load() == 0) {
        // An Ogg stream paused in its middle: begin with the chain's headers and
        // the page in progress, so the buffer decodes from its first byte.
        std::string start = LiveOgg.StartBytes();
        if (!start.empty())
            AppendLocked(held, *buffer, reinterpret_cast<const uint8_t*>(start.data()), start.size());
    }
    // The next downloaded byte lands at the end.
    buffer->StreamFrom = buffer->Written.load();
    buffer->StreamBase = buffer->StreamFrom - static_cast<int64_t>(StreamBytes);
}

int64_t TTsSession::OffsetOfStreamByte(const TTimeshift& buffer, uint64_t streamOffset) {
    THeld held(Lock);
    if (&buffer != Active || streamOffset > StreamBytes) return -1;
    const int64_t offset = buffer.StreamBase + static_cast<int64_t>(streamOffset);
    return offset >= buffer.StreamFrom && offset <= buffer.Written.load() ? offset : -1;
}

void TTsSession::SetRolling(TTimeshift& buffer, double seconds) {
    THeld held(Lock);
    buffer.RollSeconds = seconds > 0 ? seconds : 0.0;
}

bool TTsSession::StartWithHistory(TTimeshift& buffer, int64_t offset, const std::function<bool()>& begin,
                                  const THistoryFeed& feed, bool& started) {
    started = false;
    const std::lock_guard order(FeedOrder);  // no download in between
    int64_t written = 0;
    TOggPageIndex::TStart from;
    // The live stream's bytes lie in the buffer from liveFrom on (at their
    // stream offset + liveBase) when it is the buffer the stream feeds.
    int64_t liveFrom = std::numeric_limits<int64_t>::max(), liveBase = 0;
    {
        THeld held(Lock);
        written = buffer.Written.load();
        if (offset < buffer.Trimmed.load() || offset > written) return false;
        from = buffer.OggPages.StartFor(offset);
        if (&buffer == Active && buffer.Writing && StreamBytes > 0) {
            liveFrom = buffer.StreamFrom;
            liveBase = buffer.StreamBase;
        }
    }
    if (!from.Known) from = TOggPageIndex::TStart{true, 0, 0, offset};
    // The history is read and handed on without the session's lock: only a
    // download appends or trims, and FeedOrder keeps it out until the end,
    // while the window and the buffer's readers go on (feeding may wait for
    // the recording's writer).
    started = begin();
    if (!started) return true;
    // In pieces: a long title must not be held in memory as a whole.
    std::vector<uint8_t> chunk(HistoryChunk);
    const auto pass = [&](int64_t pos, int64_t end, bool placed) {
        while (pos < end) {
            // A piece lies wholly before the live stream's bytes or among them.
            const int64_t limit = pos < liveFrom ? std::min(end, liveFrom) : end;
            const size_t want = static_cast<size_t>(std::min<int64_t>(limit - pos, HistoryChunk));
            const size_t got = ReadAt(buffer.FileStream.Get(), chunk.data(), want, pos);
            if (got == 0) return;  // unreadable: the live data goes on from here
            const bool live = placed && pos >= liveFrom;
            feed(chunk.data(), got, live ? static_cast<uint64_t>(pos - liveBase) : UINT64_MAX);
            pos += static_cast<int64_t>(got);
        }
    };
    pass(from.HeaderStart, from.HeaderEnd, false);
    pass(from.ReadPos, written, true);
    return true;
}

void TTsSession::StopWriting(TTimeshift& buffer) {
    THeld held(Lock);
    if (buffer.Writing) buffer.StoppedAt = Now();
    buffer.Writing = false;
}

bool TTsSession::ResumeWriting(TTimeshift& buffer) {
    THeld held(Lock);
    if (buffer.Full) return false;
    if (!buffer.Writing) {
        if (buffer.StoppedAt > 0)
            buffer.GapSeconds = buffer.GapSeconds.load() + std::max(0.0, (Now() - buffer.StoppedAt) * 86400.0);
        buffer.StoppedAt = 0;
        // An Ogg page cut short by the loss would break the page structure
        // that readers start by: it goes, and the new chain begins with its
        // headers (what came before this moment was not kept).
        const int64_t pagesEnd = buffer.OggPages.DropPageInProgress();
        buffer.Writing = true;
        if (pagesEnd >= 0) {
            buffer.Written = std::clamp(pagesEnd, buffer.Trimmed.load(), buffer.Written.load());
            const std::string start = LiveOgg.StartBytes();
            if (!start.empty())
                AppendLocked(held, buffer, reinterpret_cast<const uint8_t*>(start.data()), start.size());
        }
    }
    Active = &buffer;
    buffer.StreamFrom = buffer.Written.load();
    buffer.StreamBase = buffer.StreamFrom - static_cast<int64_t>(StreamBytes);
    return buffer.Writing;
}

PTsReader TTsSession::NewReader(TTimeshift* buffer, int64_t offset) {
    auto reader = std::make_unique<TTsReader>();
    reader->Session = this;
    reader->Buffer = buffer;
    reader->ReadPos = offset;
    reader->RequestedOffset = offset;
    reader->StartPending = buffer != nullptr;
    THeld held(Lock);
    if (reader->StartPending) ResolveStart(held, *reader);
    PTsReader result = reader.get();
    Readers.push_back(std::move(reader));
    return result;
}

void TTsSession::CloseReader(PTsReader reader) {
    if (reader == nullptr) return;
    THeld held(Lock);
    reader->Closed = true;
}

void TTsSession::EndHeldReader(PTsReader reader, bool now) {
    THeld held(Lock);
    const auto found = std::find_if(Readers.begin(), Readers.end(),
                                    [reader](const std::unique_ptr<TTsReader>& r) { return r.get() == reader; });
    if (found == Readers.end()) return;
    if (now || reader->Buffer == nullptr) reader->Closed = true;
    else reader->EndPos = reader->Buffer->Written.load();
}

void TTsSession::DetachAll() {
    THeld held(Lock);
    Active = nullptr;
    for (auto& reader : Readers) {
        reader->Closed = true;
        reader->Buffer = nullptr;
    }
}

void TTsSession::ReleaseReaderOfOpen(int32_t openToken) {
    if (openToken == 0) return;
    THeld held(Lock);
    std::erase_if(Readers, [openToken](const std::unique_ptr<TTsReader>& r) { return r->OpenToken == openToken; });
}

size_t TTsSession::ReaderCount() {
    THeld held(Lock);
    return Readers.size();
}

bool TTsSession::Holds(const TTsReader* reader) {
    THeld held(Lock);
    return std::any_of(Readers.begin(), Readers.end(),
                       [reader](const std::unique_ptr<TTsReader>& r) { return r.get() == reader; });
}

// ---- Buffer files and leftovers -------------------------------------------------

namespace {

constexpr std::string_view BufferPrefix = "Timeshift_", BufferMarker = ".puffer", BufferFolderName = ".puffer";
constexpr std::string_view BufferExtensions[] = {".mp3", ".aac", ".ogg"};
constexpr size_t RandomChars = 6;
constexpr int CreateAttempts = 64;

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "_yyyy-mm-dd_hh-nn-ss" at the end of `s`.
bool EndsWithTimeStamp(std::string_view s) {
    constexpr std::string_view Shape = "_0000-00-00_00-00-00";
    if (s.size() < Shape.size()) return false;
    const std::string_view tail = s.substr(s.size() - Shape.size());
    for (size_t i = 0; i < Shape.size(); ++i) {
        const bool digit = tail[i] >= '0' && tail[i] <= '9';
        if (Shape[i] == '0' ? !digit : tail[i] != Shape[i]) return false;
    }
    return true;
}

// The stem of `name` when it is "Timeshift_" + something + one of our
// extensions; empty otherwise.
std::string_view BufferStem(std::string_view name) {
    if (!name.starts_with(BufferPrefix)) return {};
    for (std::string_view ext : BufferExtensions)
        if (EndsWith(name, ext)) return name.substr(0, name.size() - ext.size());
    return {};
}

// As CreateTimeshiftBuffer names a buffer: "..._<time stamp>_<random>" + ext.
bool IsBufferName(std::string_view name) {
    const std::string_view stem = BufferStem(name);
    if (stem.size() < BufferPrefix.size() + RandomChars + 1) return false;
    const std::string_view random = stem.substr(stem.size() - RandomChars);
    return std::all_of(random.begin(), random.end(), IsAlnum) &&
           EndsWithTimeStamp(stem.substr(0, stem.size() - RandomChars - 1)) &&
           stem[stem.size() - RandomChars - 1] == '_';
}

// The earlier form beside the recordings: "..._<time stamp>.puffer" + ext.
bool IsEarlierBufferName(std::string_view name) {
    const std::string_view stem = BufferStem(name);
    return EndsWith(stem, BufferMarker) && EndsWithTimeStamp(stem.substr(0, stem.size() - BufferMarker.size()));
}

std::string RandomLetters() {
    constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t bytes[RandomChars];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw std::system_error(errno, std::generic_category(), "no random name for a timeshift file");
    std::string letters;
    for (uint8_t b : bytes) letters += Letters[b % Letters.size()];
    return letters;
}

// Opens the buffer folder without following a link; -1 when it is not this
// user's own folder. One left open to others is closed to them first.
int OpenBufferFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fd;
    struct stat st {};
    const bool own = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (!own || ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Deletes `name` in `dir` when it is a plain file of this user that no
// running player holds.
void DeleteUnusedFile(int dir, const char* name) {
    const TFileHandle file(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.Get() < 0 || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return;
    if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0) return;  // in use
    unlinkat(dir, name, 0);
}

// Calls `each` for every entry of the folder `dir` (which it keeps open).
template <class TEach>
void ForEachEntry(int dir, TEach each) {
    const int listed = dup(dir);
    if (listed < 0) return;
    DIR* list = fdopendir(listed);
    if (list == nullptr) {
        close(listed);
        return;
    }
    while (const dirent* entry = readdir(list)) each(entry->d_name);
    closedir(list);
}

}  // namespace

std::string TimeshiftBufferFolder(const std::string& recordingsFolder) {
    return recordingsFolder + "/" + std::string(BufferFolderName);
}

std::unique_ptr<TTimeshift> CreateTimeshiftBuffer(const std::string& recordingsFolder,
                                                  const std::string& stationName, const std::string& ext,
                                                  int32_t bytesPerSecond) {
    const std::string folder = TimeshiftBufferFolder(recordingsFolder);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "timeshift folder " + folder);
    const TFileHandle checked(OpenBufferFolder(folder));
    if (checked.Get() < 0) throw std::system_error(errno, std::generic_category(), "timeshift folder " + folder);
    const std::string stem =
        folder + "/" + std::string(BufferPrefix) + SafeFileName(stationName) + "_" + FormatFileTimeStamp(Now()) + "_";
    for (int attempt = 1;; ++attempt) {
        try {
            return std::make_unique<TTimeshift>(stem + RandomLetters() + ext, bytesPerSecond);
        } catch (const std::system_error& error) {
            if (error.code().value() != EEXIST || attempt == CreateAttempts) throw;
        }
    }
}

void DeleteLeftoverTimeshiftFiles(const std::string& recordingsFolder) {
    const TFileHandle recordings(
        open(recordingsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (recordings.Get() < 0) return;
    ForEachEntry(recordings.Get(), [&](const char* name) {
        if (IsEarlierBufferName(name)) DeleteUnusedFile(recordings.Get(), name);
    });
    const TFileHandle buffers(OpenBufferFolder(TimeshiftBufferFolder(recordingsFolder)));
    if (buffers.Get() < 0) return;
    ForEachEntry(buffers.Get(), [&](const char* name) {
        if (IsBufferName(name)) DeleteUnusedFile(buffers.Get(), name);
    });
}

int32_t BufferRateOfBitrate(int32_t kbits) {
    const int64_t rate = static_cast<int64_t>(kbits) * 125;
    if (rate <= 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(rate, std::numeric_limits<int32_t>::max()));
}
