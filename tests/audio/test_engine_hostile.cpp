// Misbehaving stream servers on loopback: bodies that never decode, streams
// that turn into something undecodable, opens that would never finish. Each
// open ends in bounded time and memory and stops its download.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_api.h"
#include "format/format_sniff.h"
#include "kwaudio.h"
#include "media.h"
#include "net_test_server.h"
#include "process_memory.h"
#include "wait_for.h"

using namespace kwtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace api = kw::api;

namespace {

constexpr auto kNetTimeout = 1000ms;
constexpr auto kOpenDeadline = 2 * kNetTimeout;
constexpr auto kSlack = 3s;                    // a loaded machine, the server's own pace
constexpr long long kMaxGrowthKb = 64 * 1024;  // buffers of one stream, not its download

// Three seconds of a sine in `name`, encoded with `codec` (ffmpeg's output options).
std::string ThreeSeconds(const ScratchDir& dir, const std::string& name, const std::string& codec) {
    std::string path = dir.Path() + "/" + name;
    EXPECT_EQ(MakeMedia("-f lavfi -i sine=frequency=440:duration=3 -ac 2 " + codec, path), 0) << name;
    return path;
}
std::string ThreeSecondsOfMp3(const ScratchDir& dir) {
    return ThreeSeconds(dir, "sine.mp3", "-c:a libmp3lame -b:a 128k");
}

// An ID3v2.4 tag of `body` bytes (a private frame's worth of zeros).
std::string Id3Tag(size_t body) {
    std::string tag = "ID3\x04";
    tag += '\0';
    tag += '\0';
    for (int shift = 21; shift >= 0; shift -= 7) tag += char((body >> shift) & 0x7F);
    return tag + std::string(body, '\0');
}

// An endless body of the test server.
struct Body {
    const char* name;
    std::string fields;  // the route's JSON members besides its kind and log (see net_icy_server.py)
    bool opens = false;  // a stream opens on it
};

// Endless bodies served at /<index>; each logs its closed connections to its own file.
class EndlessServer {
public:
    explicit EndlessServer(const std::vector<Body>& bodies, const std::string& more_routes = "") {
        std::string routes = "{" + more_routes;
        for (size_t i = 0; i < bodies.size(); ++i) {
            logs_.push_back(dir_.Path() + "/closed-" + std::to_string(i) + ".log");
            routes += std::string(routes.size() > 1 ? "," : "") + "\"/" + std::to_string(i) +
                      R"(": {"kind": "endless", "closed_log": ")" + logs_.back() + "\", " + bodies[i].fields + "}";
        }
        server_ = std::make_unique<NetTestServer>(routes + "}");
    }
    bool Ready() const { return server_->Ready(); }
    std::string Url(size_t index) const { return server_->Url("/" + std::to_string(index)); }
    std::string Url(const std::string& path) const { return server_->Url(path); }
    // The client of route `index` went away (waits a little for the server to notice).
    bool ClientLeft(size_t index) const {
        return WaitFor([&] { return !ReadFile(logs_[index]).empty(); }, 3s);
    }

private:
    ScratchDir dir_;
    std::vector<std::string> logs_;
    std::unique_ptr<NetTestServer> server_;
};

struct Opened {
    kw_handle handle = 0;
    int error = 0;
    Clock::duration took{};
};

Opened Open(const std::string& url) {
    Opened o;
    auto start = Clock::now();
    o.handle = api::StreamCreateURL(url.c_str(), 0, KW_STREAM_BLOCK, nullptr, nullptr);
    o.error = api::ErrorGetCode();
    o.took = Clock::now() - start;
    return o;
}

// The engine on the "no sound" device with a short network time-out.
class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(api::Init(0, 44100, 0, nullptr, nullptr));
        api::SetConfig(KW_CONFIG_NET_TIMEOUT, uint32_t(kNetTimeout.count()));
    }
    void TearDown() override { api::Free(); }
    ScratchDir media_;
};

TEST_F(HostileServerTest, ABodyThatNeverDecodesFailsTheOpenInBoundsAndStopsTheDownload) {
    const std::string mp3 = ThreeSecondsOfMp3(media_);
    const std::string big_tag = media_.Write("tag.bin", Id3Tag(2 << 20));
    const std::string tagged_mp3 = media_.Write("tagged.mp3", Id3Tag(2 << 20) + ReadFile(mp3));
    const std::vector<Body> cases = {
        {"zero bytes", R"("filler": "zeros")"},
        {"0xFF bytes", R"("filler": "ff")"},
        {"an Ogg packet that never ends", R"("content_type": "application/ogg", "filler": "ogg_packet")"},
        {"zero bytes after a large ID3 tag", R"("prefix_file": ")" + big_tag + R"(", "filler": "zeros")"},
        // The probing limit starts behind the tag: a tagged stream still plays.
        {"MP3 after a large ID3 tag",
         R"("prefix_file": ")" + tagged_mp3 + R"(", "filler": "file", "filler_file": ")" + mp3 + "\"", true},
    };
    EndlessServer server(cases);
    ASSERT_TRUE(server.Ready());

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        PeakMemory memory;
        Opened o = Open(server.Url(i));
        EXPECT_LT(memory.GrowthKb(), kMaxGrowthKb);
        EXPECT_LT(o.took, kOpenDeadline + kSlack);
        if (cases[i].opens) {
            EXPECT_NE(o.handle, 0u) << "error " << o.error;
            EXPECT_TRUE(api::StreamFree(o.handle));
        } else {
            EXPECT_EQ(o.handle, 0u);
            EXPECT_TRUE(o.error == KW_ERROR_FILEFORM || o.error == KW_ERROR_DECODE) << "error " << o.error;
        }
        EXPECT_TRUE(server.ClientLeft(i));
    }
}

TEST_F(HostileServerTest, UndecodableDataMidStreamEndsTheChannelAfterWhatItHadPlayed) {
    const std::string mp3 = ThreeSecondsOfMp3(media_);
    const std::string mp3_then = R"("prefix_file": ")" + mp3 + "\", ";
    const std::string ogg = ThreeSeconds(media_, "sine.ogg", "-c:a libvorbis");
    const std::vector<Body> cases = {
        {"zero bytes", mp3_then + R"("filler": "zeros")"},
        {"zero bytes at the stream's own rate", mp3_then + R"("filler": "zeros", "rate": 16000)"},
        {"an Ogg stream", mp3_then + R"("filler": "file", "filler_file": ")" + ogg + "\""},
    };
    EndlessServer server(cases);
    ASSERT_TRUE(server.Ready());

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        PeakMemory memory;
        Opened o = Open(server.Url(i));
        ASSERT_NE(o.handle, 0u) << "error " << o.error;
        ASSERT_TRUE(api::ChannelPlay(o.handle, 0));
        // Three seconds of audio, then about five of undecodable data at the most.
        EXPECT_TRUE(WaitFor([&] { return api::ChannelIsActive(o.handle) == KW_ACTIVE_STOPPED; }, 8s + 2 * kSlack));
        EXPECT_GT(api::ChannelGetPosition(o.handle, KW_POS_BYTE), 44100u * 8 * 5 / 2);
        EXPECT_LT(memory.GrowthKb(), kMaxGrowthKb);
        EXPECT_TRUE(api::StreamFree(o.handle));
        EXPECT_TRUE(server.ClientLeft(i));
    }
}

// A network stall longer than that limit, in the middle of a frame, is a wait for data
// (up to the time-out), not data that does not decode.
TEST_F(HostileServerTest, AStallInTheMiddleOfAFrameIsWaitedOut) {
    api::SetConfig(KW_CONFIG_NET_TIMEOUT, 10000);
    const std::string mp3 = ThreeSecondsOfMp3(media_);
    const std::string bytes = ReadFile(mp3);
    const size_t half = bytes.size() / 2;
    const long frame = kw::FindMp3Sync(reinterpret_cast<const uint8_t*>(bytes.data()) + half, bytes.size() - half);
    ASSERT_GE(frame, 0);
    // A few bytes of the frame come a little later (read on their own), then the stall.
    const size_t start = half + size_t(frame);
    const std::string pauses = "[[" + std::to_string(start + 10) + ", 0.5], [" + std::to_string(start + 20) + ", 6]]";
    EndlessServer server({{"six seconds without data", R"("prefix_file": ")" + mp3 + R"(", "pauses": )" + pauses +
                                                           R"(, "filler": "file", "filler_file": ")" + mp3 + "\""}});
    ASSERT_TRUE(server.Ready());
    Opened o = Open(server.Url(0));
    ASSERT_NE(o.handle, 0u) << "error " << o.error;
    ASSERT_TRUE(api::ChannelPlay(o.handle, 0));
    // One and a half seconds before the stall, then on.
    EXPECT_TRUE(
        WaitFor([&] { return api::ChannelGetPosition(o.handle, KW_POS_BYTE) > 44100u * 8 * 5 / 2; }, 9s + 2 * kSlack));
    EXPECT_NE(api::ChannelIsActive(o.handle), KW_ACTIVE_STOPPED);
    EXPECT_TRUE(api::StreamFree(o.handle));
}

TEST_F(HostileServerTest, OneDeadlineCoversEveryAddressAndTheProbingOfAnOpen) {
    std::string many = "#EXTM3U\\n";
    for (int i = 0; i < 10000; ++i) many += "/silent?n=" + std::to_string(i) + "\\n";
    const std::string playlist = R"({"kind": "file", "content_type": "audio/x-mpegurl", "body": ")" + many + "\"}";
    const std::string routes = R"("/silent": {"kind": "silent"}, "/many.m3u": )" + playlist +
                               R"(, "/moved": {"kind": "redirect", "location": "/many.m3u"})";
    const std::vector<Body> trickles = {
        {"garbage trickling in", R"("filler": "zeros", "rate": 500)"},
        {"valid MP3 at one byte a second",
         R"("filler": "file", "filler_file": ")" + ThreeSecondsOfMp3(media_) + R"(", "rate": 1)"},
    };
    EndlessServer server(trickles, routes);
    ASSERT_TRUE(server.Ready());
    struct Case {
        const char* name;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"10 000 playlist entries that never answer", server.Url("/many.m3u")},
        {"a redirect to them", server.Url("/moved")},
        {trickles[0].name, server.Url(0)},
        {trickles[1].name, server.Url(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeakMemory memory;
        Opened o = Open(c.url);
        EXPECT_EQ(o.handle, 0u);
        EXPECT_EQ(o.error, KW_ERROR_TIMEOUT);
        EXPECT_LT(o.took, kOpenDeadline + kSlack);
        EXPECT_LT(memory.GrowthKb(), kMaxGrowthKb);
    }
    EXPECT_TRUE(server.ClientLeft(0));
    EXPECT_TRUE(server.ClientLeft(1));
}

}  // namespace

namespace {

// Hostile response headers: none of them ever ends.
TEST_F(HostileServerTest, HeadersThatNeverEndFailTheOpenQuicklyAndSmall) {
    NetTestServer server(R"({"/many": {"kind": "headers", "headers": "many"},
                             "/trickle": {"kind": "headers", "headers": "trickle"},
                             "/long": {"kind": "headers", "headers": "one_long"}})");
    ASSERT_TRUE(server.Ready());
    struct Case {
        const char* name;
        const char* path;
        int error;
    };
    const Case cases[] = {
        {"1 MB of header lines", "/many", KW_ERROR_HTTP},
        {"header lines trickled for ever", "/trickle", KW_ERROR_TIMEOUT},
        {"one header line of 10 MB", "/long", KW_ERROR_HTTP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeakMemory memory;
        Opened o = Open(server.Url(c.path));
        EXPECT_EQ(o.handle, 0u);
        EXPECT_EQ(o.error, c.error);
        EXPECT_LT(o.took, (c.error == KW_ERROR_TIMEOUT ? kOpenDeadline : kNetTimeout) + kSlack);
        EXPECT_LT(memory.GrowthKb(), kMaxGrowthKb);
    }
}

// HLS stations built to hurt: playlists that would make the parser keep far
// more than they are, broken keys, reload timing out of bounds.
class HostileHlsTest : public HostileServerTest {
protected:
    void SetUp() override {
        HostileServerTest::SetUp();
        // One second each ("-t 1" ends the three-second sine early).
        adts_ = ThreeSeconds(media_, "one.aac", "-t 1 -c:a aac -b:a 96k -f adts");
        ts_ = ThreeSeconds(media_, "one.ts", "-t 1 -c:a aac -b:a 96k -f mpegts");
        mp3_ = ThreeSeconds(media_, "one.mp3", "-t 1 -c:a libmp3lame -b:a 128k");
        uneven_ = ReadFile(adts_) + "x";
        if (uneven_.size() % 16 == 0) uneven_ += "x";  // AES-128 data comes in 16-byte blocks
    }
    // Routes: the playlists by name, the segments, keys; `live` is rewritten by the test.
    std::string Routes(const std::vector<std::pair<std::string, std::string>>& playlists) {
        std::string routes = R"({"/seg.aac": {"kind": "file", "body_file": ")" + adts_ + R"("},
            "/seg.ts": {"kind": "file", "body_file": ")" +
                             ts_ + R"("},
            "/seg.mp3": {"kind": "file", "body_file": ")" +
                             mp3_ + R"("},
            "/uneven.aac": {"kind": "file", "body_file": ")" +
                             media_.Write("uneven.aac", uneven_) + R"("},
            "/key404": {"kind": "status", "code": 404},
            "/keysilent": {"kind": "silent"},
            "/key5": {"kind": "file", "body": "12345"},
            "/key16": {"kind": "file", "body": "0123456789abcdef"})";
        for (const auto& [name, body] : playlists)
            routes += ",\"/" + name + "\": {\"kind\": \"file\", \"content_type\": \"application/vnd.apple.mpegurl\", " +
                      "\"body_file\": \"" + media_.Write(name, body) + "\", \"request_log\": \"" + media_.Path() + "/" +
                      name + ".log\"}";
        return routes + "}";
    }
    int Requests(const std::string& playlist) const {
        const std::string log = ReadFile(media_.Path() + "/" + playlist + ".log");
        return int(std::count(log.begin(), log.end(), '\n'));
    }
    // Replaces a served playlist at once (the server may read it at any moment).
    void Rewrite(const std::string& name, const std::string& body) {
        const std::string file = media_.Write(name + ".new", body);
        std::filesystem::rename(file, media_.Path() + "/" + name);
    }
    std::string adts_, ts_, mp3_, uneven_;
};

std::string Segments(const std::string& path, int n) {
    std::string lines;
    for (int i = 0; i < n; ++i) lines += "#EXTINF:1,\n" + path + "\n";
    return lines;
}

double Seconds(kw_handle h) { return double(api::ChannelGetPosition(h, KW_POS_BYTE)) / (44100.0 * 8); }

TEST_F(HostileHlsTest, PlaylistsThatWouldAmplifyOpenInBoundsOfTimeAndMemory) {
    std::string bare = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    while (bare.size() + 8 <= (1 << 19)) bare += "seg.aac\n";
    const std::string one_key = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                                std::string(100000, 'k') + "\"\n" + Segments("seg.aac", 5000);
    NetTestServer server(Routes({{"bare.m3u8", bare}, {"key.m3u8", one_key}}));
    ASSERT_TRUE(server.Ready());
    struct Case {
        const char* name;
        const char* path;
        bool opens;
    };
    for (const Case& c : {Case{"half a megabyte of bare segment lines", "/bare.m3u8", true},
                          Case{"a 100 000-character key address over 5000 segments", "/key.m3u8", false}}) {
        SCOPED_TRACE(c.name);
        PeakMemory memory;
        Opened o = Open(server.Url(c.path));
        EXPECT_EQ(o.handle != 0, c.opens) << "error " << o.error;
        if (!c.opens) EXPECT_EQ(o.error, KW_ERROR_FILEFORM);
        EXPECT_LT(o.took, kOpenDeadline + kSlack);
        EXPECT_LT(memory.GrowthKb(), kMaxGrowthKb);
        if (o.handle) EXPECT_TRUE(api::StreamFree(o.handle));
    }
}

// Keys that cannot be had, or do not fit, and data that does not decrypt: the
// open fails at once with what happened, not with a time-out.
TEST_F(HostileHlsTest, BrokenKeysFailTheOpenWithTheirCause) {
    struct Case {
        const char* name;
        std::string key_uri;
        const char* segment;
        int error;
    };
    const std::vector<Case> cases = {
        {"a key that is 404", "key404", "seg.aac", KW_ERROR_HTTP},
        {"a key that never answers", "keysilent", "seg.aac", KW_ERROR_TIMEOUT},
        {"a key that is no web address", "ftp://example.org/key", "seg.aac", KW_ERROR_FILEFORM},
        {"a key of the wrong length", "key5", "seg.aac", KW_ERROR_FILEFORM},
        {"data that cannot decrypt", "key16", "uneven.aac", KW_ERROR_FILEFORM},
    };
    std::vector<std::pair<std::string, std::string>> playlists;
    for (size_t i = 0; i < cases.size(); ++i)
        playlists.emplace_back("key" + std::to_string(i) + ".m3u8",
                               "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + cases[i].key_uri +
                                   "\"\n" + Segments(cases[i].segment, 3) + "#EXT-X-ENDLIST\n");
    NetTestServer server(Routes(playlists));
    ASSERT_TRUE(server.Ready());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Opened o = Open(server.Url("/" + playlists[i].first));
        EXPECT_EQ(o.handle, 0u);
        EXPECT_EQ(o.error, cases[i].error);
        // A key that never answers takes the open's deadline; the others fail at once.
        EXPECT_LT(o.took, (cases[i].error == KW_ERROR_TIMEOUT ? kOpenDeadline : kNetTimeout) + kSlack);
        if (o.handle) api::StreamFree(o.handle);
    }
}

// Target durations that are no sane number: reloads stay at least half a second apart.
TEST_F(HostileHlsTest, TargetDurationsOutOfBoundsDoNotSpinTheReloads) {
    const char* const targets[] = {"nan", "inf", "1e300", "0.001"};
    std::vector<std::pair<std::string, std::string>> playlists;
    for (const char* t : targets)
        playlists.emplace_back(std::string("t") + std::to_string(playlists.size()) + ".m3u8",
                               std::string("#EXTM3U\n#EXT-X-TARGETDURATION:") + t + "\n" + Segments("seg.aac", 3));
    NetTestServer server(Routes(playlists));
    ASSERT_TRUE(server.Ready());
    for (size_t i = 0; i < playlists.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        Opened o = Open(server.Url("/" + playlists[i].first));
        ASSERT_NE(o.handle, 0u) << "error " << o.error;
        const auto start = Clock::now();
        ASSERT_TRUE(api::ChannelPlay(o.handle, 0));
        WaitFor([] { return false; }, 3s);  // let the reloads come
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_LE(Requests(playlists[i].first), 2 + int(seconds / 0.5));
        EXPECT_TRUE(api::StreamFree(o.handle));
    }
}

// Live segments that change their container: the channel ends after what it
// could play (the player reconnects); it does not stall without end.
TEST_F(HostileHlsTest, ACodecChangeInALiveStreamEndsTheChannel) {
    for (const std::string changed : {"seg.ts", "seg.mp3"}) {
        SCOPED_TRACE(changed);
        // A window of three one-second segments moving on every second; from the third on, `changed`.
        auto window = [&](int last) {
            std::string list =
                "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(last - 2) + "\n";
            for (int i = last - 2; i <= last; ++i) list += Segments(i < 2 ? "seg.aac" : changed, 1);
            return list;
        };
        NetTestServer server(Routes({{"live.m3u8", window(2)}}));
        ASSERT_TRUE(server.Ready());
        Opened o = Open(server.Url("/live.m3u8"));
        ASSERT_NE(o.handle, 0u) << "error " << o.error;
        ASSERT_TRUE(api::ChannelPlay(o.handle, 0));
        int last = 2;
        auto next_segment = Clock::now() + 1s;
        const bool ended = WaitFor(
            [&] {
                if (Clock::now() >= next_segment) {
                    Rewrite("live.m3u8", window(++last));
                    next_segment += 1s;
                }
                return api::ChannelIsActive(o.handle) == KW_ACTIVE_STOPPED;
            },
            6s + 2 * kSlack);
        EXPECT_TRUE(ended) << "played " << Seconds(o.handle) << " s";
        EXPECT_GT(Seconds(o.handle), 1.5);
        EXPECT_LT(Seconds(o.handle), 3.0);
        EXPECT_TRUE(api::StreamFree(o.handle));
    }
}

// A live playlist that stops changing: the channel waits in silence (stalled)
// instead of ending, nothing is played twice, and the next new segment plays.
TEST_F(HostileHlsTest, ALivePlaylistStandingStillIsWaitedForWithoutReplay) {
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    NetTestServer server(Routes({{"live.m3u8", head + Segments("seg.aac", 3)}}));
    ASSERT_TRUE(server.Ready());
    Opened o = Open(server.Url("/live.m3u8"));
    ASSERT_NE(o.handle, 0u) << "error " << o.error;
    ASSERT_TRUE(api::ChannelPlay(o.handle, 0));
    ASSERT_TRUE(WaitFor([&] { return Seconds(o.handle) > 2.5; }, 3s + 2 * kSlack));
    // Well past the time a stream without data ends: still there, and not a second more.
    EXPECT_FALSE(WaitFor([&] { return api::ChannelIsActive(o.handle) == KW_ACTIVE_STOPPED; }, 6s));
    EXPECT_EQ(api::ChannelIsActive(o.handle), uint32_t(KW_ACTIVE_STALLED));
    EXPECT_LT(Seconds(o.handle), 3.2);
    Rewrite("live.m3u8", head + Segments("seg.aac", 4));
    EXPECT_TRUE(WaitFor([&] { return Seconds(o.handle) > 3.5; }, 3s + 2 * kSlack)) << Seconds(o.handle);
    EXPECT_LT(Seconds(o.handle), 4.2);
    EXPECT_TRUE(api::StreamFree(o.handle));
}

// A title of 5 MB in a packed segment's ID3 tag becomes one of ICY's largest size at most.
TEST_F(HostileHlsTest, AHugeTitleIsCut) {
    std::string frames = "TIT2";
    const std::string text = "\x03" + std::string(5 << 20, 'T');
    for (int shift : {21, 14, 7, 0}) frames += char((text.size() >> shift) & 0x7F);
    frames += std::string(2, '\0') + text;
    std::string tag = std::string("ID3\x04\x00\x00", 6);
    for (int shift : {21, 14, 7, 0}) tag += char((frames.size() >> shift) & 0x7F);
    const std::string titled = media_.Write("titled.aac", tag + frames + ReadFile(adts_));
    std::string routes = Routes(
        {{"titled.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + Segments("titled.aac", 2) + "#EXT-X-ENDLIST\n"}});
    routes.insert(1, R"("/titled.aac": {"kind": "file", "body_file": ")" + titled + "\"},");
    NetTestServer server(routes);
    ASSERT_TRUE(server.Ready());
    PeakMemory memory;
    Opened o = Open(server.Url("/titled.m3u8"));
    ASSERT_NE(o.handle, 0u) << "error " << o.error;
    ASSERT_TRUE(api::ChannelPlay(o.handle, 0));
    auto meta = [&] {
        const char* m = api::ChannelGetTags(o.handle, KW_TAG_META);
        return std::string(m ? m : "");
    };
    EXPECT_TRUE(WaitFor([&] { return !meta().empty(); }, 3s + kSlack));
    EXPECT_LE(meta().size(), 255u * 16 + std::strlen("StreamTitle='';"));
    EXPECT_LT(memory.GrowthKb(), kMaxGrowthKb);
    EXPECT_TRUE(api::StreamFree(o.handle));
}

}  // namespace
