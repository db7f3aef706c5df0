// The decoder table: each format goes to the row meant for it, and that row
// decodes the whole stream to the engine's format (44100 Hz stereo) at the
// right pitch and length.
#include "decode/decoder_table.h"
#include "engine_support.h"

using namespace kwtest;

namespace {

struct Case {
    const char* name;  // the extension picks ffmpeg's container
    std::vector<std::string> ffmpeg_args;
    const char* row;
};

const Case kCases[] = {
    {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mpg123"},
    {"tone48.mp3", {"-c:a", "libmp3lame", "-ar", "48000"}, "mpg123"},  // resampled to 44100
    {"tone.aac", {"-c:a", "aac", "-b:a", "96k", "-f", "adts"}, "faad2"},
    {"tone.ogg", {"-c:a", "libvorbis"}, "vorbis"},
    {"tone.opus", {"-c:a", "libopus", "-f", "ogg"}, "opus"},
    {"flac.ogg", {"-c:a", "flac", "-f", "ogg"}, "ffmpeg"},
    {"tone.m4a", {"-c:a", "aac", "-movflags", "+faststart"}, "ffmpeg"},
    {"tone.ts", {"-c:a", "aac", "-f", "mpegts"}, "ffmpeg"},
};

struct MemoryReader {
    std::shared_ptr<std::vector<uint8_t>> data;
    size_t pos = 0;
    int operator()(uint8_t* buf, int size) {
        size_t n = std::min(data->size() - pos, size_t(size));
        std::memcpy(buf, data->data() + pos, n);
        pos += n;
        return int(n);
    }
};

// Rising zero crossings of the left channel per second.
double Pitch(const std::vector<float>& pcm) {
    size_t rising = 0;
    for (size_t i = 2; i < pcm.size(); i += 2)
        if (pcm[i - 2] < 0 && pcm[i] >= 0) ++rising;
    return double(rising) / (double(pcm.size()) / 2 / 44100);
}

TEST(DecoderTable, EachFormatIsDecodedByItsRowToTheEnd) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto bytes = std::make_shared<std::vector<uint8_t>>(ReadAll(MakeSine(c.name, 440, 1.5, c.ffmpeg_args)));
        ASSERT_FALSE(bytes->empty());
        const kw::SniffResult sniff = kw::SniffContainer(bytes->data(), bytes->size(), true);
        int error = -1;
        auto decoder = kw::Decoder::Open(MemoryReader{bytes, sniff.start}, sniff.container, error);
        ASSERT_NE(decoder, nullptr) << "error " << error;
        EXPECT_STREQ(decoder->Info().decoder, c.row);
        std::vector<float> pcm = decoder->TakePending();
        while (decoder->Decode(pcm)) {
        }
        EXPECT_NEAR(double(pcm.size()) / 2 / 44100, 1.5, 0.1);
        EXPECT_NEAR(Pitch(pcm), 440, 5);
        EXPECT_EQ(decoder->BytesRead(), bytes->size() - sniff.start);
    }
}

TEST(DecoderTable, EndsAStreamThatDecodesToNothing) {
    // An MP3 header's promise followed by zeros: no row may read for ever.
    auto bytes = std::make_shared<std::vector<uint8_t>>(ReadAll(MakeSine("short.mp3", 440, 0.5, {"-c:a", "libmp3lame"})));
    ASSERT_FALSE(bytes->empty());
    bytes->resize(bytes->size() + 4 * 1024 * 1024, 0);
    int error = -1;
    auto decoder = kw::Decoder::Open(MemoryReader{bytes, 0}, kw::Container::Mp3, error);
    ASSERT_NE(decoder, nullptr) << "error " << error;
    std::vector<float> pcm = decoder->TakePending();
    while (decoder->Decode(pcm)) {
    }
    EXPECT_NEAR(double(pcm.size()) / 2 / 44100, 0.5, 0.1);
    EXPECT_LT(decoder->BytesRead(), bytes->size() / 2);
}

}  // namespace
