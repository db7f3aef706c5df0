// FFmpeg demuxing, decoding and resampling of one byte stream to the
// engine's PCM format (44100 Hz stereo float). Not thread-safe: one thread
// at a time (the opener, then the channel's decode thread).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/format_sniff.h"

namespace kw {

struct DecoderInfo {
    uint32_t freq = 0;   // sample rate of the source
    uint32_t chans = 0;  // channel count of the source
    uint32_t ctype = 0;  // KW_CTYPE_*
};

class Decoder {
public:
    // > 0 bytes, 0 end, < 0 aborted. Called from inside FFmpeg.
    using ReadFn = std::function<int(uint8_t*, int)>;

    // Opens the container and decodes until the first audio is out. On failure
    // returns nullptr and sets `error` (KW_ERROR_FILEFORM, _CODEC or _DECODE).
    static std::unique_ptr<Decoder> Open(ReadFn read, Container container, int& error);
    ~Decoder();

    // Appends the next decoded block (interleaved stereo frames) to `out`.
    // Returns false at the end of the stream, after too many errors or when aborted.
    bool Decode(std::vector<float>& out);
    // PCM already decoded by Open(), handed out once.
    std::vector<float> TakePending();
    const DecoderInfo& Info() const;
    // "Artist - Title" from stream comments (Ogg) when they changed since the last call.
    bool TakeTitle(std::string& title);

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    struct Impl;

private:
    explicit Decoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::vector<float> pending_;
};

}  // namespace kw
