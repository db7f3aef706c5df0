#pragma once
// Titles from the ID3 tags HLS radio puts into its segments: in front of
// packed audio (ADTS/MP3) and as timed metadata inside MPEG-TS.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kw::hls {

// Size of the ID3v2 tag at `data` (header, body and footer), 0 when there is none.
size_t Id3TagSize(const uint8_t* data, size_t size);
// "Artist - Title" (or the title alone) from TIT2/TPE1 of a tag, UTF-8; "" if it has none.
std::string Id3Title(const uint8_t* tag, size_t size);
// The title of the last ID3 tag carried in the PES packets of an MPEG-TS segment.
std::string TsId3Title(const uint8_t* data, size_t size);

}  // namespace kw::hls
