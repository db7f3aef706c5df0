// One recording from start to stop; see urecorder.h.
#include "urecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "diag_log.h"
#include "ubass.h"
#include "ulookback_lame.h"
#include "urecorder_length.h"
#include "urecorder_raw.h"
#include "urecorder_trouble.h"
#include "uthreads.h"
#include "ulog.h"
#include "ucore_text.h"

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string EncoderProgram(const std::string& appFolder) {
    std::string encoder = appFolder + "lame";
    struct stat info {};
    if (::stat(encoder.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) encoder = "lame";
    return encoder;
}

// Claims `path` by creating it empty; Taken when something of that name
// already exists; Unclaimed, with the errno, when it cannot be created (an
// unwritable folder, say).
enum class TClaim { Claimed, Taken, Unclaimed };
TClaim ClaimFile(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return TClaim::Claimed;
    }
    error = errno;
    return errno == EEXIST ? TClaim::Taken : TClaim::Unclaimed;
}

// A file name that no earlier recording uses: two recordings started within
// the same second would otherwise share it, and the second would overwrite
// the first. The chosen file is created empty at once, so a writer that has
// not opened its output yet cannot lose the name to a later start.
std::string ClaimRecordingPath(const std::string& base, const std::string& ext, bool& claimed, int& error) {
    constexpr int MaxSuffix = 1000;
    std::string candidate = base + ext;
    error = 0;
    for (int n = 2;; ++n) {
        const TClaim claim = ClaimFile(candidate, error);
        if (claim != TClaim::Taken || n > MaxSuffix) {
            claimed = claim == TClaim::Claimed;
            if (claimed) error = 0;
            return candidate;
        }
        candidate = base + "_" + std::to_string(n) + ext;
    }
}

std::string HiddenPartPath(const std::string& path, size_t part) {
    const std::filesystem::path file(path);
    return (file.parent_path() / ("." + file.filename().string() + ".teil" + std::to_string(part))).string();
}

// A hidden part file for the continuation after part `first` - 1, created
// empty so that the encoder never writes through something planted under
// its name; a taken name gives way to the next number. Empty when none can
// be made.
std::string ClaimPartPath(const std::string& path, size_t first) {
    constexpr size_t MaxTries = 100;
    for (size_t part = first; part < first + MaxTries; ++part) {
        const std::string candidate = HiddenPartPath(path, part);
        int error = 0;
        const TClaim claim = ClaimFile(candidate, error);
        if (claim == TClaim::Claimed) return candidate;
        if (claim == TClaim::Unclaimed) break;
    }
    return {};
}

bool CopyInto(int out, const std::string& path, int64_t skip) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    bool ok = ::lseek(in, skip, SEEK_SET) == skip;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    ::close(in);
    return ok;
}

// lame's first frame carries the LAME tag with the frame count of its own
// part; a joined file must not claim that length, so it is left out.
int64_t LameTagFrameLength(const std::string& path) {
    uint8_t head[192] = {};
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    const ssize_t n = ::read(in, head, sizeof head);
    ::close(in);
    if (n < 4) return 0;
    const size_t frame = kw::MpegAudioFrameLength(head);
    if (frame == 0 || frame > static_cast<size_t>(n)) return 0;
    for (size_t i = 4; i + 4 <= frame && i < 64; ++i)
        if (std::memcmp(head + i, "Xing", 4) == 0 || std::memcmp(head + i, "Info", 4) == 0)
            return static_cast<int64_t>(frame);
    return 0;
}

// The file's final form: `tag`, then the parts in order (the first may be
// the file itself), written beside it and renamed over it.
bool JoinParts(const std::string& path, const std::string& tag, const std::vector<std::string>& parts) {
    std::string temp = std::filesystem::path(path).parent_path().string() + "/.aufnahme.tmp-XXXXXX";
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        PLAYER_LOG("recorder", "no temporary file for %s (errno %d)", path.c_str(), errno);
        return false;
    }
    bool ok = tag.empty() || ::write(out, tag.data(), tag.size()) == static_cast<ssize_t>(tag.size());
    const int64_t skip = parts.size() > 1 ? LameTagFrameLength(parts[0]) : 0;
    for (size_t i = 0; ok && i < parts.size(); ++i) ok = CopyInto(out, parts[i], i == 0 ? skip : 0);
    ::fchmod(out, 0644);
    ok = ::close(out) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        PLAYER_LOG("recorder", "joining the parts of %s failed", path.c_str());
        ::unlink(temp.c_str());
    }
    return ok;
}

// Gives the finished file its mark; the unmarked name stays when the marked
// one is taken.
std::string PutMark(const std::string& path, const std::string& mark) {
    if (mark.empty()) return path;
    const std::string marked = WithMark(path, mark);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, marked.c_str(), RENAME_NOREPLACE) != 0) return path;
    return marked;
}

bool HoldsData(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// A folder by `path`'s name, created with its parents; false when something
// that is no folder has the name.
bool MakeFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

// Names the file gets by what it holds: a title's beginning or end cut off,
// or a whole title shorter than a song (by its audio, where it tells).
std::string MarkOf(bool partial, bool endCut, bool titled, double seconds) {
    std::string mark;
    if (partial) mark = PartialMark;
    else if (titled && !endCut && seconds < ShortTitleSeconds) mark = ShortMark;
    if (titled && endCut) mark += EndCutMark;
    return mark;
}

}  // namespace

std::string LameProgram(const std::string& appFolder) { return EncoderProgram(appFolder); }

std::string LameCommandLine(const std::string& appFolder, const std::string& recordFile) {
    return "\"" + EncoderProgram(appFolder) + "\" -b 128 - \"" + recordFile + "\"";
}

std::string LameContinuationCommandLine(const std::string& appFolder, const std::string& partFile) {
    return "\"" + EncoderProgram(appFolder) + "\" -b 128 -t - \"" + partFile + "\"";
}

// A position in the live stream's bytes (KW_POS_TITLE_STREAM, KW_POS_STREAM);
// ~0 when not known.
static kw_qword StreamPosition(kw_handle channel, uint32_t mode) {
    if (channel == 0 || !Bass.ChannelGetPosition) return ~kw_qword(0);
    return Bass.ChannelGetPosition(channel, mode);
}

// The stream byte of what is heard now, for the original audio's start and end.
static uint64_t StreamByteHeard(kw_handle channel) {
    const kw_qword at = StreamPosition(channel, KW_POS_STREAM);
    return at == ~kw_qword(0) ? kw::RawFramer::kNoOffset : uint64_t(at);
}

TRecorder::TRecorder(TRecorderArgs args, TRawRecordSink& raw) : ArgsValue(std::move(args)), Raw(raw) {}

TRecorder::~TRecorder() {
    if (Open && !Lame()) Raw.Stop();
}

std::string TRecorder::Extension() const { return Lame() ? ".mp3" : ArgsValue.StreamExt; }

bool TRecorder::Start(kw_handle channel, const std::string& title, int32_t& error) {
    StartTime = Now();
    Channel = channel;
    Title = title;
    const bool fromTitleStart = ArgsValue.FromTitleStart && (Lame() ? bool(ArgsValue.LameStart) : bool(ArgsValue.RawStart));
    Open = OpenFile(channel, title, !fromTitleStart, error);
    ArgsValue.RawStart = nullptr;  // they may refer to a buffer that goes
    ArgsValue.LameStart = nullptr;
    ArgsValue.FromTitleStart = false;
    return Open;
}

bool TRecorder::OpenFile(kw_handle channel, const std::string& title, bool partial, int32_t& error,
                         kw_handle splitFrom) {
    const bool perTitle = ArgsValue.Options.Split == TRecordSplit::PerTitle && !title.empty();
    const TDateTime now = ArgsValue.Began > 0 && !Open ? ArgsValue.Began : Now();
    std::string folder = ArgsValue.Folder;
    std::string stem = SessionFileStem(ArgsValue.Station.Name, now);
    if (perTitle) {
        folder = TitleFolder();
        stem = TitleFileStem(now, title);
    }
    TFile file;
    file.Path = ClaimRecordingPath(folder + "/" + stem, Extension(), file.Claimed, CreateErrorValue);
    if (!file.Claimed) {
        KW_DIAG("klangwerft", "recorder", "cannot create %s (errno %d)", file.Path.c_str(), CreateErrorValue);
        if (error == 0) error = KW_ERROR_FILEOPEN;
        return false;
    }
    file.StartedMs = SteadyMs();
    file.Partial = perTitle && partial;
    file.Titled = perTitle;
    SetTags(file, title, now);
    bool started;
    std::shared_ptr<TLookbackLame> buffered = Lame() && ArgsValue.LameStart ? ArgsValue.LameStart(file.Path) : nullptr;
    if (buffered) {
        file.Parts.push_back(TPart{0, file.Path, std::move(buffered)});
        std::swap(Current, file);
        started = true;
    } else if (Lame()) {
        if (ArgsValue.LameStart) file.Partial = perTitle;  // begins at the live point after all
        std::swap(Current, file);
        started = StartPart(channel, Current.Path, false, error, splitFrom);
        if (!started) std::swap(Current, file);
    } else if (!Open) {
        const kw::RawKind kind = RawKindOfExtension(Extension());
        started = ArgsValue.RawStart && ArgsValue.RawStart(file.Path, kind, file.Tag);
        if (!started && ArgsValue.RawStart) file.Partial = perTitle;  // begins at the live point after all
        if (!started) started = Raw.StartAt(file.Path, kind, file.Tag, StreamByteHeard(channel));
        if (started) std::swap(Current, file);
    } else {
        started = false;  // the caller cuts; see TitleChanged
    }
    if (!started) {
        if (!Lame() && error == 0) error = KW_ERROR_FILEOPEN;
        if (file.Claimed) ::unlink(file.Path.c_str());
    }
    return started;
}

std::string TRecorder::TitleFolder() {
    if (!TitleFolderValue.empty()) return TitleFolderValue;
    const std::string station = ArgsValue.Folder + "/" + SafeFileName(ArgsValue.Station.Name);
    constexpr int MaxSuffix = 100;
    TitleFolderValue = station;
    for (int n = 2; n <= MaxSuffix && !MakeFolder(TitleFolderValue); ++n)
        TitleFolderValue = station + "_" + std::to_string(n);
    return TitleFolderValue;
}

std::string TRecorder::FileFolder() const { return std::filesystem::path(Current.Path).parent_path().string(); }

void TRecorder::SetTags(TFile& file, const std::string& title, TDateTime date) const {
    const TRecordTags tags = TagsForRecording(title, ArgsValue.Station.Name, ArgsValue.Station.Url, date, ArgsValue.CoverFile);
    file.Ogg = Extension() == ".ogg";
    if (file.Ogg) file.OggTags = tags;
    else file.Tag = Id3v2Tag(tags);
}

// The running encoder's audio goes on in the program of `command` from
// where the title heard now began, not from when it is shown; 0 when the
// engine cannot tell or cut there.
static kw_handle SplitAtTitle(kw_handle channel, kw_handle running, const std::string& command) {
    if (running == 0 || !Bass.Encode_Split || !Bass.ChannelGetPosition) return 0;
    const kw_qword from = Bass.ChannelGetPosition(channel, KW_POS_TITLE);
    if (from == ~kw_qword(0)) return 0;
    const kw_handle encoder = Bass.Encode_Split(running, from, command.c_str());
    if (encoder == 0)
        PLAYER_LOG("recorder", "no cut at the title's start (error %d)", Bass.ErrorGetCode());
    return encoder;
}

bool TRecorder::StartPart(kw_handle channel, const std::string& path, bool continuation, int32_t& error,
                          kw_handle splitFrom) {
    const std::string command = continuation ? LameContinuationCommandLine(ArgsValue.AppFolder, path)
                                              : LameCommandLine(ArgsValue.AppFolder, path);
    kw_handle encoder = SplitAtTitle(channel, splitFrom, command);
    if (encoder == 0) encoder = Bass.Encode_Start(channel, command.c_str(), 0, nullptr, nullptr);
    if (encoder == 0) {
        error = Bass.ErrorGetCode();
        PLAYER_LOG("recorder", "lame did not start for %s (error %d)", path.c_str(), error);
        return false;
    }
    Current.Parts.push_back(TPart{encoder, path});
    return true;
}

void TRecorder::ChannelLost() {
    if (Open) WaitingValue = true;
    Channel = 0;
}

bool TRecorder::ChannelBack(kw_handle channel) {
    if (!Open || !WaitingValue) return true;
    WaitingValue = false;
    Channel = channel;
    if (!Lame()) return true;  // the download goes on into the same file
    int32_t error = 0;
    const std::string part = ClaimPartPath(Current.Path, Current.Parts.size() + 1);
    if (part.empty()) {
        PLAYER_LOG("recorder", "no part file beside %s (errno %d)", Current.Path.c_str(), errno);
        return false;
    }
    return StartPart(channel, part, true, error);
}

std::vector<TRecordingFinish> TRecorder::TitleChanged(kw_handle channel, const std::string& title) {
    if (!Open || WaitingValue || title == Title) return {};
    Title = title;
    if (ArgsValue.Options.Split != TRecordSplit::PerTitle || title.empty()) return {};
    TFile previous = Current;
    int32_t error = 0;
    if (Lame()) {
        const kw_handle running = Encoder();
        Current = TFile{};
        if (!OpenFile(channel, title, false, error, running)) {
            Current = previous;  // the title goes on in the file it began in
            return {};
        }
    } else {
        TFile next;
        const std::string folder = TitleFolder();
        const TDateTime now = Now();
        next.Path = ClaimRecordingPath(folder + "/" + TitleFileStem(now, title), Extension(), next.Claimed,
                                       CreateErrorValue);
        next.StartedMs = SteadyMs();
        next.Titled = true;
        SetTags(next, title, now);
        // Cut at the title's first byte in the stream when the engine knows it.
        const kw_qword at = StreamPosition(channel, KW_POS_TITLE_STREAM);
        const int64_t written =
            at == ~kw_qword(0) ? Raw.Cut(next.Path, next.Tag) : Raw.CutAt(next.Path, next.Tag, at);
        if (written < 0) {
            if (next.Claimed) ::unlink(next.Path.c_str());
            return {};
        }
        Current = next;
        previous.Parts = {TPart{0, previous.Path}};
        previous.Tag.clear();  // written in front already
    }
    return {Finish(std::move(previous))};
}

std::vector<TRecordingFinish> TRecorder::Stop(bool titleEnded) {
    if (!Open) return {};
    Open = false;
    WaitingValue = false;
    TFile last = std::move(Current);
    Current = TFile{};
    last.EndCut = !titleEnded;
    if (!Lame()) {
        Raw.StopAt(StreamByteHeard(Channel));  // the file ends with what was heard
        last.Parts = {TPart{0, last.Path}};
        last.Tag.clear();
    }
    return {Finish(std::move(last))};
}

TRecordingFinish TRecorder::Finish(TFile file) {
    for (const TPart& part : file.Parts)
        if (part.Buffered) part.Buffered->EndNow();  // the file ends with what is there now
    file.EndedMs = SteadyMs();
    TRecordingFinish finish;
    finish.File = file.Path;
    finish.Work = [file = std::move(file), result = finish.Result]() {
        *result = Complete(file);
        return result->Outcome == TFinishOutcome::Saved || result->Outcome == TFinishOutcome::SavedWithoutTags;
    };
    return finish;
}

std::string TRecorder::Watch(kw_handle channel, std::string& notice) {
    notice.clear();
    if (!Open || WaitingValue) return {};
    if (Lame()) return WatchEncoder(channel, notice);
    const int error = Raw.WriteError();
    return error != 0 ? StorageTroubleText(error) : std::string();
}

std::string TRecorder::WatchEncoder(kw_handle channel, std::string& notice) {
    if (!Bass.Encode_IsActive || Current.Parts.empty()) return {};
    TPart& part = Current.Parts.back();
    if (!part.Died) {
        if (part.Buffered || part.Encoder == 0 || Bass.Encode_IsActive(part.Encoder) != KW_ACTIVE_STOPPED) return {};
        part.Died = true;
        KW_DIAG("klangwerft", "recorder", "the encoder of %s ended by itself", part.Path.c_str());
        RetryAtMs = 0;
    }
    if (SteadyMs() < RetryAtMs) return Trouble;
    return RestartEncoder(channel, notice);
}

// A dead encoder is started again into a continuation part, as after a
// reconnect, unless the folder takes no data (then it would die again) or
// it keeps dying.
std::string TRecorder::RestartEncoder(kw_handle channel, std::string& notice) {
    constexpr int64_t RetryMs = 5000, CrashWindowMs = 60000;
    constexpr size_t MaxRestarts = 3;
    const int64_t now = SteadyMs();
    RetryAtMs = now + RetryMs;
    if (const int error = ProbeFolder(FileFolder()); error != 0) return Trouble = StorageTroubleText(error);
    std::erase_if(RestartsMs, [&](int64_t at) { return now - at > CrashWindowMs; });
    if (RestartsMs.size() >= MaxRestarts) return Trouble = "Encoder abgestürzt";
    const std::string part = ClaimPartPath(Current.Path, Current.Parts.size() + 1);
    if (part.empty()) return Trouble = StorageTroubleText(errno != 0 ? errno : EIO);
    int32_t error = 0;
    if (!StartPart(channel, part, true, error))
        return Trouble = "Encoder startet nicht (Fehler " + std::to_string(error) + ")";
    RestartsMs.push_back(now);
    notice = Trouble.empty() ? "Der Encoder ist abgestürzt; die Aufnahme läuft in einem neuen Teil weiter."
                             : "Die Aufnahme läuft wieder.";
    Trouble.clear();
    return {};
}

// Worker: finishes the encoders, joins the parts behind the tag, removes a
// file without audio, tags and marks the rest.
TFinishResult TRecorder::Complete(const TFile& file) {
    TFinishResult result;
    result.File = file.Path;
    bool stopped = true;  // every encoder stopped by us (not one that died) finished its part
    std::vector<std::string> parts;
    for (const TPart& part : file.Parts) {
        if (part.Encoder != 0 || part.Buffered) {
            const bool done = part.Buffered ? part.Buffered->Finish() : FinishRecording(part.Encoder, part.Path);
            if (!done && !part.Died) stopped = false;
        }
        if (HoldsData(part.Path)) parts.push_back(part.Path);
    }
    const auto removeParts = [&file] {
        for (size_t i = 1; i < file.Parts.size(); ++i) ::unlink(file.Parts[i].Path.c_str());
    };
    if (parts.empty()) {
        ::unlink(file.Path.c_str());  // the claimed name, empty
        removeParts();
        result.Outcome = stopped ? TFinishOutcome::Empty : TFinishOutcome::Failed;
        return result;
    }
    bool tagged = true;
    if (!file.Tag.empty() || parts.size() > 1 || parts[0] != file.Path) {
        if (JoinParts(file.Path, file.Tag, parts)) {
            removeParts();
        } else if (parts[0] == file.Path) {
            tagged = false;  // lame's own file stands; later parts stay beside it
        } else {
            return result;  // the audio stays in its hidden parts
        }
    } else {
        removeParts();
    }
    if (file.Ogg && !WriteOggTags(file.Path, file.OggTags)) tagged = false;
    double seconds = AudioSeconds(file.Path);
    if (seconds == 0) {
        ::unlink(file.Path.c_str());
        result.Outcome = stopped ? TFinishOutcome::Empty : TFinishOutcome::Failed;
        return result;
    }
    if (seconds < 0) seconds = static_cast<double>(file.EndedMs - file.StartedMs) / 1000.0;
    result.File = PutMark(file.Path, MarkOf(file.Partial, file.EndCut, file.Titled, seconds));
    if (!stopped) return result;
    result.Outcome = tagged ? TFinishOutcome::Saved : TFinishOutcome::SavedWithoutTags;
    return result;
}
