// File names and tags of recordings; see urecorder_tags.h.
#include "urecorder_tags.h"
#include "ucore_text.h"

#include <cstdio>

namespace {

constexpr size_t MaxFieldBytes = 1024;

// The leading bytes of `text`, at most `limit`, never splitting a UTF-8 character.
std::string Bounded(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

void PutSyncSafe(std::string& out, uint32_t value) {
    for (int shift = 21; shift >= 0; shift -= 7) out += static_cast<char>((value >> shift) & 0x7F);
}

// One frame: id, size, no flags, then `body`.
void PutFrame(std::string& out, const char* id, const std::string& body) {
    out.append(id, 4);
    PutSyncSafe(out, static_cast<uint32_t>(body.size()));
    out.append(2, '\0');
    out += body;
}

constexpr char Utf8Encoding = 3;

void PutText(std::string& out, const char* id, const std::string& text) {
    if (text.empty()) return;
    PutFrame(out, id, std::string(1, Utf8Encoding) + Bounded(text, MaxFieldBytes));
}

}  // namespace

TRecordTags TagsForRecording(const std::string& streamTitle, const std::string& station,
                             const std::string& address, TDateTime date) {
    TRecordTags tags;
    const std::string title = Trim(streamTitle);
    const size_t dash = title.find(" - ");
    if (dash == std::string::npos) {
        tags.Title = title;
    } else {
        tags.Artist = Trim(title.substr(0, dash));
        tags.Title = Trim(title.substr(dash + 3));
    }
    tags.Album = station;
    tags.Comment = address;
    int year, month, day, hour, minute, second;
    DecodeDateTime(date, year, month, day, hour, minute, second);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    tags.Date = text;
    return tags;
}

std::string Id3v2Tag(const TRecordTags& tags) {
    std::string frames;
    PutText(frames, "TPE1", tags.Artist);
    PutText(frames, "TIT2", tags.Title);
    PutText(frames, "TALB", tags.Album);
    PutText(frames, "TDRC", tags.Date);
    if (!tags.Comment.empty())  // encoding, language, empty description, text
        PutFrame(frames, "COMM", std::string(1, Utf8Encoding) + "deu" + std::string(1, '\0') +
                                     Bounded(tags.Comment, MaxFieldBytes));
    if (frames.empty()) return {};
    std::string tag = "ID3";
    tag += '\x04';
    tag += '\0';
    tag += '\0';  // no flags
    PutSyncSafe(tag, static_cast<uint32_t>(frames.size()));
    return tag + frames;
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
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + mark;
    return path.substr(0, dot) + mark + path.substr(dot);
}
