// A title saved from the buffer; see utitle_save.h.
//
// It is one recording of one title whose audio all comes from the buffer:
// a recorder of its own (per title, no live channel) with a sink of its own
// for the original audio, or lame fed from the buffer, so the file's name,
// tags and marks are those of a per-title recording.
#include "utitle_save.h"

#include <exception>
#include <vector>

#include "ulog.h"
#include "ulookback_lame.h"
#include "urecorder_raw.h"

namespace {

// The reader's bytes into `sink`, as a recording's history.
void CopyInto(TRawRecordSink& sink, TTsSession& session, TTsReader& reader) {
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        const uint32_t n = session.Read(reader, chunk.data(), static_cast<uint32_t>(chunk.size()));
        if (n == 0) return;
        sink.FeedHistory(chunk.data(), n);
    }
}

TRecorderArgs RecorderArgs(const TTitleSaveArgs& args) {
    TRecorderArgs recorder;
    recorder.Kind = rkInstant;
    recorder.Station = args.Station;
    recorder.Options = {TRecordSplit::PerTitle, args.Format};
    recorder.Folder = args.Folder;
    recorder.AppFolder = args.AppFolder;
    recorder.StreamExt = args.StreamExt;
    recorder.FromTitleStart = true;
    recorder.Began = args.Began;
    return recorder;
}

TFinishResult Save(const TTitleSaveArgs& args, bool& readerTaken) {
    TRawRecordSink sink;
    TRecorderArgs recorderArgs = RecorderArgs(args);
    recorderArgs.RawStart = [&](const std::string& path, kw::RawKind kind, const std::string& prefix) {
        if (!sink.StartWithHistory(path, kind, prefix)) return false;
        CopyInto(sink, *args.Session, *args.Reader);
        return true;
    };
    recorderArgs.LameStart = [&](const std::string& path) {
        readerTaken = true;  // freed with lame's stream from now on
        return TLookbackLame::StartOn(args.Session, args.Reader, LameProgram(args.AppFolder), path);
    };
    TRecorder recorder(std::move(recorderArgs), sink);
    int32_t error = 0;
    if (!recorder.Start(0, args.Title, error)) {
        PLAYER_LOG("recorder", "the title's file did not start (error %d)", error);
        return {};
    }
    std::vector<TRecordingFinish> files = recorder.Stop(args.WholeTitle);
    if (files.empty()) return {};
    files.front().Work();
    return *files.front().Result;
}

}  // namespace

TFinishResult SaveTitleFromBuffer(const TTitleSaveArgs& args) {
    bool readerTaken = false;
    TFinishResult result;
    try {
        result = Save(args, readerTaken);
    } catch (const std::exception& error) {
        PLAYER_LOG("recorder", "saving the title failed: %s", error.what());
        result = {};
    }
    if (!readerTaken) args.Session->Release(args.Reader);
    return result;
}
