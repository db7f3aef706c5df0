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

#include "ubass.h"
#include "ulookback_lame.h"
#include "urecorder_raw.h"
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
// already exists. Any other failure (an unwritable folder, say) leaves the
// name unclaimed to the writer, which will fail on it by itself.
enum class TClaim { Claimed, Taken, Unclaimed };
TClaim ClaimFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return TClaim::Claimed;
    }
    return errno == EEXIST ? TClaim::Taken : TClaim::Unclaimed;
}

// A file name that no earlier recording uses: two recordings started within
// the same second would otherwise share it, and the second would overwrite
// the first. The chosen file is created empty at once, so a writer that has
// not opened its output yet cannot lose the name to a later start.
std::string ClaimRecordingPath(const std::string& base, const std::string& ext, bool& claimed) {
    constexpr int MaxSuffix = 1000;
    std::string candidate = base + ext;
    for (int n = 2;; ++n) {
        const TClaim claim = ClaimFile(candidate);
        if (claim != TClaim::Taken || n > MaxSuffix) {
            claimed = claim == TClaim::Claimed;
            return candidate;
        }
        candidate = base + "_" + std::to_string(n) + ext;
    }
}

std::string HiddenPartPath(const std::string& path, size_t part) {
    const std::filesystem::path file(path);
    return (file.parent_path() / ("." + file.filename().string() + ".teil" + std::to_string(part))).string();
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
    std::error_code error;
    if (std::filesystem::exists(marked, error) || ::rename(path.c_str(), marked.c_str()) != 0) return path;
    return marked;
}

bool HoldsData(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::string LameProgram(const std::string& appFolder) { return EncoderProgram(appFolder); }

std::string LameCommandLine(const std::string& appFolder, const std::string& recordFile) {
    return "\"" + EncoderProgram(appFolder) + "\" -b 128 - \"" + recordFile + "\"";
}

std::string LameContinuationCommandLine(const std::string& appFolder, const std::string& partFile) {
    return "\"" + EncoderProgram(appFolder) + "\" -b 128 -t - \"" + partFile + "\"";
}

TRecorder::TRecorder(TRecorderArgs args, TRawRecordSink& raw) : ArgsValue(std::move(args)), Raw(raw) {}

TRecorder::~TRecorder() {
    if (Open && !Lame()) Raw.Stop();
}

std::string TRecorder::Extension() const { return Lame() ? ".mp3" : ArgsValue.StreamExt; }

bool TRecorder::Start(kw_handle channel, const std::string& title, int32_t& error) {
    StartTime = Now();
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
    const TDateTime now = Now();
    std::string folder = ArgsValue.Folder;
    std::string stem = SessionFileStem(ArgsValue.Station.Name, now);
    if (perTitle) {
        folder += "/" + SafeFileName(ArgsValue.Station.Name);
        stem = TitleFileStem(now, title);
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    TFile file;
    file.Path = ClaimRecordingPath(folder + "/" + stem, Extension(), file.Claimed);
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
        started = ArgsValue.RawStart ? ArgsValue.RawStart(file.Path, kind, file.Tag)
                                     : Raw.Start(file.Path, kind, file.Tag);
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

void TRecorder::SetTags(TFile& file, const std::string& title, TDateTime date) const {
    const TRecordTags tags = TagsForRecording(title, ArgsValue.Station.Name, ArgsValue.Station.Url, date);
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
}

bool TRecorder::ChannelBack(kw_handle channel) {
    if (!Open || !WaitingValue) return true;
    WaitingValue = false;
    if (!Lame()) return true;  // the download goes on into the same file
    int32_t error = 0;
    const std::string part = HiddenPartPath(Current.Path, Current.Parts.size() + 1);
    return StartPart(channel, part, true, error);
}

std::vector<TRecordingFinish> TRecorder::TitleChanged(kw_handle channel, const std::string& title) {
    if (!Open || WaitingValue || title == Title) return {};
    Title = title;
    if (ArgsValue.Options.Split != TRecordSplit::PerTitle || title.empty()) return {};
    TFile previous = Current;
    const bool whole = previous.Titled && !previous.Partial;
    const bool isShort = (SteadyMs() - previous.StartedMs) < ShortTitleSeconds * 1000;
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
        const std::string folder = ArgsValue.Folder + "/" + SafeFileName(ArgsValue.Station.Name);
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        const TDateTime now = Now();
        next.Path = ClaimRecordingPath(folder + "/" + TitleFileStem(now, title), Extension(), next.Claimed);
        next.StartedMs = SteadyMs();
        next.Titled = true;
        SetTags(next, title, now);
        // Cut at the title's first byte in the stream when the engine knows it.
        const kw_qword at = Bass.ChannelGetPosition ? Bass.ChannelGetPosition(channel, KW_POS_TITLE_STREAM)
                                                    : ~kw_qword(0);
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
    if (previous.Partial) previous.Mark = PartialMark;
    else if (whole && isShort) previous.Mark = ShortMark;
    return {Finish(std::move(previous))};
}

std::vector<TRecordingFinish> TRecorder::Stop() {
    if (!Open) return {};
    Open = false;
    WaitingValue = false;
    TFile last = std::move(Current);
    Current = TFile{};
    if (last.Partial) last.Mark = PartialMark;
    if (!Lame()) {
        Raw.Stop();
        last.Parts = {TPart{0, last.Path}};
        last.Tag.clear();
    }
    return {Finish(std::move(last))};
}

TRecordingFinish TRecorder::Finish(TFile file) {
    for (const TPart& part : file.Parts)
        if (part.Buffered) part.Buffered->EndNow();  // the file ends with what is there now
    TRecordingFinish finish;
    finish.File = file.Mark.empty() ? file.Path : WithMark(file.Path, file.Mark);
    finish.Work = [file = std::move(file)]() {
        bool completed = false;
        std::vector<std::string> parts;
        for (size_t i = 0; i < file.Parts.size(); ++i) {
            const TPart& part = file.Parts[i];
            if (part.Encoder != 0 || part.Buffered) {
                const bool done = part.Buffered ? part.Buffered->Finish() : FinishRecording(part.Encoder, part.Path);
                if (i == 0) completed = done;
            } else if (i == 0) {
                completed = HoldsData(part.Path);
            }
            if (HoldsData(part.Path)) parts.push_back(part.Path);
        }
        if (completed && (!file.Tag.empty() || parts.size() > 1)) JoinParts(file.Path, file.Tag, parts);
        for (size_t i = 1; i < file.Parts.size(); ++i) ::unlink(file.Parts[i].Path.c_str());
        if (completed && file.Ogg) WriteOggTags(file.Path, file.OggTags);
        if (completed) PutMark(file.Path, file.Mark);
        return completed;
    };
    return finish;
}
