// What a recording is called and what its tags say: file names of the
// recording modes, the tags taken from the running title, the ID3v2.4 tag
// written in front of MP3 and AAC recordings and the Vorbis comments of Ogg ones.
#pragma once

#include <string>

#include "ucore.h"

// TRecordOptions and their keys in player.ini: see ucore.h.

struct TRecordTags {
    std::string Artist, Title, Album, Date, Comment;
};

// Artist and title from a stream title "Artist - Title" (split at the first
// " - "; without one it is all title), the station as album, the date as
// "yyyy-mm-dd", the station's address as comment.
TRecordTags TagsForRecording(const std::string& streamTitle, const std::string& station,
                             const std::string& address, TDateTime date);

// An ID3v2.4 tag with UTF-8 text frames (TPE1, TIT2, TALB, TDRC, COMM) for
// the fields that are set; empty when none is. Each field is bounded.
std::string Id3v2Tag(const TRecordTags& tags);
// Puts `tags` into the Vorbis comments (ARTIST, TITLE, ALBUM, DATE,
// COMMENT) of the finished Vorbis or Opus file at `path`, replacing it
// atomically. False (the cause logged) when it is left as it was.
bool WriteOggTags(const std::string& path, const TRecordTags& tags);

// Name (no folder) of a file of a whole session: "<Sender>_<time stamp>".
std::string SessionFileStem(const std::string& station, TDateTime start);
// Name (no folder) of one title's file: "<time stamp> <Titel>".
std::string TitleFileStem(TDateTime start, const std::string& title);

// Marks a title's file gets in its name when it is not a whole title.
constexpr const char* PartialMark = " [Anfang fehlt]";
constexpr const char* ShortMark = " [kurz]";
constexpr const char* EndCutMark = " [Ende fehlt]";  // the recording stopped within the title
// A title that ran shorter than this is marked (jingles, ads).
constexpr double ShortTitleSeconds = 30.0;
// "dir/stem.ext" → "dir/stem<mark>.ext".
std::string WithMark(const std::string& path, const std::string& mark);
