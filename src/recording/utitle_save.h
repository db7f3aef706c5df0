// "Titel speichern": one title heard earlier, taken from the timeshift or
// look-back buffer into a file just as a per-title recording would have
// made it: in the station's folder, named by the time it began and its
// title, tagged, marked when its end is missing, in the chosen format (the
// station's own audio, or lame's MP3).
//
// Threads: the reader is made on the GUI thread while the buffer is there;
// SaveTitleFromBuffer runs on a worker and owns the reader from then on (the
// session keeps it valid; a buffer dropped meanwhile only ends it early).
#pragma once

#include <memory>
#include <string>

#include "ucore_clock.h"
#include "ucore_settings.h"
#include "ucore_stations.h"
#include "urecorder.h"
#include "utimeshift.h"

struct TTitleSaveArgs {
    TStation Station;     // its name names the folder; its address is the comment tag
    std::string Title;    // as cleaned
    TDateTime Began = 0;  // when the title began to play
    TRecordFormat Format = TRecordFormat::Lame;
    std::string Folder;              // the recordings folder, AUFNAHME
    std::string AppFolder;           // the program folder: its own lame is preferred
    std::string StreamExt = ".mp3";  // the buffer's format
    std::shared_ptr<TTsSession> Session;
    PTsReader Reader = nullptr;  // from the title's start to its end, or to what the buffer held
    bool WholeTitle = true;      // the reader ends at the title's end
};

// Writes the file; what became of it. Never throws.
TFinishResult SaveTitleFromBuffer(const TTitleSaveArgs& args);
