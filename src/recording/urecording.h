// The player's recording of the live stream: started with explicit
// arguments (kind, station, channel, running title, the timer's end),
// stopped, told of the connection's loss and return and of the titles, its
// files completed on a worker. It knows no window: the views read State and
// hear of changes through the Changed hook. GUI thread only; the raw sink
// it owns is also fed by the live stream's download thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kwaudio.h"
#include "ucore_clock.h"
#include "ucore_settings.h"
#include "ucore_stations.h"
#include "ufolders.h"
#include "urecorder.h"
#include "uthreads.h"

class TRawRecordSink;

// One start of a recording.
struct TRecordRequest {
    ::RecordKind Kind = rkInstant;
    TStation Station;              // its name names the files; its address is the comment tag
    kw_handle Channel = 0;         // the live channel; 0: nothing to record
    std::string Title;             // the running title
    std::string StreamExt = ".mp3";  // the stream's own format
    TDateTime End = 0;             // a timer recording's end; 0: until stopped
    std::string CoverFile;         // the station's logo for the files' cover, empty: none
    // Original format: starts the first file with earlier audio (see TRecorderArgs).
    std::function<bool(const std::string& path, kw::RawKind kind, const std::string& prefix)> RawStart;
    // MP3 (lame): writes the first file from earlier audio (see TRecorderArgs).
    std::function<std::shared_ptr<TLookbackLame>(const std::string& path)> LameStart;
    bool FromTitleStart = false;
};

// What the views show of the recording.
struct TRecordingState {
    ::RecordKind Kind = rkNone;
    std::string File;              // path of the file being written
    TDateTime Start = 0;
    bool Waiting = false;          // the connection dropped; it goes on after the reconnect
    kw_handle Encoder = 0;         // lame's encoder while it runs
    std::string FinishingFile;     // name of the file being completed, empty: none
    std::string LastFile;          // name of the last completed file
    bool LastFailed = false;       // ... and whether it holds no recording
    TFinishOutcome LastOutcome = TFinishOutcome::Saved;  // ... and what became of it
    std::string Trouble;           // why the running recording stores nothing, empty: it does
};

class TRecording {
public:
    // Runs `work` (completing a file) on a worker, then done(token, file,
    // completed) on the GUI thread; false when no worker could start.
    using TFinishRunner = std::function<bool(std::function<bool()> work, const std::string& file, int32_t token,
                                             TRecordingDone done)>;
    struct THooks {
        std::function<void()> Changed;  // State changed
        TFinishRunner RunFinish;        // empty: StartRecordingFinishThread on the workers
        // News for the user of a running recording (it stores nothing, or again).
        std::function<void(const std::string& text)> Trouble = nullptr;
    };

    // `workers`: where the files are completed; `folders`: recordings go to
    // Folders.Recordings, player.ini is in Folders.User and the program
    // folder may hold its own lame; `options`: as player.ini says.
    TRecording(TWorkers& workers, TFolders folders, const TRecordOptions& options, THooks hooks);
    ~TRecording();
    TRecording(const TRecording&) = delete;
    TRecording& operator=(const TRecording&) = delete;

    // Starts a recording unless one runs or there is no channel. False with
    // `failure` the user's text when it could not start (empty: nothing to
    // report).
    bool Start(const TRecordRequest& request, std::string& failure);
    // Ends the recording; its files are completed on a worker.
    void Stop();
    // Another station was chosen: the note about the file saved before goes.
    void StationChanged();
    void ConnectionLost();
    // The live stream is back on `channel`; the recording goes on, or ends
    // when it cannot.
    void ConnectionBack(kw_handle channel);
    void TitleChanged(kw_handle channel, const std::string& title);
    // About once a second: looks whether the running recording is stored
    // (see TRecorder::Watch) and tells of changes.
    void Watch(kw_handle channel);

    // Mode and format of the next recording, kept in player.ini; a running
    // recording keeps its own.
    const TRecordOptions& Options() const { return OptionsValue; }
    void SetOptions(const TRecordOptions& options);

    bool Recording() const { return State.Kind != rkNone; }
    // Fed by the live stream's download callback (see TTsSession).
    const std::shared_ptr<TRawRecordSink>& RawSink() const { return Raw; }

    // For the views; only this class changes it (tests set it to draw a state).
    TRecordingState State;

private:
    void FinishFiles(std::vector<TRecordingFinish> files);
    void Finished(int32_t token, const TFinishResult& result);
    void Announce();

    const TFolders Folders;
    const std::string AppFolder;  // where player.ini is
    THooks Hooks;
    TRecordOptions OptionsValue;
    std::shared_ptr<TRawRecordSink> Raw;
    std::unique_ptr<TRecorder> Current;
    int32_t StopToken = 0;  // generation of file completions; older results are stale
    // Results of workers still running come back only while this lives.
    std::shared_ptr<TRecording*> Alive;
};

// Texts of a failed start.
std::string EncoderFailedText(int errorCode);
