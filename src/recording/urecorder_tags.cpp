// File names and tags of recordings; see urecorder_tags.h.
#include "urecorder_tags.h"

#include <cstdio>
#include <fstream>
#include <string_view>

#include "ucore_text.h"
#include "ulog.h"
#include "utitle_clean.h"

namespace {

// Derives a recording's tags, cover picture and file names from the station, the stream title and
// a time. TagsForRecording only passes on the cover's path; ReadCoverPicture loads the picture and
// judges it by its leading bytes, not its extension. The functions share no state, so they can be
// called in any order.
bool StartsWith(const std::string& bytes, std::string_view magic) { return bytes.compare(0, magic.size(), magic) == 0; }

}  // namespace

std::string BoundedTagText(const std::string& text) { return CutUtf8(text, MaxTagTextBytes); }

TRecordTags TagsForRecording(const std::string& streamTitle, const std::string& station,
                             const std::string& address, TDateTime date, const std::string& coverFile) {
    TRecordTags tags;
    const TCleanTitle song = CleanTitle(streamTitle, station);
    // An ignored title leaves Artist and Title empty; album, comment, cover and date are still
    // set.
    if (!song.Ignore) {
        tags.Artist = song.Artist;
        tags.Title = song.Title;
    }
    tags.Album = station;
    tags.Comment = address;
    tags.CoverFile = coverFile;
    int year, month, day, hour, minute, second;
    DecodeDateTime(date, year, month, day, hour, minute, second);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    tags.Date = text;
    return tags;
}

bool ReadCoverPicture(const std::string& path, TCoverPicture& picture) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        PLAYER_LOG("recorder", "no cover picture at %s", path.c_str());
        return false;
    }
    // One byte more than allowed is requested: reading 1048577 bytes proves the file too large
    // without loading the rest, while exactly 1048576 still pass.
    std::string bytes(MaxCoverBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > MaxCoverBytes) {
        PLAYER_LOG("recorder", "the cover picture %s is larger than %zu bytes: left out", path.c_str(), MaxCoverBytes);
        return false;
    }
    // compare clips its range to the bytes read, so an empty or very short file matches neither
    // signature.
    if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) picture.MimeType = "image/png";
    else if (StartsWith(bytes, "\xFF\xD8\xFF")) picture.MimeType = "image/jpeg";
    else {
        PLAYER_LOG("recorder", "%s is neither PNG nor JPEG: no cover picture", path.c_str());
        return false;
    }
    picture.Bytes = std::move(bytes);
    return true;
}

std::string SessionFileStem(const std::string& station, TDateTime start) {
    return SafeFileName(station) + "_" + FormatFileTimeStamp(start);
}

std::string TitleFileStem(TDateTime start, const std::string& title) {
    return FormatFileTimeStamp(start) + " " + SafeFileName(title);
}

std::string WithMark(const std::string& path, const std::string& mark) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/song" gets the mark at its end,
    // "a/song.mp3" before ".mp3".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + mark;
    return path.substr(0, dot) + mark + path.substr(dot);
}
