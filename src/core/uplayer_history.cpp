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
    const uint64_t id = FHistory.Add(Now(), CurrentStation.Name, CurrentStation.Url, title);
    if (id == 0) return;
    if (marked) BufferTitles.NameNewest(id);
    Events.HistoryChanged();
}

std::string TPlayerCore::TitleSaveBlocker(uint64_t id) const {
    if (std::find(TitlesSaving.begin(), TitlesSaving.end(), id) != TitlesSaving.end()) return SavingText;
    if (!Timeshift) return NoBufferText;
    const TBufferTitles::TSpan span = BufferTitles.Find(id);
    if (!span.Found || span.Start < 0 || span.Start < Timeshift->Trimmed.load()) return StartGoneText;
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
    args.Format = Recording.Options().Format;
    args.Folder = Folders.Recordings;
    args.AppFolder = Folders.Program;
    args.StreamExt = StreamExt;
    args.Session = TsSession;
    // A running title: as far as the buffer holds it now.
    args.WholeTitle = !span.Running;
    args.Reader =
        TsSession->NewReader(Timeshift.get(), span.Start, span.Running ? Timeshift->Written.load() : span.End);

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
    if (!StartRecordingFinishThread(Workers, std::move(work), entry->Title, 0, std::move(finished))) {
        TsSession->Release(args.Reader);
        failure = NoWorkerText;
        return false;
    }
    TitlesSaving.push_back(id);
    return true;
}
