// "Lautstärke angleichen" in the player: a station's levelling gain, found by
// the real engine while it plays, is where the station starts after a
// restart; the file that keeps the gains takes only what it can trust.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "media.h"
#include "net_test_server.h"
#include "temp_folder.h"
#include "ubass.h"
#include "ulevelling.h"
#include "ustation_gains.h"
#include "wait_for.h"

using namespace std::chrono_literals;

namespace {

// Checks that a station's gain survives from one levelling object to the next. The first test
// plays a quiet sine from a loopback server until the engine's gain settles, destroys that
// TLevelling and attaches a new channel to a second one on the same folder. The second test hands
// TStationGains a prepared file, overfills it, saves and reads it back. Attribute starts from NAN,
// so a read that sets nothing fails the comparisons.
float Attribute(kw_handle channel, uint32_t attrib) {
    float value = NAN;
    Bass.ChannelGetAttribute(channel, attrib, &value);
    return value;
}

TEST(Levelling, AStationsGainIsRememberedAcrossARestart) {
    kwtest::TempFolder data("kwlevel");
    const std::string audio = (data / "quiet.mp3").string();
    // A sine at about -30 LUFS: the gain levelling finds is near +12 dB.
    ASSERT_EQ(kwtest::MakeMedia("-f lavfi -i sine=frequency=997:duration=60 -af volume=-12dB -ac 2 -c:a libmp3lame "
                                "-b:a 128k -f mp3",
                                audio),
              0);
    kwtest::NetTestServer server(R"({"/quiet": {"kind": "stream", "proto": "http", "audio_file": ")" + audio +
                                 R"("}})");
    ASSERT_TRUE(server.Ready());
    const std::string url = server.Url("/quiet");
    std::string error;
    ASSERT_TRUE(LoadBass(std::string(KW_BIN_DIR) + "/", error)) << error;
    ASSERT_TRUE(Bass.Init(0, 44100, 0, nullptr, nullptr));

    float found = 0;
    {
        // The block ends this object before the next is built, so only the folder and the address
        // carry over, as in a restart.
        TLevelling levelling(data.Folder(), true);
        const kw_handle channel = Bass.StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(channel, 0u) << "error " << Bass.ErrorGetCode();
        levelling.Attach(channel, url);
        Bass.ChannelPlay(channel, 0);
        // Settled means the gain makes up the distance to the target within 1 dB: a loudness of
        // -30 and a gain of +12 fit a target of -18. Each poll overwrites found, so the last value
        // read is the one compared later.
        EXPECT_TRUE(kwtest::WaitFor([&] {
            const float loudness = Attribute(channel, KW_ATTRIB_LOUDNESS);
            found = Attribute(channel, KW_ATTRIB_LEVEL_GAIN);
            return std::isfinite(loudness) && std::fabs(TLevelling::TargetLufs - loudness - found) < 1.0f;
        }, 60s)) << "gain " << found;
        // With a gain near 0, the check after the restart could pass with nothing remembered.
        EXPECT_GT(found, 9.0f);
        levelling.Detach(channel);
        Bass.StreamFree(channel);
    }
    {
        TLevelling restarted(data.Folder(), true);
        const kw_handle channel = Bass.StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(channel, 0u);
        restarted.Attach(channel, url);
        // This channel has not been played, so the gain cannot come from a new measurement.
        EXPECT_NEAR(Attribute(channel, KW_ATTRIB_LEVEL_GAIN), found, 0.06f) << "not where it ended last time";
        EXPECT_EQ(Attribute(channel, KW_ATTRIB_LEVEL), TLevelling::TargetLufs);
        restarted.SetEnabled(false);
        EXPECT_EQ(Attribute(channel, KW_ATTRIB_LEVEL), 0.0f) << "switched off while it plays";
        Bass.StreamFree(channel);
    }
    Bass.Free();
}

TEST(Levelling, TheGainsFileKeepsOnlyWhatItCanTrust) {
    kwtest::TempFolder data("kwlevel");
    const std::string longUrl = "http://h/" + std::string(9000, 'a');
    // Each line holds a gain, a tab and the address; the long address has a valid gain, so only
    // its length can rule it out.
    ASSERT_TRUE(kwtest::WriteFile(data / "lautstaerken.txt",
                                  "4.5\thttp://a/\n"
                                  "nonsense\n"
                                  "nan\thttp://b/\n"
                                  "99\thttp://c/\n"
                                  "-3x\thttp://d/\n"
                                  "1\t" + longUrl + "\n"
                                  "7\thttp://a/\n"));  // a second line for a station: the first counts
    TStationGains gains(data.Folder());
    EXPECT_EQ(gains.Find("http://a/"), 4.5f);
    EXPECT_EQ(gains.Find("http://c/"), TStationGains::MaxGain) << "clamped";
    for (const std::string& url : {std::string("http://b/"), std::string("http://d/"), longUrl})
        EXPECT_FALSE(gains.Find(url)) << url.substr(0, 20);

    // Five more than fit, so even the first of these push out the entries read from the file.
    for (size_t i = 0; i < TStationGains::MaxStations + 5; ++i) gains.Remember("http://s/" + std::to_string(i), 1.0f);
    // Written unchanged, the line break would start a line of its own in the file.
    gains.Remember("http://x/\nplanted", 2.0f);
    ASSERT_TRUE(gains.Save());
    // A new object sees only what Save wrote, not what the first still holds in memory.
    TStationGains reread(data.Folder());
    EXPECT_FALSE(reread.Find("http://a/")) << "the oldest goes beyond the bound";
    EXPECT_TRUE(reread.Find("http://s/" + std::to_string(TStationGains::MaxStations + 4)));
    EXPECT_FALSE(reread.Find("planted"));
}

}  // namespace
