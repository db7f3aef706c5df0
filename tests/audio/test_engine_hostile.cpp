// Misbehaving stream servers on loopback: bodies that never decode, streams
// that turn into something undecodable, opens that would never finish. Each
// open ends in bounded time and memory and stops its download.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/engine_api.h"
#include "core/format_sniff.h"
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
