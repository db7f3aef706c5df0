// AAC in ADTS frames (HE-AAC and its parametric stereo too) through faad2.
// Whole frames only go to the decoder; an ID3 tag between them (HLS packed
// audio) or junk is stepped over to the next frame header.
#include <neaacdec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "base/log.h"
#include "decode/dedicated_decoder.h"
#include "decode/decoder_table.h"
#include "format/format_sniff.h"

namespace kw {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr size_t kHeaderSize = 7;
constexpr size_t kMaxFrame = 8191;  // 13 bits of frame length
constexpr int kMaxErrorsInRow = 50;

bool IsAdtsHeader(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }
// Channel configuration of the header; faad2 reports mono as stereo (it
// cannot know that no parametric stereo follows).
uint32_t AdtsChannels(const uint8_t* p) { return (uint32_t(p[2] & 0x01) << 2) | (p[3] >> 6); }
size_t AdtsFrameLength(const uint8_t* p) { return (size_t(p[3] & 0x03) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5); }
// Samples per channel the frame holds at the header's (core) rate: 1024 per raw data block.
uint32_t AdtsFrameSamples(const uint8_t* p) { return 1024u * ((p[6] & 0x03u) + 1u); }
uint32_t AdtsSampleRate(const uint8_t* p) {
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  7350};
    const unsigned index = (p[2] >> 2) & 0x0F;
    return index < std::size(kRates) ? kRates[index] : 0;
}

// ADTS carries no bit rate; the frames' sizes over their duration give it.
// Stations send one of the usual rates, and a few frames of a reservoir
// encoder only come near it, so a rate close to a usual one is taken as that.
uint32_t MeasuredKbits(uint64_t bytes, uint64_t samples, uint32_t rate) {
    if (bytes == 0 || samples == 0 || rate == 0) return 0;
    const double kbits = double(bytes) * 8.0 * rate / double(samples) / 1000.0;
    static const uint32_t kUsual[] = {24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    for (uint32_t usual : kUsual)
        if (std::abs(kbits - usual) <= usual * 0.08) return usual;
    return kbits >= 1.0 && kbits <= 2000.0 ? uint32_t(kbits + 0.5) : 0;
}

struct HandleFree {
    void operator()(void* h) const { NeAACDecClose(h); }
};

class FaadDecoder final : public DedicatedDecoder {
public:
    explicit FaadDecoder(ReadFn read) : read_(std::move(read)) {}

    bool Start(int& error) {
        error = KW_ERROR_MEM;
        handle_.reset(NeAACDecOpen());
        if (!handle_) return false;
        NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle_.get());
        config->outputFormat = FAAD_FMT_FLOAT;
        config->downMatrix = 1;  // 5.1 to stereo
        NeAACDecSetConfiguration(handle_.get(), config);
        error = KW_ERROR_FILEFORM;
        if (!NextFrame()) return false;
        unsigned long rate = 0;
        unsigned char channels = 0;
        if (NeAACDecInit(handle_.get(), Data(), (unsigned long)(Available()), &rate, &channels) < 0) return false;
        info_.ctype = KW_CTYPE_AAC;
        if (!DecodeFirstAudio(error)) return false;
        info_.kbits = KbitsOfReadFrames();
        return true;
    }

    bool Decode(std::vector<float>& out) override {
        const size_t start = out.size();
        while (out.size() == start) {
            if (!NextFrame()) return false;
            const size_t length = AdtsFrameLength(Data());
            const uint32_t header_channels = AdtsChannels(Data());
            const uint64_t frame_start = dropped_ + pos_;
            NeAACDecFrameInfo frame{};
            void* samples = NeAACDecDecode(handle_.get(), &frame, Data(), (unsigned long)length);
            pos_ += length;
            if (frame.error != 0) {
                if (++errors_in_row_ > kMaxErrorsInRow) {
                    KW_LOG("decode", "faad2: %s", NeAACDecGetErrorMessage(frame.error));
                    return false;
                }
                continue;
            }
            errors_in_row_ = 0;
            if (!samples || frame.channels == 0 || frame.samples == 0) continue;
            if (info_.freq == 0) {
                info_.freq = uint32_t(frame.samplerate);
                info_.chans = header_channels ? header_channels : frame.channels;
            }
            shaper_.Append(static_cast<const float*>(samples), frame.samples / frame.channels,
                           uint32_t(frame.samplerate), frame.channels, out);
            block_start_ = int64_t(frame_start);
        }
        return true;
    }

    int64_t BlockStart() const override { return block_start_; }

private:
    static constexpr int kMinimumFramesForRate = 3;

    // The rate of the whole frames already read (the first ones decoded are
    // still in the buffer). Reads nothing: a slow station must not wait for it.
    uint32_t KbitsOfReadFrames() const {
        uint64_t bytes = 0, samples = 0;
        uint32_t rate = 0;
        int frames = 0;
        for (size_t at = 0; at + kHeaderSize <= buffer_.size();) {
            const uint8_t* p = buffer_.data() + at;
            const size_t length = AdtsFrameLength(p);
            const bool frame = IsAdtsHeader(p) && length >= kHeaderSize && at + length <= buffer_.size();
            if (!frame || (rate != 0 && AdtsSampleRate(p) != rate)) {
                ++at;  // a tag or junk between frames
                continue;
            }
            rate = AdtsSampleRate(p);
            bytes += length;
            samples += AdtsFrameSamples(p);
            ++frames;
            at += length;
        }
        return frames >= kMinimumFramesForRate ? MeasuredKbits(bytes, samples, rate) : 0;
    }

    uint8_t* Data() { return buffer_.data() + pos_; }
    size_t Available() const { return buffer_.size() - pos_; }

    // Has at least `n` bytes at Data(), reading more as needed. False at the end.
    bool Have(size_t n) {
        if (Available() >= n) return true;
        if (pos_ > 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + long(pos_));
            dropped_ += pos_;
            pos_ = 0;
        }
        while (!ended_ && buffer_.size() < n) {
            const size_t old = buffer_.size();
            buffer_.resize(old + kReadChunk);
            const int got = read_(buffer_.data() + old, int(kReadChunk));
            buffer_.resize(old + size_t(std::max(got, 0)));
            ended_ = got <= 0;
        }
        return buffer_.size() >= n;
    }

    // Moves to the next whole ADTS frame, past ID3 tags and junk.
    bool NextFrame() {
        for (;;) {
            if (!Have(kHeaderSize)) return false;
            if (Have(10) && std::memcmp(Data(), "ID3", 3) == 0) {
                if (size_t tag = Id3TagSize(Data(), Available())) {
                    Skip(tag);
                    continue;
                }
            }
            if (IsAdtsHeader(Data())) {
                const size_t length = AdtsFrameLength(Data());
                if (length >= kHeaderSize && length <= kMaxFrame) return Have(length);
            }
            ++pos_;  // not a frame here: look one byte on
        }
    }

    // Skips `n` bytes, reading through those not yet read.
    void Skip(size_t n) {
        while (n > 0 && Have(1)) {
            const size_t step = std::min(n, Available());
            pos_ += step;
            n -= step;
        }
    }

    ReadFn read_;
    std::unique_ptr<void, HandleFree> handle_;  // NeAACDecHandle
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    uint64_t dropped_ = 0;      // bytes read and let go before buffer_[0]
    int64_t block_start_ = -1;  // input offset of the frame decoded last
    bool ended_ = false;
    int errors_in_row_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> OpenFaadDecoder(Decoder::ReadFn read, Container, int& error) {
    auto decoder = std::make_unique<FaadDecoder>(std::move(read));
    if (!decoder->Start(error)) return nullptr;
    return decoder;
}

}  // namespace kw
