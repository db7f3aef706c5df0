// Recognises the container of an audio byte stream from its first bytes,
// also when they start in the middle of a frame (timeshift reopen).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kw {

enum class Container { Unknown, Mp3, Adts, Ogg, Mp4, MpegTs };

struct SniffResult {
    Container container = Container::Unknown;
    size_t start = 0;        // byte offset where decoding should begin
    bool conclusive = false; // false: more bytes might change the answer
};

// `at_end`: no more bytes will come, decide with what there is.
SniffResult SniffContainer(const uint8_t* data, size_t size, bool at_end);
Container ContainerFromContentType(const std::string& content_type);

// Offset of the first ADTS header followed by two more matching headers; -1 if none.
long FindAdtsSync(const uint8_t* data, size_t size);
// Offset of the first MP4 "ftyp" box (a file's or an fMP4 init section's start); -1 if none.
long FindMp4Start(const uint8_t* data, size_t size);
// Offset of the first MPEG-TS packet followed by two more; -1 if none.
long FindTsPackets(const uint8_t* data, size_t size);
// Offset of the first Ogg page followed by another; -1 if none.
long FindOggPages(const uint8_t* data, size_t size);
// Offset of the first MPEG audio layer III header followed by two matching ones; -1 if none.
long FindMp3Sync(const uint8_t* data, size_t size);
// Length of the ADTS frame whose header is at `data` (7 bytes); 0 when there is none.
size_t AdtsFrameLength(const uint8_t* data, size_t size);
// Length of the ID3v2 tag at `data` (header, body and footer); 0 when there is none.
// Needs the tag's first 10 bytes.
size_t Id3TagSize(const uint8_t* data, size_t size);

}  // namespace kw
