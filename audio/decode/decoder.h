// The decoder interface: one byte stream in, the engine's PCM format (44100 Hz
// stereo float) out. Not thread-safe: one thread at a time (the opener, then
// the channel's decode thread).
//
// Decoder::Open picks a row of the decoder table (decoder_table.h): the
// dedicated decoders (libmpg123, faad2, libvorbisfile, libopusfile) are linked
// into the engine; FFmpeg, for MPEG-TS, MP4 and whatever no dedicated decoder
// takes, lives in libkwdecode.so beside libbass.so and is loaded the first
// time a stream needs it (ffmpeg/loader.cpp), so that a station in a common
// format never maps FFmpeg's ~100 libraries. Programs that link the engine's
// parts directly have it linked in (ffmpeg/linked.cpp).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/format_sniff.h"

namespace kw {

struct DecoderInfo {
    uint32_t freq = 0;   // sample rate of the source
    uint32_t chans = 0;  // channel count of the source
    uint32_t ctype = 0;  // KW_CTYPE_*
    uint32_t kbits = 0;  // bit rate the decoder reports at the start, 0 = unknown
    const char* decoder = "";  // the table row that decodes the stream
};

class Decoder {
public:
    // > 0 bytes, 0 end, < 0 aborted. Called from inside the decoding library.
    using ReadFn = std::function<int(uint8_t*, int)>;

    // Picks the decoder for `container`, opens it and decodes until the first
    // audio is out. On failure returns nullptr and sets `error`
    // (KW_ERROR_FILEFORM, _CODEC or _DECODE).
    static std::unique_ptr<Decoder> Open(ReadFn read, Container container, int& error);
    // FFmpeg's decoder, inside the library that links FFmpeg.
    static std::unique_ptr<Decoder> OpenWithFfmpeg(ReadFn read, Container container, int& error);
    virtual ~Decoder() = default;

    // Appends the next decoded block (interleaved stereo frames) to `out`.
    // Returns false at the end of the stream, after too many errors or when aborted.
    virtual bool Decode(std::vector<float>& out) = 0;
    // PCM already decoded by Open(), handed out once.
    virtual std::vector<float> TakePending() = 0;
    virtual const DecoderInfo& Info() const = 0;
    // "Artist - Title" from stream comments (Ogg) when they changed since the last call.
    virtual bool TakeTitle(std::string& title) = 0;
    // Bytes of the stream read so far; what comes out of Decode() next was
    // read at or before this position.
    virtual uint64_t BytesRead() const { return 0; }

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

protected:
    // Only pure and inline virtual functions: each library has its own type
    // information for the checks of the undefined-behaviour sanitizer.
    Decoder() = default;
};

// FFmpeg's row of the table: loads libkwdecode.so the first time (or calls
// the linked-in decoder). KW_ERROR_CODEC when the library cannot be loaded.
std::unique_ptr<Decoder> OpenFfmpegDecoder(Decoder::ReadFn read, Container container, int& error);

// What libkwdecode.so exports, under the C name kKwDecoderEntry. Both sides
// are built together; the version guards against a stale copy.
struct DecoderLibraryEntry {
    static constexpr unsigned kVersion = 1;
    unsigned version;
    std::unique_ptr<Decoder> (*open)(Decoder::ReadFn read, Container container, int& error);
};
inline constexpr const char* kKwDecoderEntry = "kw_decoder_entry";
}  // namespace kw
