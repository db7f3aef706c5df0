// How much audio a finished recording file holds, counted from its own units
// (not from the time it was written): the marks of a title's file and the
// decision whether a file holds anything worth keeping rest on it.
#pragma once

#include <string>

// Seconds of audio in the recording at `path`, by its extension: MP3 frames
// (lame's Info frame not counted), AAC ADTS frames, or an Ogg stream's
// granules. 0 for a file without audio (empty, or only a tag or header
// pages); -1 when the content is not known.
double AudioSeconds(const std::string& path);
