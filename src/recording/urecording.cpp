// The player's recording; see urecording.h.
#include "urecording.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "diag_log.h"
#include "urecorder_raw.h"
#include "ulog.h"
#include "urecorder_trouble.h"
#include "ucore_folder.h"

namespace {

// Runs at most one recording at a time and mirrors its condition in State, calling the Changed
// hook when the views should look again. Start builds a TRecorder from the request; a title change
// or Stop takes finished files from it, and FinishFiles hands their completion to Hooks.RunFinish.
// Results return through Finished, where StopToken lets only the newest completion reach State.
// The raw sink belongs to this object and is lent to each recorder in turn.
constexpr const char* FolderFailedText = "Der Ordner AUFNAHME konnte nicht angelegt werden.";
constexpr const char* FileFailedText = "Die Aufnahmedatei konnte nicht angelegt werden.";

bool EnsureFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories also returns false for a folder that already exists, so the answer comes
    // from looking at the path afterwards. The error_code overloads report failure without
    // throwing a filesystem_error.
    return std::filesystem::is_directory(folder, error);
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string EncoderFailedText(int errorCode) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "Die Aufnahme konnte nicht gestartet werden (Fehler %d).\n"
                  "Liegt lame im Ordner des Players oder ist es installiert "
                  "(sudo apt install lame)?",
                  errorCode);
    return buffer;
}

// AppFolder is taken from the member Folders, not from the moved parameter; this relies on Folders
// being declared first. The default runner keeps a reference to `workers`, which must therefore
// stay valid as long as files can be finished.
TRecording::TRecording(TWorkers& workers, TFolders folders, const TRecordOptions& options, THooks hooks)
    : Folders(std::move(folders)), AppFolder(Folders.User), Hooks(std::move(hooks)), OptionsValue(options),
      Raw(std::make_shared<TRawRecordSink>()),
      Alive(std::make_shared<TRecording*>(this)) {
    if (!Hooks.RunFinish)
        Hooks.RunFinish = [&workers](std::function<bool()> work, const std::string& file, int32_t token,
                                     TRecordingDone done) {
            return StartRecordingFinishThread(workers, std::move(work), file, token, std::move(done));
        };
}

TRecording::~TRecording() = default;

void TRecording::Announce() {
    if (Hooks.Changed) Hooks.Changed();
}

bool TRecording::Start(const TRecordRequest& request, std::string& failure) {
    failure.clear();
    if (request.Channel == 0 || Current) return false;
    const std::string folder = Folders.Recordings;
    if (!EnsureFolder(folder)) {
        failure = FolderFailedText;
        return false;
    }
    TRecorderArgs args;
    args.Kind = request.Kind;
    args.Station = request.Station;
    // Only a timer recording gets an end; for other kinds a time in the request is dropped.
    args.End = request.Kind == rkTimer ? request.End : 0;
    args.Options = OptionsValue;
    args.RawStart = request.RawStart;
    args.LameStart = request.LameStart;
    args.FromTitleStart = request.FromTitleStart;
    args.Folder = folder;
    args.AppFolder = Folders.Program;
    args.StreamExt = request.StreamExt;
    args.CoverFile = request.CoverFile;
    // The recorder stays local until it has started, so a failed start leaves Current and State
    // untouched. It works on *Raw by reference; Raw is declared before Current and so is destroyed
    // after it.
    auto recorder = std::make_unique<TRecorder>(args, *Raw);
    int32_t error = 0;
    if (!recorder->Start(request.Channel, request.Title, error)) {
        // A storage cause from the recorder goes first; only without one does the format decide
        // between the lame text and the general file text.
        if (recorder->CreateError() != 0)
            failure = std::string("Die Aufnahmedatei konnte nicht angelegt werden: ") +
                      StorageTroubleText(recorder->CreateError()) + ".";
        else
            failure = OptionsValue.Format == TRecordFormat::Lame ? EncoderFailedText(error) : FileFailedText;
        return false;
    }
    Current = std::move(recorder);
    State.Kind = request.Kind;
    State.Encoder = Current->Encoder();
    State.File = Current->CurrentFile();
    State.Start = Current->StartedAt();
    State.Waiting = false;
    State.LastFile.clear();
    State.LastFailed = false;
    State.LastOutcome = TFinishOutcome::Saved;
    State.Trouble.clear();
    State.FinishingFile.clear();
    ++StopToken;  // an earlier recording still finishing no longer shows
    Announce();
    return true;
}

// Completing a file may take a while (lame finishes its input, a hanging one
// is killed after 10 s; parts are joined and tagged), so that happens on a
// worker; the state tells "saved" or "failed" when it is done.
void TRecording::FinishFiles(std::vector<TRecordingFinish> files) {
    for (TRecordingFinish& finish : files) {
        // Each file takes a token of its own. With three files numbered 5, 6 and 7, State names
        // the last one as finishing and accepts only the result of 7, in whatever order they
        // complete.
        const int32_t token = ++StopToken;
        State.FinishingFile = FileNamePart(finish.File);
        const std::string file = finish.File;
        // A copy is kept because RunFinish receives the original by move. When no worker starts,
        // the copy runs right here, and the caller waits until the file is complete.
        std::function<bool()> work = finish.Work;
        const std::shared_ptr<TFinishResult> result = finish.Result;
        // The callback holds only a weak reference: if this object is gone when a worker reports,
        // lock() fails and the result is dropped.
        const std::weak_ptr<TRecording*> alive = Alive;
        const auto done = [alive, result](int32_t stopToken, const std::string&, bool) {
            if (const auto self = alive.lock()) (*self)->Finished(stopToken, *result);
        };
        if (!Hooks.RunFinish(std::move(finish.Work), file, token, done)) {
            work();
            Finished(token, *result);
        }
    }
}

void TRecording::Stop() {
    if (Current) {
        std::vector<TRecordingFinish> files = Current->Stop();
        Current.reset();
        State.Encoder = 0;
        State.Waiting = false;
        State.Trouble.clear();
        FinishFiles(std::move(files));
    }
    // With nothing running, Stop ends here and announces nothing.
    if (State.Kind == rkNone) return;
    State.Kind = rkNone;
    Announce();
}

void TRecording::StationChanged() {
    // A file still being completed belongs to this change: its note follows.
    if (State.Kind != rkNone || !State.FinishingFile.empty()) return;
    if (State.LastFile.empty() && !State.LastFailed) return;
    State.LastFile.clear();
    State.LastFailed = false;
    Announce();
}

void TRecording::ConnectionLost() {
    if (!Current) return;
    // State.Kind stays set, so Recording() remains true while the recorder waits for the stream.
    Current->ChannelLost();
    State.Encoder = 0;
    State.Waiting = Current->Waiting();
    Announce();
}

void TRecording::ConnectionBack(kw_handle channel) {
    // Ignored unless the recorder is waiting, so a reconnect without a loss before it changes
    // nothing.
    if (!Current || !Current->Waiting() || channel == 0) return;
    if (!Current->ChannelBack(channel)) {
        // Stop completes what was recorded and announces the change itself.
        Stop();
        return;
    }
    State.Encoder = Current->Encoder();
    State.Waiting = false;
    Announce();
}

void TRecording::TitleChanged(kw_handle channel, const std::string& title) {
    if (!Current || channel == 0) return;
    std::vector<TRecordingFinish> files = Current->TitleChanged(channel, title);
    // No finished file means no cut was made, so State stays as it is.
    if (files.empty()) return;
    // State must name the new file before FinishFiles runs, because that may call Finished, and so
    // the Changed hook, at once when no worker starts.
    State.Encoder = Current->Encoder();
    State.File = Current->CurrentFile();
    FinishFiles(std::move(files));
    Announce();
}

void TRecording::Watch(kw_handle channel) {
    if (!Current) return;
    std::string notice;
    const std::string trouble = Current->Watch(channel, notice);
    State.Encoder = Current->Encoder();
    if (trouble == State.Trouble && notice.empty()) return;
    if (trouble != State.Trouble) KW_DIAG("klangwerft", "recorder", "%s", trouble.empty() ? "stored again" : trouble.c_str());
    // Must be worked out before State.Trouble is overwritten, or it would always be false. A new
    // trouble reaches the hook once; the same text on the next call returns early above, and its
    // end is announced but passed to the Trouble hook only if there is a notice.
    const bool news = !trouble.empty() && trouble != State.Trouble;
    State.Trouble = trouble;
    if (Hooks.Trouble && news) Hooks.Trouble(RecordingFailedText(trouble));
    if (Hooks.Trouble && !notice.empty()) Hooks.Trouble(notice);
    Announce();
}

void TRecording::Finished(int32_t token, const TFinishResult& result) {
    // A newer completion or a new recording has raised StopToken, so this result no longer belongs
    // to what State shows.
    if (token != StopToken) return;
    State.FinishingFile.clear();
    State.LastFile = FileNamePart(result.File);
    State.LastOutcome = result.Outcome;
    // An empty file counts as failed too; LastOutcome keeps the two apart.
    State.LastFailed = result.Outcome == TFinishOutcome::Failed || result.Outcome == TFinishOutcome::Empty;
    Announce();
}

void TRecording::SetOptions(const TRecordOptions& options) {
    // The choice takes effect in memory even when player.ini cannot be written; that failure is
    // only logged.
    OptionsValue = options;
    if (!SaveRecordOptions(AppFolder, options)) PLAYER_LOG("recorder", "player.ini not written");
}
