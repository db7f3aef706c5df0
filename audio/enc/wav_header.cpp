/*
 * Fills a fixed 44-byte header front to back through a small cursor that emits integers low byte
 * first, whatever the host's byte order.
 */
#include "enc/wav_header.h"

#include <cstring>

namespace kw::enc {

namespace {

// Does no bounds check: the fields written must add up to the buffer, here 12 + 24 + 8 = 44 bytes.
class LittleEndianWriter {
public:
    explicit LittleEndianWriter(uint8_t* out) : out_(out) {}
    void Text(const char* text) {
        // Leaves out the terminating zero, which would shift every later field.
        const size_t n = std::strlen(text);
        std::memcpy(out_, text, n);
        out_ += n;
    }
    void U16(uint16_t v) {
        *out_++ = uint8_t(v);
        *out_++ = uint8_t(v >> 8);
    }
    void U32(uint32_t v) {
        U16(uint16_t(v));
        U16(uint16_t(v >> 16));
    }

private:
    uint8_t* out_;
};

}  // namespace

std::array<uint8_t, 44> StreamingWavHeader(uint32_t rate, uint16_t channels) {
    constexpr uint16_t kBitsPerSample = 16;
    constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
    const uint16_t blockAlign = uint16_t(channels * kBitsPerSample / 8);

    std::array<uint8_t, 44> header{};
    LittleEndianWriter w(header.data());
    w.Text("RIFF");
    w.U32(kUnknownSize);
    w.Text("WAVEfmt ");
    w.U32(16);  // size of the fmt chunk
    w.U16(1);   // PCM
    w.U16(channels);
    w.U32(rate);
    // Bytes per second: 44100 * 4 = 176400 for stereo.
    w.U32(rate * blockAlign);
    w.U16(blockAlign);
    w.U16(kBitsPerSample);
    w.Text("data");
    w.U32(kUnknownSize);
    return header;
}

}  // namespace kw::enc
