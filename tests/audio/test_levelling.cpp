// Loudness levelling measured on what the engine hands out: a quiet and a
// loud source (noise with sharp clicks near full scale) end near the target,
// no true peak passes the ceiling, a remembered gain holds from the start,
// and the taps that feed recordings get the source unchanged.
#include <ebur128.h>

#include <cmath>
#include <memory>

#include "base/engine_hooks.h"
#include "engine_support.h"

using namespace kwtest;
using namespace std::chrono_literals;
namespace api = kw::api;

namespace {

constexpr float kTarget = -18.0f;
constexpr double kCeilingDbtp = -1.0;
constexpr int kRate = 44100;

// White noise of `amplitude` with a one-sample click of 0.7 every second, as MP3.
std::string MakeNoise(const std::string& name, double amplitude) {
    const std::string a = std::to_string(amplitude);
    const std::string channel = a + "*(2*random(%d)-1)+0.7*lt(mod(n\\,44100)\\,1)";
    char left[128], right[128];
    std::snprintf(left, sizeof left, channel.c_str(), 0);
    std::snprintf(right, sizeof right, channel.c_str(), 1);
    const fs::path path = MediaDir() / name;
    if (fs::exists(path)) return path;
    std::string messages;
    EXPECT_EQ(ExitCode({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                        std::string("aevalsrc=exprs='") + left + "|" + right + "':s=44100:d=16", "-c:a", "libmp3lame",
                        "-b:a", "192k", path},
                       nullptr, &messages),
              0)
        << messages;
    return path;
}

struct Meter {
    ebur128_state* state = ebur128_init(2, kRate, EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ~Meter() { ebur128_destroy(&state); }
    void Add(const float* frames, size_t count) { ebur128_add_frames_float(state, frames, count); }
    double ShortTerm() {
        double v = -HUGE_VAL;
        ebur128_loudness_shortterm(state, &v);
        return v;
    }
    double Integrated() {
        double v = -HUGE_VAL;
        ebur128_loudness_global(state, &v);
        return v;
    }
    double TruePeakDb() {
        double left = 0, right = 0;
        ebur128_true_peak(state, 0, &left);
        ebur128_true_peak(state, 1, &right);
        return 20.0 * std::log10(std::max({left, right, 1e-9}));
    }
};

struct Heard {
    double ShortTerm;     // the output's last 3 s
    double TruePeakDb;    // the output's highest true peak
    double SourceLufs;    // what the tap saw, integrated
    float Gain;           // the levelling's gain at the end
};

class LevellingTest : public NullDeviceTest {
protected:
    // Takes `seconds` of the channel's audio as a decode channel hands it out
    // (after levelling), with `target` (0: off) and a starting gain if given.
    Heard Take(const std::string& file, double seconds, float target, std::optional<float> start_gain = {}) {
        Feeder feeder(ReadAll(file));
        const kw_file_procs procs = Feeder::Procs();
        const kw_handle channel = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
        EXPECT_NE(channel, 0u);
        EXPECT_TRUE(api::ChannelSetAttribute(channel, KW_ATTRIB_LEVEL, target));
        if (start_gain) EXPECT_TRUE(api::ChannelSetAttribute(channel, KW_ATTRIB_LEVEL_GAIN, *start_gain));
        auto hooks = reinterpret_cast<const kw_engine_hooks*>(api::ChannelGetTags(0, KW_TAG_ENGINE_HOOKS));
        Meter source, output;
        const uint64_t tap = hooks->add_tap(channel, [](const float* frames, uint32_t count, uint64_t, void* user) {
            static_cast<Meter*>(user)->Add(frames, count);
        }, &source);
        const size_t wanted = size_t(seconds * kRate);
        size_t taken = 0;
        std::vector<float> buffer(4096 * 2);
        WaitFor([&] {
            while (taken < wanted) {
                const size_t frames = std::min(wanted - taken, buffer.size() / 2);
                const uint32_t bytes = api::ChannelGetData(channel, buffer.data(), KW_DATA_FLOAT | uint32_t(frames * 8));
                if (bytes == 0 || bytes == 0xFFFFFFFFu) break;
                output.Add(buffer.data(), bytes / 8);
                taken += bytes / 8;
            }
            return taken >= wanted;
        }, 60s);
        EXPECT_EQ(taken, wanted) << "the channel ran dry";
        float gain = 0;
        api::ChannelGetAttribute(channel, KW_ATTRIB_LEVEL_GAIN, &gain);
        hooks->remove_tap(tap);
        api::StreamFree(channel);
        return {output.ShortTerm(), output.TruePeakDb(), source.Integrated(), gain};
    }
};

TEST_F(LevellingTest, QuietAndLoudSourcesEndNearTheTargetWithoutPeaksAboveTheCeiling) {
    struct Case {
        const char* name;
        double amplitude;
        double nominal;  // LUFS
    } const cases[] = {{"quiet.mp3", 0.029, -30.0}, {"loud.mp3", 0.24, -12.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = MakeNoise(c.name, c.amplitude);
        const Heard off = Take(file, 13.0, 0.0f);
        EXPECT_NEAR(off.SourceLufs, c.nominal, 1.5) << "the source is not what the case is about";
        EXPECT_NEAR(off.ShortTerm, c.nominal, 1.5) << "without levelling the audio passes unchanged";

        const Heard on = Take(file, 13.0, kTarget);
        EXPECT_NEAR(on.ShortTerm, kTarget, 1.5) << "gain " << on.Gain;
        EXPECT_LE(on.TruePeakDb, kCeilingDbtp);
        EXPECT_NEAR(on.SourceLufs, off.SourceLufs, 0.2) << "the taps (recordings) must get the source as it is";
        std::printf("levelling %s: off %.1f LUFS, on %.1f LUFS (gain %+.1f dB, true peak %.1f dBTP)\n", c.name,
                    off.ShortTerm, on.ShortTerm, on.Gain, on.TruePeakDb);
    }
}

// A station's gain from an earlier run is where it starts: the first seconds
// are at the target already, not a fade from 0 dB.
TEST_F(LevellingTest, ARememberedGainHoldsFromTheStart) {
    const std::string file = MakeNoise("quiet.mp3", 0.029);
    const Heard fresh = Take(file, 3.0, kTarget);
    const Heard remembered = Take(file, 3.0, kTarget, 12.0f);
    EXPECT_LT(fresh.ShortTerm, kTarget - 3.0) << "a station met first starts at 0 dB";
    EXPECT_NEAR(remembered.ShortTerm, kTarget, 1.5);
    EXPECT_LE(remembered.TruePeakDb, kCeilingDbtp);
}

TEST_F(LevellingTest, RefusesTargetsOutsideItsRange) {
    Feeder feeder(ReadAll(MakeNoise("quiet.mp3", 0.029)));
    const kw_file_procs procs = Feeder::Procs();
    const kw_handle channel = api::StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &procs, &feeder);
    ASSERT_NE(channel, 0u);
    for (float bad : {-60.0f, 3.0f, NAN}) EXPECT_FALSE(api::ChannelSetAttribute(channel, KW_ATTRIB_LEVEL, bad)) << bad;
    EXPECT_FALSE(api::ChannelSetAttribute(channel, KW_ATTRIB_LEVEL_GAIN, INFINITY));
    float value = 1;
    EXPECT_FALSE(api::ChannelGetAttribute(channel, KW_ATTRIB_LOUDNESS, &value)) << "off: nothing measured";
    EXPECT_EQ(api::ErrorGetCode(), KW_ERROR_NOTAVAIL);
    EXPECT_TRUE(api::ChannelSetAttribute(channel, KW_ATTRIB_LEVEL_GAIN, 99.0f));
    EXPECT_TRUE(api::ChannelGetAttribute(channel, KW_ATTRIB_LEVEL_GAIN, &value));
    EXPECT_FLOAT_EQ(value, 15.0f) << "clamped";
    api::StreamFree(channel);
}

}  // namespace
