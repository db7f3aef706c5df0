// Network streams end to end: a real Icecast on loopback fed by ffmpeg, played
// on the "no sound" device.
#include <atomic>
#include <functional>
#include <mutex>

#include "engine_support.h"
#include "icecast_source.h"
#include "thread_names.h"
#include "utimeshift_ogg.h"

using namespace kwtest;
using namespace std::chrono_literals;
namespace api = kw::api;

namespace {

struct Mount {
    const char* name;
    std::vector<std::string> codec_args;
    const char* content_type;
    uint32_t ctype;
};

const IcecastEnv& Icecast() {
    static const IcecastEnv env = IcecastFromEnv().value_or(IcecastEnv{});
    return env;
}

std::string MountUrl(const Mount& m) { return Icecast().MountUrl(std::string("/") + m.name); }

// ffmpeg sending a stereo sine to a mount in real time, as a radio source does.
std::unique_ptr<IcecastSource> StartSource(const Mount& m) {
    std::vector<std::string> options = {"-ac", "2"};
    options.insert(options.end(), m.codec_args.begin(), m.codec_args.end());
    options.insert(options.end(), {"-content_type", m.content_type});
    auto source = std::make_unique<IcecastSource>(Icecast(), std::string("/") + m.name, options);
    EXPECT_TRUE(source->Start()) << "ffmpeg did not start";
    return source;
}

std::atomic<uint64_t> g_downloaded{0};
std::atomic<int> g_download_ends{0};
void CountDownload(const void* buffer, uint32_t length, void*) {
    if (buffer) g_downloaded += length;
    else g_download_ends++;
}

// Connects once the source has brought the mount up and plays until a second
// has been output. A listener that joins in the very moment a source starts
// can be dropped by the server; like the player, it then connects again.
kw_handle PlayWhenUp(const std::string& url, kw_download_proc* proc, int& error,
                     const std::function<void()>& before_attempt = [] {}) {
    kw_handle playing = 0;
    WaitFor([&] {
        before_attempt();
        kw_handle h = api::StreamCreateURL(url.c_str(), 0, KW_STREAM_BLOCK, proc, nullptr);
        error = api::ErrorGetCode();
        if (!h) return false;
        api::ChannelPlay(h, 0);
        auto played_a_second = [h] { return api::ChannelGetPosition(h, KW_POS_BYTE) > 44100 * 8; };
        WaitFor([&] { return played_a_second() || api::ChannelIsActive(h) == KW_ACTIVE_STOPPED; }, 10s);
        if (played_a_second()) playing = h;
        else api::StreamFree(h);
        return playing != 0;
    }, 40s);
    return playing;
}

class EngineNetTest : public NullDeviceTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(IcecastFromEnv()) << "run under scripts/with-test-env.sh (KW_ICECAST_PORT)";
        NullDeviceTest::SetUp();
        api::SetConfig(KW_CONFIG_NET_TIMEOUT, 3000);
    }
};

TEST_F(EngineNetTest, PlaysEachMountAndStopsWhenTheSourceEnds) {
    const Mount mounts[] = {
        {"engine-play.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}, "audio/mpeg", KW_CTYPE_MP3},
        {"engine-play.aac", {"-c:a", "aac", "-b:a", "96k", "-f", "adts"}, "audio/aac", KW_CTYPE_AAC},
        {"engine-play.ogg", {"-c:a", "libvorbis", "-f", "ogg"}, "application/ogg", KW_CTYPE_OGG},
    };
    for (const Mount& m : mounts) {
        SCOPED_TRACE(m.name);
        auto source = StartSource(m);
        ASSERT_TRUE(source->Running());
        int error = 0;
        kw_handle h = PlayWhenUp(MountUrl(m), &CountDownload, error, [] {
            g_downloaded = 0;
            g_download_ends = 0;
        });
        ASSERT_NE(h, 0u) << "error " << error;
        kw_channel_info info{};
        ASSERT_TRUE(api::ChannelGetInfo(h, &info));
        EXPECT_EQ(info.ctype, m.ctype);
        EXPECT_EQ(info.chans, 2u);
        const char* http = api::ChannelGetTags(h, KW_TAG_HTTP);
        ASSERT_NE(http, nullptr);
        EXPECT_EQ(std::string(http).rfind("HTTP/", 0), 0u);
        EXPECT_NE(api::ChannelIsActive(h), KW_ACTIVE_STOPPED);
        float fft[128];
        EXPECT_EQ(api::ChannelGetData(h, fft, KW_DATA_FFT256), 512u);
        EXPECT_GT(g_downloaded.load(), 0u);
        const auto threads = ThreadNames();
        for (const char* role : {"download", "decode", "output"}) EXPECT_EQ(threads.count(role), 1u) << role;
        source->Stop();  // the mount ends: the channel plays out what it has and stops
        EXPECT_TRUE(WaitFor([&] { return api::ChannelIsActive(h) == KW_ACTIVE_STOPPED; }, 20s));
        EXPECT_TRUE(WaitFor([&] { return g_download_ends == 1; }, 5s));
        EXPECT_TRUE(api::StreamFree(h));
    }
}

TEST_F(EngineNetTest, IcyTitleBecomesTheMetaTag) {
    Mount m{"engine-title.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}, "audio/mpeg", KW_CTYPE_MP3};
    auto source = StartSource(m);
    int error = 0;
    kw_handle h = PlayWhenUp(MountUrl(m), nullptr, error);
    ASSERT_NE(h, 0u) << "error " << error;
    std::string title = "Artist - Song";
    EXPECT_TRUE(WaitFor([&] {
        SetIcecastTitle(Icecast(), "/engine-title.mp3", title);
        const char* meta = api::ChannelGetTags(h, KW_TAG_META);
        return meta && std::string(meta).find("StreamTitle='" + title + "';") != std::string::npos;
    }, 20s)) << (api::ChannelGetTags(h, KW_TAG_META) ? api::ChannelGetTags(h, KW_TAG_META) : "(none)");
    api::StreamFree(h);
}

// The timeshift path: the live stream's downloaded bytes, read back from the
// middle through a user-file stream, as the buffer file is.
std::mutex g_recorded_mutex;
std::vector<uint8_t> g_recorded;
void Record(const void* buffer, uint32_t length, void*) {
    if (!buffer) return;
    std::lock_guard lock(g_recorded_mutex);
    auto* bytes = static_cast<const uint8_t*>(buffer);
    g_recorded.insert(g_recorded.end(), bytes, bytes + length);
}

// Played back from the middle as the player's timeshift buffer does it.
TEST_F(EngineNetTest, DownloadedBytesPlayBackFromTheMiddle) {
    const Mount mounts[] = {
        {"engine-ts.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}, "audio/mpeg", KW_CTYPE_MP3},
        {"engine-ts.aac", {"-c:a", "aac", "-b:a", "96k", "-f", "adts"}, "audio/aac", KW_CTYPE_AAC},
        {"engine-ts.ogg", {"-c:a", "libvorbis", "-f", "ogg"}, "application/ogg", KW_CTYPE_OGG},
    };
    for (const Mount& m : mounts) {
        SCOPED_TRACE(m.name);
        auto source = StartSource(m);
        int error = 0;
        kw_handle live = PlayWhenUp(MountUrl(m), &Record, error, [] {
            std::lock_guard lock(g_recorded_mutex);
            g_recorded.clear();
        });
        ASSERT_NE(live, 0u) << "error " << error;
        // A few seconds downloaded (beyond Icecast's burst at connect).
        ASSERT_TRUE(WaitFor([&] { return api::ChannelGetPosition(live, KW_POS_BYTE) > 4 * 44100 * 8; }, 20s));
        std::vector<uint8_t> middle;
        {
            // As the timeshift buffer starts: an Ogg chain's header pages and the page in progress first.
            std::lock_guard lock(g_recorded_mutex);
            const size_t half = g_recorded.size() / 2;
            TOggLiveTracker live;
            live.Feed(g_recorded.data(), half);
            const std::string start = live.StartBytes();
            middle.assign(start.begin(), start.end());
            middle.insert(middle.end(), g_recorded.begin() + long(half), g_recorded.end());
        }
        Feeder feeder(middle);
        kw_file_procs procs = Feeder::Procs();
        kw_handle shifted = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
        ASSERT_NE(shifted, 0u) << "error " << api::ErrorGetCode();
        kw_channel_info info{};
        ASSERT_TRUE(api::ChannelGetInfo(shifted, &info));
        EXPECT_EQ(info.ctype, m.ctype);
        api::ChannelPlay(shifted, 0);
        EXPECT_TRUE(WaitFor([&] { return api::ChannelGetPosition(shifted, KW_POS_BYTE) > 44100u * 8; }, 10s));
        api::StreamFree(shifted);
        api::StreamFree(live);
    }
}

TEST_F(EngineNetTest, AMissingMountFailsWithAnHttpError) {
    std::string url = Icecast().MountUrl("/does-not-exist.mp3");
    EXPECT_EQ(api::StreamCreateURL(url.c_str(), 0, KW_STREAM_BLOCK, nullptr, nullptr), 0u);
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_HTTP);
}

}  // namespace
