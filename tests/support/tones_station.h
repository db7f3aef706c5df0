// A station whose titles change exactly where its tone does: each title's
// tone encoded by lame on its own, the MP3s back to back, sent to the local
// Icecast by the paced source with each title set at its first byte. The
// stream ends after the last tone.
#pragma once

#include <memory>
#include <string>

#include "icecast_source.h"

namespace kwtest {

struct TTone {
    const char *Title, *SongTag;  // the stream's title, and the title tag a recording of it gets
    double Hz;
    double Seconds;
};
// The three titles the recording tests hear: 10 s, 6 s and 6 s.
extern const TTone Tones[3];

// Starts the source on `mount`; its files are made in `folder`.
std::unique_ptr<BackgroundProgram> TonesStation(const IcecastEnv& icecast, const std::string& mount,
                                                const std::string& folder);

// The main frequency of `pcm` (mono s16le at 44100 Hz) from `from` for
// `length` seconds, by its zero crossings.
double FrequencyAt(const std::string& pcm, double from, double length);

}  // namespace kwtest
