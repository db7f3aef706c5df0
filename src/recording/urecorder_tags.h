// What a recording is called and what its tags say: file names of the
// recording modes, the tags taken from the running title, the ID3v2.4 tag
// written in front of MP3 and AAC recordings and the Vorbis comments of Ogg
// ones (both through TagLib), with the station's logo as cover picture.
#pragma once

#include <string>

#include "ucore_clock.h"

// TRecordOptions and their keys in player.ini: see ucore.h.

struct TRecordTags {
    std::string Artist, Title, Album, Date, Comment;
    std::string CoverFile;  // a PNG or JPEG picture for the cover; empty: none
};

// Artist and title as the title cleaner splits the stream title (unsplit:
// all title), the station as album, the date as "yyyy-mm-dd", the station's
// address as comment, `coverFile` (the station's logo, optional) as cover.
TRecordTags TagsForRecording(const std::string& streamTitle, const std::string& station,
                             const std::string& address, TDateTime date, const std::string& coverFile = {});

// A cover picture read from a file: PNG or JPEG, at most MaxCoverBytes.
struct TCoverPicture {
    std::string Bytes;
    std::string MimeType;  // "image/png" or "image/jpeg"
};
constexpr size_t MaxCoverBytes = 1024 * 1024;
// False (the cause logged) when `path` holds no such picture.
bool ReadCoverPicture(const std::string& path, TCoverPicture& picture);

// An ID3v2.4 tag with UTF-8 text frames (TPE1, TIT2, TALB, TDRC, COMM) for
// the fields that are set and the cover (APIC) when there is one; empty when
// nothing is set. Each text is bounded.
std::string Id3v2Tag(const TRecordTags& tags);
// Puts `tags` into the Vorbis comments (ARTIST, TITLE, ALBUM, DATE,
// COMMENT, METADATA_BLOCK_PICTURE) of the finished Vorbis or Opus file at
// `path`, replacing it atomically. False (the cause logged) when it is left
// as it was.
bool WriteOggTags(const std::string& path, const TRecordTags& tags);
// The leading bytes of `text`, at most MaxTagTextBytes, never splitting a UTF-8 character.
constexpr size_t MaxTagTextBytes = 1024;
std::string BoundedTagText(const std::string& text);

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
