// HLS live radio end to end: FFmpeg's own HLS muxer writing a live playlist
// in real time into a scratch folder, served on loopback, played on the
// "no sound" device.
#include <mutex>

#include "enc/encoder.h"
#include "hls_live_server.h"
#include "engine_support.h"

using namespace kwtest;
using namespace std::chrono_literals;
namespace api = kw::api;

namespace {

// A position counts 8 bytes per frame at 44100 Hz, so 352800 bytes make one second; 705600 read as
// 2.0.
constexpr double kBytesPerSecond = 44100.0 * 8;

double PlayedSeconds(kw_handle h) { return double(api::ChannelGetPosition(h, KW_POS_BYTE)) / kBytesPerSecond; }

// Plays `h` until `seconds` have been output (false when it stopped or the deadline passed).
bool PlayFor(kw_handle h, double seconds, std::chrono::milliseconds limit = 30s) {
    // The target is a position counted from the channel's start, not a length from now. A caller
    // in mid-stream adds what has already played, as at_gap + 4 does below.
    api::ChannelPlay(h, 0);
    // A stopped channel ends the wait early, so a dead stream doesn't use up the whole limit. The
    // position is then compared again, because stopping alone doesn't tell whether the target was
    // reached.
    return WaitFor([&] { return PlayedSeconds(h) >= seconds || api::ChannelIsActive(h) == KW_ACTIVE_STOPPED; },
                   limit) &&
           PlayedSeconds(h) >= seconds;
}

// Splits a block of NUL-terminated strings that ends with an empty one: "a\0bc\0\0" gives "a" and
// "bc". A null block gives no lines.
std::vector<std::string> TagLines(const char* block) {
    std::vector<std::string> lines;
    for (const char* p = block; p && *p; p += std::strlen(p) + 1) lines.emplace_back(p);
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A missing tag becomes an empty string, so a wait can compare the title before the first one has
// arrived.
std::string Meta(kw_handle h) {
    const char* meta = api::ChannelGetTags(h, KW_TAG_META);
    return meta ? meta : "";
}

HlsStationOptions WithSegments(const std::string& type) {
    HlsStationOptions o;
    o.segment_type = type;
    return o;
}
HlsStationOptions WithCodec(std::vector<std::string> codec) {
    HlsStationOptions o;
    o.codec = std::move(codec);
    return o;
}
HlsStationOptions WithMuxerOptions(std::vector<std::string> extra) {
    HlsStationOptions o;
    o.extra = std::move(extra);
    return o;
}
// The text is a pattern matched against request paths, so a slash in front and a $ behind keep it
// to one file name.
HlsStationOptions WithMissing(const std::string& paths) {
    HlsStationOptions o;
    o.missing = paths;
    return o;
}

// Runs the HLS tests on the "no sound" device with a network time-out of known length.
class HlsTest : public NullDeviceTest {
protected:
    void SetUp() override {
        // A failed ASSERT in the base returns from the base's SetUp only, so the next line runs
        // even then; the test body is what gets skipped.
        NullDeviceTest::SetUp();
        api::SetConfig(KW_CONFIG_NET_TIMEOUT, 5000);
    }

    // Uses EXPECT because ASSERT can't return from a function with a result. A failed open
    // therefore comes back as 0, and callers must check the handle before using it.
    kw_handle Open(const std::string& url, kw_download_proc* proc = nullptr) {
        kw_handle h = api::StreamCreateURL(url.c_str(), 0, 0, proc, nullptr);
        EXPECT_NE(h, 0u) << url << ": error " << api::ErrorGetCode();
        return h;
    }
};

// The live playlist is re-read again and again while the stream plays on, also
// past a segment the server has lost.
TEST_F(HlsTest, LiveTsPlaysAcrossPlaylistReloadsAndSkipsAMissingSegment) {
    // The leading slash keeps the pattern from matching live16.ts as well.
    HlsStation station(WithMissing("/live6\\.ts$"));
    ASSERT_TRUE(station.WaitReady());
    kw_handle h = Open(station.Url("live/live.m3u8"));
    ASSERT_NE(h, 0u);
    kw_channel_info info{};
    ASSERT_TRUE(api::ChannelGetInfo(h, &info));
    EXPECT_EQ(info.ctype, uint32_t(KW_CTYPE_AAC));
    EXPECT_EQ(info.freq, 44100u);
    // Taken after the open, so the playlist loads needed for opening don't count as reloads.
    const int loads_at_start = station.Requests("/live.m3u8");
    ASSERT_TRUE(PlayFor(h, 3));
    ASSERT_TRUE(WaitFor([&] { return station.Requests("/live6.ts") > 0; }, 20s)) << "never reached segment 6";
    // Downloading runs ahead of the output, so audio from before the gap may still be waiting
    // here. The four further seconds and the request for live8.ts together show that the stream
    // went past the gap.
    const double at_gap = PlayedSeconds(h);
    EXPECT_TRUE(PlayFor(h, at_gap + 4)) << "stopped after the missing segment at " << PlayedSeconds(h) << " s";
    EXPECT_GE(station.Requests("/live.m3u8") - loads_at_start, 3);
    EXPECT_GE(station.Requests("/live8.ts"), 1);
    api::StreamFree(h);
}

// A master playlist, directly and as a .pls entry: the variant with the highest
// bandwidth up to 320 kbit/s plays; the tags carry the playlist's headers and
// the variant's bit rate.
TEST_F(HlsTest, MasterPlaylistPicksTheVariantAndTagsCarryItsHeaders) {
    HlsStation station;
    ASSERT_TRUE(station.WaitReady());
    // The first variant is playable but not the best, and the last exceeds the 320 kbit/s limit,
    // which leaves the middle one. This test writes neither low.m3u8 nor high.m3u8, and the
    // request counts at the end prove that they were not tried.
    station.Write("master.m3u8",
                  "#EXTM3U\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=48000,CODECS=\"mp4a.40.5\"\nlow.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\nlive/live.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=512000,CODECS=\"mp4a.40.2\"\nhigh.m3u8\n");
    // The entry is a relative name, so it has to be resolved against the address of the .pls
    // itself.
    station.Write("radio.pls", "[playlist]\nNumberOfEntries=1\nFile1=master.m3u8\n");
    for (const char* path : {"master.m3u8", "radio.pls"}) {
        SCOPED_TRACE(path);
        kw_handle h = Open(station.Url(path));
        ASSERT_NE(h, 0u);
        EXPECT_TRUE(PlayFor(h, 2));
        std::vector<std::string> tags = TagLines(api::ChannelGetTags(h, KW_TAG_HTTP));
        ASSERT_FALSE(tags.empty());
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(tags[0].rfind("HTTP/1.", 0), 0u) << tags[0];
        EXPECT_TRUE(HasLine(tags, "Content-type: application/vnd.apple.mpegurl")) << ::testing::PrintToString(tags);
        EXPECT_TRUE(HasLine(tags, "icy-name: HLS Testsender"));
        // The value is in kbit/s, from the chosen variant's BANDWIDTH: 128000 / 1000 = 128.
        EXPECT_TRUE(HasLine(tags, "icy-br: 128"));
        EXPECT_EQ(api::ChannelGetTags(h, KW_TAG_ICY), nullptr);
        api::StreamFree(h);
    }
    EXPECT_EQ(station.Requests("/low.m3u8") + station.Requests("/high.m3u8"), 0);
}

// One kind of segment to play and the channel type it must report. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct Flavour {
    const char* name;
    HlsStationOptions options;
    uint32_t ctype;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Flavour; without
// it a failure would print the struct's raw bytes.
void PrintTo(const Flavour& f, std::ostream* os) { *os << f.name; }

// The list is built on first use, so it is ready whenever the test suites ask for it. HlsTimeshift
// picks entries by index (0 and 2), so keep the order or change the indices too.
const std::vector<Flavour>& Flavours() {
    static const std::vector<Flavour> flavours = {
        {"fmp4", WithSegments("fmp4"), KW_CTYPE_MP4},
        {"ts_mp3", WithCodec({"-c:a", "libmp3lame", "-b:a", "128k"}), KW_CTYPE_MP3},
        {"ts_aes128",
         WithMuxerOptions(
             {"-hls_enc", "1", "-hls_enc_key", "00112233445566778899aabbccddeeff", "-hls_enc_key_url", "stream.key"}),
         KW_CTYPE_AAC},
    };
    return flavours;
}

// HlsTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class HlsFlavour : public HlsTest, public ::testing::WithParamInterface<Flavour> {};

TEST_P(HlsFlavour, PlaysLive) {
    HlsStation station(GetParam().options);
    ASSERT_TRUE(station.WaitReady());
    kw_handle h = Open(station.Url("live/live.m3u8"));
    ASSERT_NE(h, 0u);
    kw_channel_info info{};
    ASSERT_TRUE(api::ChannelGetInfo(h, &info));
    EXPECT_EQ(info.ctype, GetParam().ctype);
    EXPECT_TRUE(PlayFor(h, 4));
    api::StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Segments, HlsFlavour, ::testing::ValuesIn(Flavours()),
                         [](const auto& info) { return std::string(info.param.name); });

// Encryption we cannot play fails at once with the engine's format error.
TEST_F(HlsTest, SampleAesAndUnknownKeysFailWithAFormatError) {
    HlsStation station;
    ASSERT_TRUE(station.WaitReady());
    // Each text follows "METHOD=" directly and so carries the method's name and its URI attribute
    // in one piece.
    const char* const methods[] = {"SAMPLE-AES,URI=\"skd://key\"", "ISO-23001-7,URI=\"key.bin\""};
    for (const char* method : methods) {
        station.Write("drm.m3u8", std::string("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=") + method +
                                      "\n#EXTINF:1,\nlive/live0.ts\n#EXTINF:1,\nlive/live1.ts\n");
        // Called directly instead of through Open(), which would record the expected 0 as a
        // failure.
        EXPECT_EQ(api::StreamCreateURL(station.Url("drm.m3u8").c_str(), 0, 0, nullptr, nullptr), 0u) << method;
        EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_FILEFORM) << method;
    }
}

// A station whose segments all fail to arrive: the open ends with a time-out
// within the one deadline of an open (twice the net time-out), not never.
TEST_F(HlsTest, NoSegmentEverArrivingTimesOutTheOpen) {
    // Matches the segments but not the playlist, so the open gets as far as waiting for audio.
    HlsStation station(WithMissing("\\.ts$"));
    ASSERT_TRUE(station.WaitReady());
    // Twice 1500 ms gives a deadline of 3 s, well inside the 10 s checked below; the fixture's
    // 5000 would land right on that limit. The next test's SetUp sets 5000 again.
    api::SetConfig(KW_CONFIG_NET_TIMEOUT, 1500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api::StreamCreateURL(station.Url("live/live.m3u8").c_str(), 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// An ID3v2.4 tag with TPE1 and TIT2 in UTF-8, as packed audio segments carry it.
std::string Id3Tag(const std::string& artist, const std::string& title) {
    auto frame = [](const char* id, const std::string& text) {
        // The first byte, 3, marks the text as UTF-8 and counts towards the frame's size: "Band"
        // gives a body of 5 bytes.
        std::string body = "\x03" + text;
        std::string f = id;
        // ID3v2.4 sizes hold seven bits per byte with the top bit clear: 200 is written as 0, 0,
        // 1, 72.
        for (int shift : {21, 14, 7, 0}) f += char((body.size() >> shift) & 0x7F);
        return f + std::string(2, '\0') + body;
    };
    std::string frames = frame("TPE1", artist) + frame("TIT2", title);
    // The length is given because the header contains NUL bytes; without it the string would end
    // after the version byte 4.
    std::string tag = std::string("ID3\x04\x00\x00", 6);
    // The tag's size leaves out its own ten-byte header. For "Band" and "Zweiter Titel" the frames
    // take 15 + 24 = 39 bytes.
    for (int shift : {21, 14, 7, 0}) tag += char((frames.size() >> shift) & 0x7F);
    return tag + frames;
}

// Packed ADTS segments with ID3 titles: the titles become the META tag in turn,
// and the end of the playlist ends the channel after its last segment.
TEST_F(HlsTest, PackedAudioTitlesBecomeTheMetaTagAndEndlistEndsTheChannel) {
    HlsStation station;
    ASSERT_TRUE(station.WaitReady());
    const fs::path folder = fs::path(station.Folder()) / "packed";
    fs::create_directory(folder);
    ASSERT_TRUE(RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100:duration=6", "-c:a", "aac", "-b:a", "96k", "-f",
                            "segment", "-segment_time", "1", "-segment_format", "adts",
                            (folder / "seg%d.aac").string()}));
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
    int segments = 0;
    for (; fs::exists(folder / ("seg" + std::to_string(segments) + ".aac")); ++segments) {
        const fs::path file = folder / ("seg" + std::to_string(segments) + ".aac");
        // The audio must be in memory before the same file is opened for writing below, which
        // empties it.
        std::vector<uint8_t> audio = ReadAll(file);
        // Segments 0 to 2 carry the first title and the rest the second, so the change comes after
        // about three seconds.
        std::string tag = segments < 3 ? Id3Tag("K\xC3\xBCnstler", "Erster Titel") : Id3Tag("Band", "Zweiter Titel");
        std::ofstream(file, std::ios::binary) << tag << std::string(audio.begin(), audio.end());
        playlist += "#EXTINF:1.0,\nseg" + std::to_string(segments) + ".aac\n";
    }
    // Five segments leave at least two with the second title.
    ASSERT_GE(segments, 5);
    playlist += "#EXT-X-ENDLIST\n";
    station.Write("packed/list.m3u8", playlist);

    kw_handle h = Open(station.Url("packed/list.m3u8"));
    ASSERT_NE(h, 0u);
    kw_channel_info info{};
    ASSERT_TRUE(api::ChannelGetInfo(h, &info));
    EXPECT_EQ(info.ctype, uint32_t(KW_CTYPE_AAC));
    api::ChannelPlay(h, 0);
    EXPECT_TRUE(WaitFor([&] { return Meta(h) == "StreamTitle='K\xC3\xBCnstler - Erster Titel';"; }, 10s)) << Meta(h);
    EXPECT_TRUE(WaitFor([&] { return Meta(h) == "StreamTitle='Band - Zweiter Titel';"; }, 20s)) << Meta(h);
    ASSERT_TRUE(WaitFor([&] { return api::ChannelIsActive(h) == KW_ACTIVE_STOPPED; }, 30s));
    // Losing or repeating a one-second segment would move the total by more than the tolerance.
    EXPECT_NEAR(PlayedSeconds(h), 6.0, 0.5);
    api::StreamFree(h);
}

// An encoder restart numbers its segments from 0 again: the player must take
// the new numbers as new segments, not as old ones it has played.
TEST_F(HlsTest, MediaSequenceRestartingFromZeroPlaysTheNewSegments) {
    HlsStation station;
    ASSERT_TRUE(station.WaitReady());
    const fs::path folder = fs::path(station.Folder()) / "restart";
    fs::create_directory(folder);
    ASSERT_TRUE(RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100:duration=8", "-c:a", "aac", "-b:a", "96k", "-f",
                            "segment", "-segment_time", "1", "-segment_format", "adts",
                            (folder / "seg%d.aac").string()}));
    int segments = 0;
    while (fs::exists(folder / ("seg" + std::to_string(segments) + ".aac"))) ++segments;
    // Three segments go into the first playlist, so at least three remain for the second.
    ASSERT_GE(segments, 6);
    // The range leaves out its end: entries(0, 3) lists seg0 to seg2.
    auto entries = [](int from, int to) {
        std::string lines;
        for (int i = from; i < to; ++i) lines += "#EXTINF:1.0,\nseg" + std::to_string(i) + ".aac\n";
        return lines;
    };
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:";
    // These three are numbered 500 to 502. Without an end mark the player keeps reloading the
    // playlist and so meets its replacement.
    station.Write("restart/list.m3u8", head + "500\n" + entries(0, 3));

    kw_handle h = Open(station.Url("restart/list.m3u8"));
    ASSERT_NE(h, 0u);
    api::ChannelPlay(h, 0);
    // The old entries vanish with the rewrite, so the last of them must have been requested first.
    ASSERT_TRUE(WaitFor([&] { return station.Requests("/seg2.aac") > 0; }, 20s));
    // Now seg3 has number 0, far below the 502 already played; a player that only looks for higher
    // numbers would wait forever.
    station.Write("restart/list.m3u8", head + "0\n" + entries(3, segments) + "#EXT-X-ENDLIST\n");
    ASSERT_TRUE(WaitFor([&] { return api::ChannelIsActive(h) == KW_ACTIVE_STOPPED; }, 30s));
    // Exactly one request: the last segment was neither skipped nor fetched again.
    EXPECT_EQ(station.Requests("/seg" + std::to_string(segments - 1) + ".aac"), 1)
        << "the segments numbered anew were not played";
    EXPECT_NEAR(PlayedSeconds(h), 8.0, 0.6);
    api::StreamFree(h);
}

// Guards g_downloaded, which the download callback extends while the test reads it.
std::mutex g_downloaded_mutex;
std::vector<uint8_t> g_downloaded;
void Collect(const void* buffer, uint32_t length, void*) {
    // A call without a buffer brings no data, so its length must not be used.
    if (!buffer) return;
    std::lock_guard lock(g_downloaded_mutex);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    g_downloaded.insert(g_downloaded.end(), bytes, bytes + length);
}
size_t Downloaded() {
    std::lock_guard lock(g_downloaded_mutex);
    return g_downloaded.size();
}

// Timeshift and recording: live HLS paused, the downloaded stream played back
// delayed through the user-file stream from a little before the pause (in
// the middle of a segment, as the player's reader starts), and that recorded
// to an MP3.
class HlsTimeshift : public HlsFlavour {};

TEST_P(HlsTimeshift, PausedStationPlaysBackDelayedAndRecordsToMp3) {
    HlsStation station(GetParam().options);
    ASSERT_TRUE(station.WaitReady());
    {
        // The buffer outlives a test, so the previous flavour's bytes are dropped here, before the
        // open below can start adding new ones.
        std::lock_guard lock(g_downloaded_mutex);
        g_downloaded.clear();
    }
    kw_handle live = Open(station.Url("live/live.m3u8"), &Collect);
    ASSERT_NE(live, 0u);
    ASSERT_TRUE(PlayFor(live, 1));
    ASSERT_TRUE(api::ChannelPause(live));
    // The download goes on while paused: wait for about six more seconds (128 kbit/s).
    const size_t at_pause = Downloaded();
    // Six seconds at 128 kbit/s are 96000 bytes on top of the count at the pause.
    ASSERT_TRUE(WaitFor([&] { return Downloaded() > at_pause + 6 * 128000 / 8; }, 30s));

    std::vector<uint8_t> buffered;
    {
        std::lock_guard lock(g_downloaded_mutex);
        // Keeps the unsigned subtraction in the next line from wrapping below zero.
        ASSERT_GT(at_pause, 5000u);
        // 5000 bytes are about 0.3 s at 128 kbit/s. The copy is made under the lock because the
        // live download is still appending.
        buffered.assign(g_downloaded.begin() + long(at_pause - 5000), g_downloaded.end());
    }
    // The feeder takes its own copy with everything released, so reads never block and return 0 at
    // the end.
    Feeder feeder(buffered);
    kw_file_procs procs = Feeder::Procs();
    kw_handle delayed = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
    ASSERT_NE(delayed, 0u) << "error " << api::ErrorGetCode();
    const fs::path mp3 = MediaDir() / (std::string(GetParam().name) + "-recording.mp3");
    // The hooks are asked for with handle 0, as they belong to no single channel; the tag call
    // returns them as a char pointer, hence the cast.
    const auto* hooks = reinterpret_cast<const kw_engine_hooks*>(api::ChannelGetTags(0, KW_TAG_ENGINE_HOOKS));
    ASSERT_NE(hooks, nullptr);
    int error = KW_OK;
    // Started before playback so that the recording includes the first audio; lame reads from
    // standard input ("-") and writes the MP3.
    auto encoder = kw::enc::Encoder::Start(
        *hooks, delayed, {"lame", "--quiet", "-b", "128", "-", mp3.string()}, [] { return true; }, error);
    ASSERT_TRUE(encoder) << error;
    EXPECT_TRUE(PlayFor(delayed, 3)) << "played " << PlayedSeconds(delayed) << " s of " << buffered.size() << " bytes";
    // The encoder is stopped while its channel still exists, and before ffprobe reads the file.
    // The channel is freed before the feeder it reads from goes out of scope.
    encoder->Stop();
    api::StreamFree(delayed);
    api::StreamFree(live);

    std::string probe;
    ASSERT_EQ(ExitCode({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", mp3.string()},
                       &probe),
              0);
    // Text that is not a number reads as 0 and so fails the check below.
    const double seconds = std::atof(probe.c_str());
    EXPECT_GT(seconds, 2.5);
}

// The TS flavours are alike here: fMP4 and AES-128 TS.
INSTANTIATE_TEST_SUITE_P(Segments, HlsTimeshift, ::testing::Values(Flavours()[0], Flavours()[2]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
