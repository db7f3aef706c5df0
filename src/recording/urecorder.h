// One recording of the live stream from start to stop: its files, their
// names and tags, its pauses while the connection is down, its cuts at title
// changes. The recorder knows nothing of the window; it is given the station,
// the kind, the end time and the options, and is told of the live channel,
// its loss and return and the running title. Runs on the GUI thread.
//
// Formats:
//   MP3 (lame): the encoder add-on runs lame on the decoded live channel; a
//     title's file is cut from the running encoder where the title began in
//     the audio (BASS_Encode_Split), else started when it is shown. A
//     reconnect starts a continuation part (a hidden file beside the
//     recording); when the file is finished its parts are joined into the one
//     file, the gap left out. The tag is put in front then.
//   Original: the downloaded bytes go into the file as they are (see
//     urecorder_raw.h), a title's file from the unit holding the title's
//     first byte in the stream; a reconnect simply continues the same file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kwaudio.h"
#include "ucore_clock.h"
#include "ucore_settings.h"
#include "ucore_stations.h"
#include "urecorder_raw.h"
#include "urecorder_tags.h"

class TRawRecordSink;
class TLookbackLame;

enum RecordKind : int32_t { rkNone = 0, rkInstant = 1, rkTimer = 2 };

struct TRecorderArgs {
    ::RecordKind Kind = rkInstant;
    TStation Station;             // its name names the files; its address is the comment tag
    TDateTime End = 0;            // a timer recording's end; 0: until stopped
    TRecordOptions Options;
    std::string Folder;           // the recordings folder, AUFNAHME
    std::string AppFolder;        // the program folder: its own lame is preferred
    std::string StreamExt = ".mp3";  // the stream's own format: ".mp3", ".aac", ".ogg"
    std::string CoverFile;        // the station's logo (PNG or JPEG) as the files' cover; empty: none
    // Original format: starts the first file in place of RawRecordStart, e.g.
    // with the running title's audio from the look-back buffer.
    std::function<bool(const std::string& path, kw::RawKind kind, const std::string& prefix)> RawStart;
    // MP3 (lame): writes the first file in place of lame on the live
    // channel, e.g. from the look-back buffer; nil: it could not start.
    std::function<std::shared_ptr<TLookbackLame>(const std::string& path)> LameStart;
    bool FromTitleStart = false;  // RawStart or LameStart begins at the running title's start
    // When the first title began, for its file's name and tag (a title saved
    // from a buffer); 0: at the start.
    TDateTime Began = 0;
};

// What became of one finished file.
enum class TFinishOutcome {
    Saved,
    SavedWithoutTags,  // the audio is there, its tag could not be added
    Empty,             // it held no audio and is gone
    Failed,
};
struct TFinishResult {
    TFinishOutcome Outcome = TFinishOutcome::Failed;
    std::string File;  // its final path, mark included
};

// Completes one file; runs on a worker. `File` is its path as known when it
// ends (the mark is decided by its audio length, so `Result` has the final
// one); Work fills `Result` and tells whether a file with audio was kept.
struct TRecordingFinish {
    std::string File;
    std::function<bool()> Work;
    std::shared_ptr<TFinishResult> Result = std::make_shared<TFinishResult>();
};

class TRecorder {
public:
    // `raw` writes the original audio (it outlives the recorder).
    TRecorder(TRecorderArgs args, TRawRecordSink& raw);
    ~TRecorder();
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    // Begins the first file on `channel` with the running `title`. False
    // with the error code (KW_ERROR_*, or KW_ERROR_CREATE for the file) when
    // nothing could be started.
    bool Start(kw_handle channel, const std::string& title, int32_t& error);
    // The live stream dropped: the recording waits for it.
    void ChannelLost();
    // The stream is back on `channel`: the recording goes on. False when the
    // continuation could not start (the recording should then end).
    bool ChannelBack(kw_handle channel);
    // A new running title. In the title mode a title's file ends here and
    // the next begins; the finished one is returned to be completed.
    std::vector<TRecordingFinish> TitleChanged(kw_handle channel, const std::string& title);
    // Ends the recording; every file still open is returned to be completed.
    // `titleEnded`: the last file ends where its title ended (a title saved
    // whole), so it is not marked as cut off.
    std::vector<TRecordingFinish> Stop(bool titleEnded = false);
    // Looks at what is being stored, about once a second: a dead encoder is
    // started again into a continuation part (`notice` then tells the user),
    // as long as the folder takes data. Returns why nothing is stored now
    // ("Datenträger voll", ...), empty while the recording is stored.
    std::string Watch(kw_handle channel, std::string& notice);
    // Why the last file could not be created (errno), 0: it could.
    int CreateError() const { return CreateErrorValue; }

    bool Waiting() const { return WaitingValue; }
    const std::string& CurrentFile() const { return Current.Path; }
    kw_handle Encoder() const { return Current.Parts.empty() || WaitingValue ? 0 : Current.Parts.back().Encoder; }
    const TRecorderArgs& Args() const { return ArgsValue; }
    TDateTime StartedAt() const { return StartTime; }

private:
    struct TPart {
        TPart(kw_handle encoder, std::string path, std::shared_ptr<TLookbackLame> buffered = nullptr)
            : Encoder(encoder), Path(std::move(path)), Buffered(std::move(buffered)) {}
        kw_handle Encoder = 0;
        std::string Path;
        std::shared_ptr<TLookbackLame> Buffered;  // encodes in place of Encoder
        bool Died = false;  // its encoder ended by itself; a later part goes on
    };
    struct TFile {
        std::string Path;          // final path, claimed
        std::string Tag;           // ID3v2 tag for the front, or empty
        TRecordTags OggTags;       // an Ogg file's: put into its comments when finished
        bool Ogg = false;
        std::vector<TPart> Parts;  // lame: the first writes Path itself
        bool Claimed = false;
        int64_t StartedMs = 0;     // steady clock
        int64_t EndedMs = 0;       // ... when it ended; the length where the audio does not tell
        bool Partial = false;      // began in the middle of its title
        bool EndCut = false;       // ended in the middle of its title (the recording stopped)
        bool Titled = false;       // one title's file (not a whole session's)
    };

    // `splitFrom`: the running encoder, cut at the title's start for the new file.
    bool OpenFile(kw_handle channel, const std::string& title, bool partial, int32_t& error,
                  kw_handle splitFrom = 0);
    bool StartPart(kw_handle channel, const std::string& path, bool continuation, int32_t& error,
                   kw_handle splitFrom = 0);
    void SetTags(TFile& file, const std::string& title, TDateTime date) const;
    TRecordingFinish Finish(TFile file);
    static TFinishResult Complete(const TFile& file);
    std::string Extension() const;
    // The folder of the title files: the station's, or a free name beside it
    // when something else has that name.
    std::string TitleFolder();
    std::string WatchEncoder(kw_handle channel, std::string& notice);
    std::string RestartEncoder(kw_handle channel, std::string& notice);
    std::string FileFolder() const;
    bool Lame() const { return ArgsValue.Options.Format == TRecordFormat::Lame; }

    TRecorderArgs ArgsValue;
    TRawRecordSink& Raw;
    TDateTime StartTime = 0;
    kw_handle Channel = 0;     // the live stream recorded; 0 while it is gone
    TFile Current;
    std::string Title;
    bool WaitingValue = false;
    bool Open = false;
    int CreateErrorValue = 0;
    std::string TitleFolderValue;
    // A dead encoder: when the next restart is tried, and the recent restarts.
    int64_t RetryAtMs = 0;
    std::vector<int64_t> RestartsMs;
    std::string Trouble;  // why nothing is stored while the encoder is down
};

// lame's command line for a recording into `recordFile` (the program
// folder's own lame when there is one); a continuation writes no LAME tag.
std::string LameCommandLine(const std::string& appFolder, const std::string& recordFile);
// The lame that runs: the program folder's own when there is one.
std::string LameProgram(const std::string& appFolder);
std::string LameContinuationCommandLine(const std::string& appFolder, const std::string& partFile);
