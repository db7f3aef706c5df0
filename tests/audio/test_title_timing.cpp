// Titles take effect when their audio is heard. Each source carries a change
// of title where its sound changes from a 440 Hz to a 1760 Hz tone: ICY and
// Ogg comments through the real Icecast of the test environment, ID3 tags in
// packed HLS segments and timed ID3 inside MPEG-TS segments from the local HLS
// server. Where the tone changes is found in the decoded audio (a tap, frame
// by frame); when the title changes is measured in frames the "no sound"
// device has consumed, so a slow machine changes neither.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>

#include "engine/channel.h"
#include "engine/engine.h"
#include "engine_support.h"
#include "hls_live_server.h"
#include "icecast_source.h"

using namespace kwtest;
using namespace std::chrono_literals;
namespace api = kw::api;

namespace {

constexpr uint64_t kTolerance = 44100 * 3 / 10;  // 0.3 s
constexpr double kToneSeconds = 6.0;
constexpr double kLowHz = 440, kHighHz = 1760;
const std::string kFirst = "Sender - Erster Titel", kSecond = "Sender - Zweiter Titel";

// Finds the first frame of the high tone in the decoded audio: zero crossings
// counted in windows of 10 ms (about 9 at the low tone, 35 at the high one).
class ToneChange {
public:
    static constexpr uint64_t kWindow = 441;

    void Attach(kw_handle handle) {
        channel_ = kw::Engine::Instance().Find(handle);
        tap_ = kw::Engine::Instance().AddTap(handle, &ToneChange::Tap, this);
    }
    void Detach() {
        if (tap_) kw::Engine::Instance().RemoveTap(tap_);
        tap_ = 0;
    }
    // The frame where the high tone begins once it held for half a second after
    // a stretch of the low tone; 0 while not found.
    uint64_t Frame() const { return found_; }

private:
    static void Tap(const float* frames, uint32_t count, uint64_t first, void* user) {
        static_cast<ToneChange*>(user)->Feed(frames, count, first);
    }

    void Feed(const float* frames, uint32_t count, uint64_t first) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t frame = first + i;
            if (frame / kWindow != window_) Classify(frame);
            const bool positive = frames[2 * i] + frames[2 * i + 1] > 0;
            if (positive != positive_) ++crossings_;
            positive_ = positive;
        }
    }

    void Classify(uint64_t frame) {
        const bool high = crossings_ > 24, low = crossings_ > 4 && crossings_ < 14;
        const uint64_t start = window_ * kWindow;
        if (low) {
            ++low_windows_;
            high_windows_ = 0;
        } else if (high) {
            if (high_windows_++ == 0) high_start_ = start;
            if (high_windows_ == 50 && low_windows_ >= 50 && found_ == 0) found_ = high_start_;
        }
        window_ = frame / kWindow;
        crossings_ = 0;
    }

    std::shared_ptr<kw::Channel> channel_;
    uint64_t tap_ = 0;
    uint64_t window_ = 0;
    int crossings_ = 0;
    bool positive_ = false;
    int low_windows_ = 0, high_windows_ = 0;
    uint64_t high_start_ = 0;
    std::atomic<uint64_t> found_{0};
};

std::string Meta(kw_handle h) {
    const char* meta = api::ChannelGetTags(h, KW_TAG_META);
    return meta ? meta : "";
}

uint64_t FramesPlayed(kw_handle h) { return api::ChannelGetPosition(h, KW_POS_BYTE) / 8; }

// One tone file per title, each `kToneSeconds` long, encoded by ffmpeg with `args`.
std::string Tone(const std::string& name, double hz, const std::vector<std::string>& args) {
    return MakeSine(name, hz, kToneSeconds, args);
}

std::string Concatenate(const std::string& name, const std::vector<std::string>& parts, size_t* first_size) {
    std::string all;
    for (const std::string& p : parts) {
        std::vector<uint8_t> bytes = ReadAll(p);
        if (first_size && all.empty()) *first_size = bytes.size();
        all.append(bytes.begin(), bytes.end());
    }
    const fs::path path = MediaDir() / name;
    std::ofstream(path, std::ios::binary) << all;
    return path;
}

// An ID3v2.4 tag with TPE1 and TIT2, as packed audio segments carry it.
std::string Id3Tag(const std::string& artist_title) {
    const size_t dash = artist_title.find(" - ");
    auto frame = [](const char* id, const std::string& text) {
        std::string body = "\x03" + text, f = id;
        for (int shift : {21, 14, 7, 0}) f += char((body.size() >> shift) & 0x7F);
        return f + std::string(2, '\0') + body;
    };
    std::string frames = frame("TPE1", artist_title.substr(0, dash)) + frame("TIT2", artist_title.substr(dash + 3));
    std::string tag = std::string("ID3\x04\x00\x00", 6);
    for (int shift : {21, 14, 7, 0}) tag += char((frames.size() >> shift) & 0x7F);
    return tag + frames;
}

// One MPEG-TS packet of a PID of its own carrying `tag` as timed metadata (a PES
// packet of private stream 1); the tag must fit.
std::string TsId3Packet(const std::string& tag) {
    std::string pes = std::string("\x00\x00\x01\xBD", 4);
    const std::string header = std::string("\x80\x00\x00", 3);
    const size_t length = header.size() + tag.size();
    pes += char(length >> 8);
    pes += char(length & 0xFF);
    pes += header + tag;
    std::string packet = "\x47\x5F\xF0";  // payload unit start, PID 0x1FF0
    const size_t stuffing = 188 - 4 - pes.size();
    packet += char(0x30);  // adaptation field and payload
    packet += char(stuffing - 1);
    if (stuffing > 1) packet += char(0x00) + std::string(stuffing - 2, '\xFF');
    return packet + pes;
}

// Segments of one second from the two tones back to back: `ext` "aac" for packed
// ADTS with an ID3 tag in front, "ts" for MPEG-TS with a timed ID3 packet.
// Segments from the high tone on carry the second title.
std::string HlsPlaylist(HlsStation& station, const std::string& ext) {
    const fs::path folder = fs::path(station.Folder()) / ext;
    fs::create_directory(folder);
    const std::string tones = "sine=frequency=" + std::to_string(kLowHz) + ":duration=" + std::to_string(kToneSeconds) +
                              "[a];sine=frequency=" + std::to_string(kHighHz) +
                              ":duration=" + std::to_string(kToneSeconds) + "[b];[a][b]concat=v=0:a=1";
    EXPECT_TRUE(RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-filter_complex", tones, "-ar", "44100", "-c:a",
                            "aac", "-b:a", "128k", "-f", "segment", "-segment_time", "1", "-segment_format",
                            ext == "ts" ? "mpegts" : "adts", (folder / ("seg%d." + ext)).string()}));
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
    // Segment i begins i seconds in (give or take a frame): the high tone begins a segment.
    for (int i = 0;; ++i) {
        const fs::path file = folder / ("seg" + std::to_string(i) + "." + ext);
        if (!fs::exists(file)) break;
        std::vector<uint8_t> audio = ReadAll(file);
        const std::string tag = Id3Tag(i < int(kToneSeconds) ? kFirst : kSecond);
        std::ofstream(file, std::ios::binary) << (ext == "ts" ? TsId3Packet(tag) : tag)
                                               << std::string(audio.begin(), audio.end());
        playlist += "#EXTINF:1.0,\nseg" + std::to_string(i) + "." + ext + "\n";
    }
    station.Write(ext + "/list.m3u8", playlist + "#EXT-X-ENDLIST\n");
    return station.Url(ext + "/list.m3u8");
}

struct Polled {
    uint64_t before, after;  // frames heard just before and after the tag was read
    bool second;             // the tag showed the second title
};

class TitleTimingTest : public NullDeviceTest {
protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        api::SetConfig(KW_CONFIG_NET_TIMEOUT, 10000);
    }

    kw_handle OpenWhenUp(const std::string& url) {
        kw_handle h = 0;
        WaitFor([&] { return (h = api::StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr)) != 0; }, 30s);
        return h;
    }

    // Plays until the tone change has been heard for a second, reading the META
    // tag all along; then checks the second title showed from no earlier than
    // the tolerance before the change and from no later than it after.
    void CheckTitleFollowsTheTone(kw_handle h) {
        ASSERT_NE(h, 0u) << "error " << api::ErrorGetCode();
        ToneChange change;
        change.Attach(h);
        ASSERT_TRUE(api::ChannelPlay(h, 0));
        std::vector<Polled> polled;
        const bool heard = WaitFor(
            [&] {
                const uint64_t before = FramesPlayed(h);
                const bool second = Meta(h).find(kSecond) != std::string::npos;
                polled.push_back({before, FramesPlayed(h), second});
                return change.Frame() != 0 && polled.back().before > change.Frame() + 44100;
            },
            40s);
        change.Detach();
        ASSERT_TRUE(heard) << "tone change at frame " << change.Frame() << ", heard up to " << FramesPlayed(h);
        const uint64_t at = change.Frame();
        bool first_seen = false;
        for (const Polled& p : polled) {
            if (p.second && p.after + kTolerance < at) {
                ADD_FAILURE() << "second title shown at frame " << p.after << ", tone changed at " << at;
                break;
            }
            if (!p.second && p.before >= at + kTolerance) {
                ADD_FAILURE() << "second title still missing at frame " << p.before << ", tone changed at " << at;
                break;
            }
            first_seen = first_seen || (!p.second && p.before + kTolerance < at);
        }
        EXPECT_TRUE(first_seen) << "the channel started too late to see the change come";
        auto shown = std::find_if(polled.begin(), polled.end(), [](const Polled& p) { return p.second; });
        if (shown != polled.end())
            std::cout << "second title shown " << (double(shown->after) - double(at)) / 44100 << " s after the tone changed\n";
        api::StreamFree(h);
    }
};

// A station of one kind running for the length of a test, and where to listen.
struct Station {
    std::unique_ptr<BackgroundProgram> source;
    std::unique_ptr<HlsStation> hls;
    std::string url;  // empty when it could not be set up (the failure is reported)
};

Station IcecastStation(const std::string& mount, const std::string& type, const std::string& file,
                       const std::vector<std::string>& titles) {
    Station s;
    const auto env = IcecastFromEnv();
    if (!env) {
        ADD_FAILURE() << "KW_ICECAST_* missing: run under scripts/with-test-env.sh";
        return s;
    }
    std::vector<std::string> args = {"python3", std::string(KW_SOURCE_DIR) + "/tests/support/icecast_paced_source.py",
                                     env->Port, env->SourcePassword, env->AdminPassword, mount, type, file,
                                     std::to_string(2 * kToneSeconds)};
    args.insert(args.end(), titles.begin(), titles.end());
    s.source = std::make_unique<BackgroundProgram>(args);
    if (!s.source->Start() || !WaitFor([&] { return MountListed(*env, mount); }, 30s)) {
        ADD_FAILURE() << "the source for " << mount << " did not come up";
        return s;
    }
    s.url = env->MountUrl(mount);
    return s;
}

// MP3 through Icecast; the title set through its admin interface where the high tone's file begins.
Station IcyStation() {
    size_t boundary = 0;
    const std::vector<std::string> wav = {"-f", "wav"};
    const std::string low = Tone("low.wav", kLowHz, wav), high = Tone("high.wav", kHighHz, wav);
    for (const std::string& w : {low, high})
        EXPECT_TRUE(RunProgram({"lame", "--quiet", "-t", "-b", "128", "--cbr", w, w + ".mp3"}));
    const std::string file = Concatenate("tones.mp3", {low + ".mp3", high + ".mp3"}, &boundary);
    return IcecastStation("/kwtitles.mp3", "audio/mpeg", file, {"0", kFirst, std::to_string(boundary), kSecond});
}

// Ogg Vorbis through Icecast: a chain of two streams, each with its comments.
Station OggStation() {
    auto vorbis = [](const std::string& title, const std::string& serial) {
        const size_t dash = title.find(" - ");
        return std::vector<std::string>{"-c:a", "libvorbis", "-q:a", "3", "-metadata", "artist=" + title.substr(0, dash),
                                        "-metadata", "title=" + title.substr(dash + 3), "-serial_offset", serial};
    };
    const std::string file = Concatenate(
        "tones.ogg", {Tone("low.ogg", kLowHz, vorbis(kFirst, "10")), Tone("high.ogg", kHighHz, vorbis(kSecond, "20"))},
        nullptr);
    return IcecastStation("/kwtitles" + std::to_string(getpid()) + ".ogg", "application/ogg", file, {});
}

Station HlsStationOf(const std::string& ext) {
    Station s;
    s.hls = std::make_unique<HlsStation>();
    if (!s.hls->WaitReady()) {
        ADD_FAILURE() << "the HLS server did not come up";
        return s;
    }
    s.url = HlsPlaylist(*s.hls, ext);
    return s;
}
Station PackedHlsStation() { return HlsStationOf("aac"); }
Station TsHlsStation() { return HlsStationOf("ts"); }

struct Source {
    const char* name;
    Station (*start)();
};

void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

class TitleTiming : public TitleTimingTest, public ::testing::WithParamInterface<Source> {};

TEST_P(TitleTiming, NewTitleIsReadWhenItsAudioIsHeard) {
    Station station = GetParam().start();
    ASSERT_FALSE(station.url.empty());
    CheckTitleFollowsTheTone(OpenWhenUp(station.url));
}

INSTANTIATE_TEST_SUITE_P(Sources, TitleTiming,
                         ::testing::Values(Source{"IcyFromIcecast", IcyStation}, Source{"OggFromIcecast", OggStation},
                                           Source{"HlsPackedAudioId3", PackedHlsStation},
                                           Source{"HlsMpegTsTimedId3", TsHlsStation}),
                         [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

}  // namespace
