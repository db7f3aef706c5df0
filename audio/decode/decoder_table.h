// The decoders the engine knows, tried in order: the first row whose probe
// takes the stream decodes it. A new decoder is one file and one row.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/decoder.h"

namespace kw {

struct DecoderRow {
    const char* name;
    // Whether this decoder takes a stream of `container` beginning with `head`
    // (the first Ogg page's start for Ogg, empty otherwise).
    bool (*probe)(Container container, std::span<const uint8_t> head);
    // Opens the stream and decodes until the first audio is out; decoding and
    // closing are the decoder's own (Decoder::Decode, its destructor).
    std::unique_ptr<Decoder> (*open)(Decoder::ReadFn read, Container container, int& error);
};

std::span<const DecoderRow> DecoderTable();
// The row that decodes such a stream (FFmpeg's takes whatever no other does).
const DecoderRow& PickDecoder(Container container, std::span<const uint8_t> head);

// The rows' open functions, one file each.
std::unique_ptr<Decoder> OpenMpg123Decoder(Decoder::ReadFn read, Container container, int& error);
std::unique_ptr<Decoder> OpenFaadDecoder(Decoder::ReadFn read, Container container, int& error);
std::unique_ptr<Decoder> OpenVorbisDecoder(Decoder::ReadFn read, Container container, int& error);
std::unique_ptr<Decoder> OpenOpusDecoder(Decoder::ReadFn read, Container container, int& error);

}  // namespace kw
