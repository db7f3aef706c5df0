// The engine on the "no sound" device with user-file streams: codecs, playing
// to the end, resync mid-stream, stalls, spectrum, position, taps, errors.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "base/engine_hooks.h"
#include "engine/fft256.h"
#include "ogg/ogg_page.h"
#include "ogg_pages.h"
#include "engine_support.h"

using namespace kwtest;
using namespace std::chrono_literals;
namespace api = kw::api;

namespace {

struct Media {
    const char* name;
    std::vector<std::string> ffmpeg_args;
    uint32_t ctype;
};

const std::vector<Media>& AllMedia() {
    // The tests pick entries by position: 0 is MP3, 1 ADTS AAC, 2 Vorbis and 3 Opus. Add new
    // entries at the end, or those tests will use another codec.
    static const std::vector<Media> media = {
        {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, KW_CTYPE_MP3},
        {"tone.aac", {"-c:a", "aac", "-b:a", "96k", "-f", "adts"}, KW_CTYPE_AAC},
        {"tone.ogg", {"-c:a", "libvorbis"}, KW_CTYPE_OGG},
        {"tone.opus", {"-c:a", "libopus", "-f", "ogg"}, KW_CTYPE_OGG},
        {"tone.m4a", {"-c:a", "aac", "-movflags", "+faststart"}, KW_CTYPE_MP4},
    };
    return media;
}

std::string MakeMedia(const Media& m, double seconds = 1.5) {
    // The length in tenths of a second goes in front of the name, so 1.5 s gives "15tone.mp3" and
    // 4 s "40tone.mp3" and the two do not share a file. Media with other ffmpeg arguments need a
    // name of their own for the same reason. The extension must stay last, as ffmpeg chooses the
    // container by it.
    return MakeSine(std::to_string(int(seconds * 10)) + m.name, 440, seconds, m.ffmpeg_args);
}

// A stream on a feeder; freed at the end of the scope.
struct FileStream {
    // The engine reads from the feeder until the stream is freed, so the feeder has to be declared
    // before the FileStream and so be destroyed after it.
    explicit FileStream(Feeder& feeder) {
        kw_file_procs procs = Feeder::Procs();
        handle = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
        // Taken right after the creation, before another engine call can replace the code.
        error = api::ErrorGetCode();
    }
    ~FileStream() {
        if (handle) api::StreamFree(handle);
    }
    kw_handle handle = 0;
    int error = 0;
};

uint32_t State(kw_handle h) { return api::ChannelIsActive(h); }

// For tests that need a running engine: in them a further Init fails with KW_ERROR_ALREADY.
// EngineLifecycle calls Init and Free itself and does not use this fixture.
class EngineTest : public NullDeviceTest {};

// Bytes before the first Ogg page with a granule position (an audio page),
// found by the tests' own page reader.
size_t HeaderPagesSize(const std::vector<uint8_t>& bytes) {
    return kwtest::OggHeaderPagesSize(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST_F(EngineTest, EachCodecDecodesToTheEndAndReportsItsType) {
    for (const Media& m : AllMedia()) {
        SCOPED_TRACE(m.name);
        Feeder feeder(ReadAll(MakeMedia(m)));
        {
            // The inner scope frees the stream before the feeder goes, so that the checks behind
            // it can see what freeing did.
            FileStream s(feeder);
            ASSERT_NE(s.handle, 0u) << "error " << s.error;
            kw_channel_info info{};
            ASSERT_TRUE(api::ChannelGetInfo(s.handle, &info));
            EXPECT_EQ(info.ctype, m.ctype);
            // Opus decodes at 48000 Hz whatever the source had. Vorbis reports the same ctype, so
            // the name has to tell the two apart.
            EXPECT_EQ(info.freq, m.ctype == KW_CTYPE_OGG && std::string(m.name) == "tone.opus" ? 48000u : 44100u);
            EXPECT_EQ(info.chans, 1u);
            EXPECT_EQ(State(s.handle), KW_ACTIVE_STOPPED);  // created, not yet played
            ASSERT_TRUE(api::ChannelPlay(s.handle, 0));
            // A stream that was never played is also STOPPED, so this wait alone could end too
            // soon. The position check below shows that the audio really was played.
            ASSERT_TRUE(WaitFor([&] { return State(s.handle) == KW_ACTIVE_STOPPED; }, 10s));
            double seconds = api::ChannelBytes2Seconds(s.handle, api::ChannelGetPosition(s.handle, KW_POS_BYTE));
            EXPECT_NEAR(seconds, 1.5, 0.1);
            // Reaching the end does not close the source; that happens when the stream is freed.
            EXPECT_EQ(feeder.Closes(), 0);
        }
        EXPECT_EQ(feeder.Closes(), 1);
        EXPECT_FALSE(feeder.ReadAfterClose());
    }
}

TEST_F(EngineTest, ReportsTheBitRateTheDecoderKnows) {
    struct Case {
        Media media;
        float kbits;
    };
    // Some names differ from those in AllMedia because the file name does not depend on the bit
    // rate; the same name with other arguments would stand for two different files.
    const Case cases[] = {
        {AllMedia()[0], 128.0f},
        {{"tone48.mp3", {"-c:a", "libmp3lame", "-b:a", "48k"}, KW_CTYPE_MP3}, 48.0f},
        {AllMedia()[3], 0.0f},  // Opus carries no rate in its headers
        // ADTS carries none either: the frames read at the start tell it.
        {AllMedia()[1], 96.0f},
        {{"tone48k.aac", {"-c:a", "aac", "-b:a", "48k", "-ar", "24000", "-f", "adts"}, KW_CTYPE_AAC}, 48.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media.name);
        Feeder feeder(ReadAll(MakeMedia(c.media)));
        FileStream s(feeder);
        ASSERT_NE(s.handle, 0u) << "error " << s.error;
        float kbits = -1;
        ASSERT_TRUE(api::ChannelGetAttribute(s.handle, KW_ATTRIB_BITRATE, &kbits));
        // Compared exactly, so a rate worked out from ADTS frames has to come out as the nominal
        // figure. For Opus the start value of -1 shows that the 0 was really written.
        EXPECT_EQ(kbits, c.kbits);
        float volume = -1;
        ASSERT_TRUE(api::ChannelGetAttribute(s.handle, KW_ATTRIB_VOL, &volume));
        EXPECT_EQ(volume, 1.0f);
        // A null target and an unknown attribute are both refused. The error code checked below
        // belongs to the second call.
        EXPECT_FALSE(api::ChannelGetAttribute(s.handle, KW_ATTRIB_BITRATE, nullptr));
        EXPECT_FALSE(api::ChannelGetAttribute(s.handle, 999, &kbits));
        EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_ILLPARAM);
    }
}

TEST_F(EngineTest, StartsInTheMiddleOfAFrame) {
    for (const Media& m : {AllMedia()[0], AllMedia()[1]}) {
        SCOPED_TRACE(m.name);
        auto bytes = ReadAll(MakeMedia(m, 3.0));
        // An MP3 frame at 128 kbit/s and 44100 Hz has about 418 bytes, so 12345 bytes are some 29
        // and a half frames. The data begins inside a frame, and the engine has to find the next
        // frame header.
        bytes.erase(bytes.begin(), bytes.begin() + 12345);
        Feeder feeder(bytes);
        FileStream s(feeder);
        ASSERT_NE(s.handle, 0u) << "error " << s.error;
        kw_channel_info info{};
        ASSERT_TRUE(api::ChannelGetInfo(s.handle, &info));
        EXPECT_EQ(info.ctype, m.ctype);
        EXPECT_EQ(info.freq, 44100u);
        api::ChannelPlay(s.handle, 0);
        ASSERT_TRUE(WaitFor([&] { return State(s.handle) == KW_ACTIVE_STOPPED; }, 10s));
        // About the part after the offset (3 s minus ~0.8 s at 128 kbit/s, ~1 s at 96).
        double seconds = api::ChannelBytes2Seconds(s.handle, api::ChannelGetPosition(s.handle, KW_POS_BYTE));
        EXPECT_GT(seconds, 1.7);
        EXPECT_LT(seconds, 2.5);
    }
}

// The owner of a stream started in the middle of an Ogg chain (the timeshift
// buffer) puts the chain's header pages in front; without them the stream is
// no stream the engine can open.
TEST_F(EngineTest, OggFromTheMiddlePlaysBehindItsChainsHeaderPages) {
    // A long comment spans header pages, and only the last of them has a granule position.
    const Media tagged{"tagged.ogg", {"-c:a", "libvorbis", "-metadata", "comment=" + std::string(100000, 'x')},
                       KW_CTYPE_OGG};
    // An Ogg page holds at most 65025 bytes of data, so the comment of 100000 bytes needs more
    // than one. A cut after a fixed number of pages would lose part of the headers.
    for (const Media& m : {AllMedia()[2], AllMedia()[3], tagged}) {
        SCOPED_TRACE(m.name);
        auto bytes = ReadAll(MakeMedia(m, 6.0));
        // Measured on the whole file, before bytes is cut down to its headers below.
        const size_t headers = HeaderPagesSize(bytes);
        // Half of the audio bytes, counted without the headers. The point will rarely be a page
        // boundary, so the data normally begins with the rest of a broken page.
        std::vector<uint8_t> middle(bytes.begin() + long(headers + (bytes.size() - headers) / 2), bytes.end());
        {
            Feeder bare(middle);
            FileStream s(bare);
            EXPECT_EQ(s.handle, 0u);
            EXPECT_EQ(s.error, KW_ERROR_FILEFORM);
        }
        // The result is the complete header pages followed directly by the torn audio: the page
        // numbers jump, and the decoder has to skip to the next whole page.
        bytes.resize(headers);
        bytes.insert(bytes.end(), middle.begin(), middle.end());
        Feeder feeder(bytes);
        FileStream s(feeder);
        ASSERT_NE(s.handle, 0u) << "error " << s.error;
        kw_channel_info info{};
        ASSERT_TRUE(api::ChannelGetInfo(s.handle, &info));
        EXPECT_EQ(info.ctype, KW_CTYPE_OGG);
        api::ChannelPlay(s.handle, 0);
        ASSERT_TRUE(WaitFor([&] { return State(s.handle) == KW_ACTIVE_STOPPED; }, 10s));
        double seconds = api::ChannelBytes2Seconds(s.handle, api::ChannelGetPosition(s.handle, KW_POS_BYTE));
        // Ogg pages of these files hold about a second each: the part after
        // the next page boundary plays.
        EXPECT_GT(seconds, 1.0);
        EXPECT_LT(seconds, 4.5);
    }
}

TEST_F(EngineTest, StallsWhileTheReadWaitsAndResumesWithData) {
    auto bytes = ReadAll(MakeMedia(AllMedia()[0], 4.0));
    Feeder feeder(bytes, bytes.size() / 4);  // about one second released
    FileStream s(feeder);
    ASSERT_NE(s.handle, 0u);
    api::ChannelPlay(s.handle, 0);
    // The order of the waits matters: PLAYING must be seen before STALLED, to show that the stall
    // came from running out of data and not from a slow start.
    ASSERT_TRUE(WaitFor([&] { return State(s.handle) == KW_ACTIVE_PLAYING; }, 5s));
    ASSERT_TRUE(WaitFor([&] { return State(s.handle) == KW_ACTIVE_STALLED; }, 5s));
    kw_qword stalled_at = api::ChannelGetPosition(s.handle, KW_POS_BYTE);
    feeder.ReleaseAll();
    ASSERT_TRUE(WaitFor([&] { return State(s.handle) == KW_ACTIVE_PLAYING; }, 5s));
    // The stream has to tell a source that is waiting from one that has ended: only after the rest
    // was released may it become STOPPED.
    ASSERT_TRUE(WaitFor([&] { return State(s.handle) == KW_ACTIVE_STOPPED; }, 10s));
    EXPECT_GT(api::ChannelGetPosition(s.handle, KW_POS_BYTE), stalled_at);
}

TEST_F(EngineTest, PlayStartsWithTheFirstDecodedFrames) {
    auto bytes = ReadAll(MakeMedia(AllMedia()[0], 4.0));
    Feeder feeder(bytes, bytes.size() / 40);  // about 0.1 s released: less than a stall's refill
    FileStream s(feeder);
    ASSERT_NE(s.handle, 0u);
    api::ChannelPlay(s.handle, 0);
    // A moving position means that sound goes out although the buffer holds less than a stalled
    // stream waits for. If the start used the same threshold as the refill, this wait would time
    // out.
    EXPECT_TRUE(WaitFor([&] { return api::ChannelGetPosition(s.handle, KW_POS_BYTE) > 0; }, 5s));
    ASSERT_TRUE(WaitFor([&] { return State(s.handle) == KW_ACTIVE_STALLED; }, 5s));
    feeder.ReleaseAll();
    EXPECT_TRUE(WaitFor([&] { return State(s.handle) == KW_ACTIVE_STOPPED; }, 10s));
}

TEST_F(EngineTest, FreeWhileTheReadBlocksClosesOnceAfterTheLastRead) {
    auto bytes = ReadAll(MakeMedia(AllMedia()[0], 4.0));
    Feeder feeder(bytes, bytes.size() / 4);
    {
        FileStream s(feeder);
        ASSERT_NE(s.handle, 0u);
        // All released bytes have been taken, so the engine's next read finds nothing and waits.
        // That is the state in which the stream is to be freed.
        ASSERT_TRUE(WaitFor([&] { return feeder.Position() == bytes.size() / 4; }, 5s));
        feeder.Unblock();  // the caller's own rule: end the read before freeing
    }
    EXPECT_EQ(feeder.Closes(), 1);
    EXPECT_FALSE(feeder.ReadAfterClose());
}

TEST_F(EngineTest, PauseKeepsThePositionAndStopEndsPlaying) {
    Feeder feeder(ReadAll(MakeMedia(AllMedia()[0], 4.0)));
    FileStream s(feeder);
    ASSERT_NE(s.handle, 0u);
    // The refusal leaves the stream as it was, and the play below starts it normally.
    EXPECT_FALSE(api::ChannelPause(s.handle));  // not playing yet
    api::ChannelPlay(s.handle, 0);
    ASSERT_TRUE(WaitFor([&] { return api::ChannelGetPosition(s.handle, KW_POS_BYTE) > 0; }, 5s));
    ASSERT_TRUE(api::ChannelPause(s.handle));
    EXPECT_EQ(State(s.handle), KW_ACTIVE_PAUSED);
    kw_qword paused_at = api::ChannelGetPosition(s.handle, KW_POS_BYTE);
    std::this_thread::sleep_for(100ms);  // the null device keeps running meanwhile
    EXPECT_EQ(api::ChannelGetPosition(s.handle, KW_POS_BYTE), paused_at);
    api::ChannelPlay(s.handle, 0);
    // Playing again continues from the paused position. A restart from 0 would also pass this
    // value in time, so the check shows movement rather than the exact place of resumption.
    ASSERT_TRUE(WaitFor([&] { return api::ChannelGetPosition(s.handle, KW_POS_BYTE) > paused_at; }, 5s));
    api::ChannelStop(s.handle);
    EXPECT_EQ(State(s.handle), KW_ACTIVE_STOPPED);
}

TEST_F(EngineTest, SpectrumPeaksAtTheSineBin) {
    // 20 * 44100 / 256 is about 3445.3 Hz, the exact centre of the bin. A tone between two bins
    // would share its peak between them and read lower.
    const int bin = 20;  // 20 * 44100 / 256 Hz
    Media m{"bin20.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, KW_CTYPE_MP3};
    Feeder feeder(ReadAll(MakeSine(m.name, bin * 44100.0 / 256, 3.0, m.ffmpeg_args)));
    FileStream s(feeder);
    ASSERT_NE(s.handle, 0u);
    float fft[128];
    // 0xFFFFFFFF is the error result; the calls that succeed return a number of bytes.
    EXPECT_EQ(api::ChannelGetData(s.handle, fft, KW_DATA_FFT256), 0xFFFFFFFFu);  // nothing output yet
    api::ChannelPlay(s.handle, 0);
    // Eight bytes are one frame of stereo floats, so this waits for one second of output. By then
    // the transform sees the steady tone and not the start of the file.
    ASSERT_TRUE(WaitFor([&] { return api::ChannelGetPosition(s.handle, KW_POS_BYTE) > 44100 * 8; }, 5s));
    ASSERT_EQ(api::ChannelGetData(s.handle, fft, KW_DATA_FFT256), 128 * sizeof(float));
    EXPECT_EQ(std::max_element(fft, fft + 128) - fft, bin);
    // A sine of amplitude A reads A / 2 in its bin, here 0.0625. The tolerance leaves room for
    // what the MP3 coding changes.
    EXPECT_NEAR(fft[bin], 0.5 * 0.125, 0.01);  // ffmpeg's sine source has amplitude 1/8
}

TEST(Fft256, FullScaleSineOnABinReadsOneHalf) {
    kw::Fft256 fft;
    ASSERT_TRUE(fft.Ok());
    float samples[256], out[128];
    // 32 whole periods of 8 samples fit into the 256, so the tone itself does not leak and what
    // appears beside the peak comes from the window.
    for (int n = 0; n < 256; ++n) samples[n] = float(std::sin(2 * M_PI * 32 * n / 256));
    fft.Magnitudes(samples, out);
    EXPECT_NEAR(out[32], 0.5f, 1e-4);
    EXPECT_NEAR(out[31], 0.25f, 1e-4);  // Hann leaks half the peak into each neighbour
    EXPECT_LT(out[40], 1e-4);
}

struct TapLog {
    // Atomic because the tap can run on a thread of the engine while the test reads the values.
    std::atomic<uint64_t> frames{0};
    std::atomic<float> peak{0};
    static void Tap(const float* pcm, uint32_t count, uint64_t, void* user) {
        auto* self = static_cast<TapLog*>(user);
        float peak = 0;
        // count is in frames of two interleaved samples, so both channels go into the peak.
        for (uint32_t i = 0; i < count * 2; ++i) peak = std::max(peak, std::fabs(pcm[i]));
        if (peak > self->peak) self->peak = peak;
        // Added after the peak is stored: a test that sees the new frame count also sees a peak
        // that includes those frames.
        self->frames += count;
    }
};

TEST_F(EngineTest, TapGetsTheAudioWhileTheChannelIsMuted) {
    // The hooks come through the tag call with handle 0, as they belong to the engine and not to a
    // channel. The call returns a char pointer, hence the cast.
    auto hooks = reinterpret_cast<const kw_engine_hooks*>(api::ChannelGetTags(0, KW_TAG_ENGINE_HOOKS));
    ASSERT_NE(hooks, nullptr);
    TapLog log;
    EXPECT_EQ(hooks->add_tap(12345, &TapLog::Tap, &log), 0u);  // unknown channel
    Feeder feeder(ReadAll(MakeMedia(AllMedia()[0], 4.0)));
    FileStream s(feeder);
    ASSERT_NE(s.handle, 0u);
    ASSERT_TRUE(api::ChannelSetAttribute(s.handle, KW_ATTRIB_VOL, 0.0f));
    uint64_t id = hooks->add_tap(s.handle, &TapLog::Tap, &log);
    ASSERT_NE(id, 0u);
    api::ChannelPlay(s.handle, 0);
    ASSERT_TRUE(WaitFor([&] { return log.frames > 44100; }, 5s));
    // The source has amplitude 1/8, so a peak above 0.1 can only come from audio taken before the
    // volume is applied.
    EXPECT_GT(log.peak.load(), 0.1f);  // unmuted audio
    hooks->remove_tap(id);
    // Read after remove_tap has returned: from then on the tap must not be called, even though the
    // stream still plays to its end. An owner may rely on that to destroy its user data.
    uint64_t after = log.frames;
    ASSERT_TRUE(WaitFor([&] { return State(s.handle) == KW_ACTIVE_STOPPED; }, 10s));
    EXPECT_EQ(log.frames, after);
    hooks->set_error(KW_ERROR_PROCESS);
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_PROCESS);
}

TEST_F(EngineTest, ChainedOggOffersEachTitleAsMetadata) {
    std::vector<uint8_t> chained;
    for (const char* title : {"Eins", "Zwei"}) {
        // Each chain is longer than the decoded-audio buffer, so the decoder
        // cannot have reached the second chain when the stream is created.
        auto part = ReadAll(MakeSine(std::string("chain_") + title + ".ogg", 440, 5.0,
                                     {"-c:a", "libvorbis", "-metadata", std::string("title=") + title,
                                      "-metadata", "artist=Band"}));
        // Two complete files in a row form a valid chained Ogg stream, in which each part has its
        // own headers and comments.
        chained.insert(chained.end(), part.begin(), part.end());
    }
    Feeder feeder(chained);
    FileStream s(feeder);
    ASSERT_NE(s.handle, 0u);
    // The title comes from the Ogg comments in the form that stream metadata has, artist before
    // title. The pointer is kept for the check after the title has changed.
    const char* meta = api::ChannelGetTags(s.handle, KW_TAG_META);
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(meta, "StreamTitle='Band - Eins';");
    api::ChannelPlay(s.handle, 0);
    ASSERT_TRUE(WaitFor([&] {
        const char* m = api::ChannelGetTags(s.handle, KW_TAG_META);
        return m && std::string(m) == "StreamTitle='Band - Zwei';";
    }, 15s));
    EXPECT_STREQ(meta, "StreamTitle='Band - Eins';");  // an earlier pointer stays readable
    EXPECT_EQ(api::ChannelGetTags(s.handle, KW_TAG_HTTP), nullptr);
}

TEST_F(EngineTest, RejectsDataThatIsNoAudioAndBadHandles) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    for (const Case& c : {Case{"empty", {}}, Case{"text", std::vector<uint8_t>(20000, 'x')}}) {
        SCOPED_TRACE(c.what);
        Feeder feeder(c.data);
        FileStream s(feeder);
        EXPECT_EQ(s.handle, 0u);
        EXPECT_EQ(s.error, KW_ERROR_FILEFORM);
        // A failed creation closes the source as well, so the caller must not close it again. No
        // stream exists here whose freeing could have done it.
        EXPECT_EQ(feeder.Closes(), 1);
    }
    EXPECT_FALSE(api::ChannelPlay(77, 0));
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_HANDLE);
    // This call has no error value of its own: an unknown handle reads as STOPPED, the same as a
    // stream that has ended.
    EXPECT_EQ(api::ChannelIsActive(77), KW_ACTIVE_STOPPED);
    EXPECT_FALSE(api::StreamFree(77));
    float fft[128];
    EXPECT_EQ(api::ChannelGetData(77, fft, KW_DATA_FFT256), 0xFFFFFFFFu);
    EXPECT_EQ(api::PluginLoad("/nonexistent/libbass_aac.so", 0), 0u);
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_FILEOPEN);
    EXPECT_FALSE(api::Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_ALREADY);
}

TEST(EngineLifecycle, NothingWorksBeforeInitAndFreeEndsPlayingStreams) {
    kw_file_procs procs = Feeder::Procs();
    // Used for the creation that must fail. The engine gets a feeder of its own below, so the
    // count of closes there covers just the stream that was played.
    Feeder early(ReadAll(MakeMedia(AllMedia()[0])));
    EXPECT_EQ(api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &early), 0u);
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_INIT);
    ASSERT_TRUE(api::Init(0, 44100, 0, nullptr, nullptr));
    Feeder feeder(ReadAll(MakeMedia(AllMedia()[0])));
    // A plain handle instead of a FileStream, because Free below ends the stream while it is still
    // playing.
    kw_handle h = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
    ASSERT_NE(h, 0u);
    api::ChannelPlay(h, 0);
    ASSERT_TRUE(api::Free());
    // Free closes the sources of the streams it ends, here exactly once, and the old handle then
    // reads as STOPPED.
    EXPECT_EQ(feeder.Closes(), 1);
    EXPECT_EQ(api::ChannelIsActive(h), KW_ACTIVE_STOPPED);
    EXPECT_FALSE(api::Free());
}

}  // namespace

namespace {

// A channel that is never played hands out its decoded audio through
// KW_DATA_FLOAT as fast as it is taken, then ends; a playing one does not.
TEST_F(EngineTest, DecodeChannelHandsOutAllItsAudioFasterThanRealTime) {
    Feeder feeder(ReadAll(MakeMedia(AllMedia()[0], 20.0)));
    FileStream s(feeder);
    ASSERT_NE(s.handle, 0u) << "error " << s.error;
    std::vector<float> block(8192);
    // The low bits carry the buffer size in bytes and the flag is added to them: 8192 floats are
    // 32768 bytes, or 4096 stereo frames.
    const uint32_t request = uint32_t(block.size() * sizeof(float)) | KW_DATA_FLOAT;
    uint64_t bytes = 0;
    double sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The limit is below the 20 s of audio, so a channel that decodes no faster than it would
        // play cannot pass.
        ASSERT_LT(std::chrono::steady_clock::now() - start, 15s) << "the decode channel does not end";
        const uint32_t n = api::ChannelGetData(s.handle, block.data(), request);
        // The same value stands for the end and for an error, so the code checked after the loop
        // has to tell them apart. A result of 0 only means that nothing is decoded yet, and the
        // loop tries again.
        if (n == 0xFFFFFFFFu) break;
        // Whole stereo frames of 8 bytes, so left and right cannot change places between two
        // calls.
        ASSERT_EQ(n % 8, 0u);
        for (size_t i = 0; i < n / sizeof(float); ++i) sum += std::fabs(block[i]);
        bytes += n;
        if (n == 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_ENDED);
    EXPECT_NEAR(double(bytes) / (44100.0 * 8), 20.0, 0.1);  // all of it, not a second more
    // The mean absolute value of a sine is 2 / pi of its amplitude, here about 0.08, so 0.05 lies
    // clearly between the tone and silence.
    EXPECT_GT(sum / (double(bytes) / sizeof(float)), 0.05);  // the tone (amplitude 1/8), not silence
    EXPECT_EQ(api::ChannelGetData(s.handle, block.data(), request), 0xFFFFFFFFu);

    Feeder played(ReadAll(MakeMedia(AllMedia()[0], 3.0)));
    FileStream p(played);
    ASSERT_NE(p.handle, 0u);
    ASSERT_TRUE(api::ChannelPlay(p.handle, 0));
    // A playing channel's audio belongs to the output. Taking it from here as well would leave
    // gaps in the sound, so the call is refused.
    EXPECT_EQ(api::ChannelGetData(p.handle, block.data(), request), 0xFFFFFFFFu);
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_NOTAVAIL);
}

}  // namespace
