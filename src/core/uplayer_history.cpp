// The titles heard in the player core, and "Titel speichern": a title's
// audio taken from the buffer while it still holds it. Runs on the GUI
// thread; the file is written on a worker.
#include <algorithm>
#include <memory>

#include "uplayer_core.h"
#include "urecorder.h"
#include "utimeshift.h"
#include "utitle_save.h"

namespace {

const char* const NoBufferText =
    "Ohne Puffer: Titel lassen sich speichern, solange der Rückblick oder Timeshift sie hält";
const char* const StartGoneText = "Der Puffer enthält den Anfang dieses Titels nicht mehr";
const char* const EndUnknownText = "Das Ende dieses Titels ist im Puffer nicht bekannt";
const char* const SavingText = "Dieser Titel wird gerade gespeichert";
const char* const NoWorkerText = "Der Titel konnte nicht gespeichert werden: kein Arbeits-Thread.";

}  // namespace

void TPlayerCore::NoteTitleHeard(const std::string& title, bool marked) {
    const uint64_t id = FHistory.Add(Now(), Conn.FCurrentStation.Name, Conn.FCurrentStation.Url, title);
    if (id == 0) return;
    if (marked) BufferTitles.NameNewest(id);
    Events.HistoryChanged();
}

std::string TPlayerCore::TitleSaveBlocker(uint64_t id) const {
    if (std::find(TitlesSaving.begin(), TitlesSaving.end(), id) != TitlesSaving.end()) return SavingText;
    if (!Ts.FTimeshift) return NoBufferText;
    const TBufferTitles::TSpan span = BufferTitles.Find(id);
    if (!span.Found || span.Start < 0 || span.Start < Ts.FTimeshift->Trimmed.load()) return StartGoneText;
    if (!span.Running && span.End < span.Start) return EndUnknownText;
    return {};
}

bool TPlayerCore::SaveTitle(uint64_t id, TTitleSaved done, std::string& failure) {
    failure = TitleSaveBlocker(id);
    const THistoryEntry* entry = FHistory.Find(id);
    if (failure.empty() && entry == nullptr) failure = StartGoneText;
    if (!failure.empty()) return false;
    const TBufferTitles::TSpan span = BufferTitles.Find(id);
    TTitleSaveArgs args;
    args.Station = {entry->Station, entry->StationUrl, {}};
    args.Title = entry->Title;
    args.Began = entry->Time;
    args.Format = FRecording.Options().Format;
    args.Folder = FFolders.Recordings;
    args.AppFolder = FFolders.Program;
    args.StreamExt = Meta.FStreamExt;
    args.Session = Ts.FTsSession;
    // A running title: as far as the buffer holds it now.
    args.WholeTitle = !span.Running;
    const int64_t end = span.Running ? Ts.FTimeshift->Written.load() : span.End;
    args.Reader = Ts.FTsSession->NewReader(Ts.FTimeshift.get(), span.Start, end);

    auto result = std::make_shared<TFinishResult>();
    auto work = [args, result] {
        *result = SaveTitleFromBuffer(args);
        return result->Outcome == TFinishOutcome::Saved || result->Outcome == TFinishOutcome::SavedWithoutTags;
    };
    // The window hears of it only while the core lives (the hand-off is refused after).
    auto finished = [this, id, result, done = std::move(done)](int32_t, const std::string&, bool) {
        std::erase(TitlesSaving, id);
        if (done) done(*result);
    };
    if (!StartRecordingFinishThread(FWorkers, std::move(work), entry->Title, 0, std::move(finished))) {
        Ts.FTsSession->Release(args.Reader);
        failure = NoWorkerText;
        return false;
    }
    TitlesSaving.push_back(id);
    return true;
}
