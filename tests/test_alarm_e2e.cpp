// The wake-up alarm end to end with the real parts: our audio libraries from
// the build folder, the local Icecast fed with a steady sine, and a sink of
// the test's own to hear the result. The clock (date and steady seconds) is
// the fixture's and moved by the test; the audio runs in real time. The
// alarm and the favourites come from the program's files, as a user's do.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "icecast_form_fixture.h"
#include "private_sink.h"
#include "ulabels.h"
#include "umain.h"

namespace {

// Root mean square of the sink's 16-bit samples, 0..1.
double Rms(const std::string& pcm) {
    const size_t count = pcm.size() / 2;
    if (count == 0) return -1;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        int16_t sample;
        std::memcpy(&sample, pcm.data() + 2 * i, 2);
        sum += double(sample) * sample;
    }
    return std::sqrt(sum / double(count)) / 32768.0;
}

class AlarmEndToEnd : public IcecastFormFixture {
protected:
    void SetUp() override {
        IcecastFormFixture::SetUp();
        if (HasFatalFailure()) return;
        const std::string base = "http://127.0.0.1:" + Icecast.Port;
        // A mount of this test's own: the tests run side by side.
        const std::string mount = "/kwalarm-" + std::to_string(getpid()) + ".mp3";
        Good = {"Lokal", base + mount, ""};
        Down = {"Weg", base + "/kwalarm-weg.mp3", ""};
        AlsoDown = {"Auch weg", base + "/kwalarm-auchweg.mp3", ""};
        Feed(mount);
        if (HasFatalFailure()) return;
        Sink = std::make_unique<kwtest::PrivateSink>();
        ASSERT_TRUE(Sink->Loaded());
        Start = Clock + OneMinute;
    }

    void TearDown() override {
        IcecastFormFixture::TearDown();
        Sink.reset();
    }

    // The window over an alarm at Start on `station` and these favourites.
    void OpenWith(const TStation& station, const std::vector<TStation>& favourites, int fadeSeconds = 60) {
        const TTermin alarm = MakeAlarm(Start, rpDaily, station.Name, station.Url, 80, fadeSeconds);
        WriteProgramFile("termine.txt", "# Klangwerft Player\n" + FormatTerminLine(alarm) + "\n");
        std::string lines;
        for (const TStation& favourite : favourites) lines += favourite.Name + " = " + favourite.Url + "\n";
        WriteProgramFile("favoriten.txt", lines);
        OpenWindow();
    }

    TAlarmRunner& Alarm() { return Form->Core().AlarmRunner(); }
    TPlayerState State() { return Form->Core().State(); }
    void Tick() { Form->Core().TimerTick(); }
    // Ticks the player (the clock stands still) until `cond` holds.
    bool TickUntil(const std::function<bool()>& cond) {
        return PumpUntil(
            [&] {
                Tick();
                return cond();
            },
            Deadline);
    }
    bool Fading() { return TickUntil([this] { return Alarm().Phase() == apFading; }); }
    void Later(double seconds) {
        Clock += seconds * OneSecond;
        Tick();
    }
    double Loudness() { return Rms(Sink->Pcm()); }

    TStation Good, Down, AlsoDown;
    TDateTime Start = 0;
    std::unique_ptr<kwtest::PrivateSink> Sink;
};

TEST_F(AlarmEndToEnd, RingsOnTimeAndFadesInFromSilenceToItsVolume) {
    OpenWith(Good, {Good}, 60);
    ASSERT_FALSE(HasFatalFailure());
    Clock = Start - OneSecond;
    Tick();
    EXPECT_EQ(Alarm().Phase(), apIdle);
    EXPECT_EQ(State().Playback, psStopped);

    Clock = Start;
    Tick();
    EXPECT_EQ(State().StationUrl, Good.Url);
    EXPECT_EQ(State().Volume, 80);
    ASSERT_TRUE(Fading()) << "the station was never heard";
    EXPECT_EQ(Alarm().Gain(), 0.0);
    EXPECT_TRUE(PumpUntil([this] { return Sink->Silence(); }, Deadline)) << "not silent at the fade's start";

    Later(30);
    EXPECT_NEAR(Alarm().Gain(), 0.25, 0.01);
    RunFor(1.0);  // what the output held at the old loudness is out
    const double half = Loudness();
    Later(31);
    EXPECT_EQ(Alarm().Phase(), apIdle);
    EXPECT_EQ(Alarm().Gain(), 1.0);
    RunFor(1.0);
    const double full = Loudness();
    EXPECT_GT(full, 0.05);
    EXPECT_GT(half, 0.1 * full);
    EXPECT_LT(half, 0.5 * full);
    EXPECT_EQ(State().Playback, psPlaying);
    EXPECT_FALSE(Form->Recording().Recording()) << "an alarm is no recording";
}

TEST_F(AlarmEndToEnd, AStationThatIsDownGivesWayToTheNextFavourite) {
    OpenWith(Down, {Good, Down});
    ASSERT_FALSE(HasFatalFailure());
    Clock = Start;
    Tick();
    EXPECT_EQ(Alarm().Trying().Url, Down.Url);
    RunFor(2.0);
    Tick();
    EXPECT_EQ(Alarm().Phase(), apTrying);

    Later(TAlarmRunner::TryOneSeconds);
    // After the alarm's station in the favourites, from the top.
    EXPECT_EQ(Alarm().Trying().Url, Good.Url);
    ASSERT_TRUE(Fading());
    EXPECT_FALSE(Alarm().TonePlaying());
}

TEST_F(AlarmEndToEnd, WithNothingToHearTheToneSoundsUntilStopped) {
    OpenWith(Down, {AlsoDown});
    ASSERT_FALSE(HasFatalFailure());
    Clock = Start;
    Tick();
    Later(TAlarmRunner::TryOneSeconds);
    EXPECT_EQ(Alarm().Trying().Url, AlsoDown.Url);
    Later(TAlarmRunner::TryOneSeconds);
    EXPECT_FALSE(Alarm().TonePlaying());
    Later(TAlarmRunner::GiveUpSeconds - 2 * TAlarmRunner::TryOneSeconds);
    EXPECT_EQ(Alarm().Phase(), apTone);
    ASSERT_TRUE(Alarm().TonePlaying());
    EXPECT_EQ(State().Playback, psStopped);  // no station is tried any more
    EXPECT_TRUE(PumpUntil([this] { return Sink->Sound(); }, Deadline)) << "the tone is not heard";
    EXPECT_NE(LabelCaption(Form->StatusLabel()).find("Weckton läuft"), std::string::npos) << LabelCaption(Form->StatusLabel());

    // The start/stop button ends the tone, and only that.
    Form->Core().ToggleStartStop();
    EXPECT_FALSE(Alarm().TonePlaying());
    EXPECT_EQ(Alarm().Phase(), apIdle);
    EXPECT_EQ(State().Playback, psStopped);
    EXPECT_TRUE(PumpUntil([this] { return Sink->Silence(); }, Deadline));
    Later(5);
    EXPECT_EQ(Alarm().Phase(), apIdle) << "the same occurrence rang again";
}

TEST_F(AlarmEndToEnd, ADueAlarmWaitsForTheRunningRecording) {
    const TStation other{"Anderer", Good.Url + "?anderer", ""};
    OpenWith(other, {Good});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Play(Good));
    Form->ToggleRecording();
    ASSERT_TRUE(PumpUntil([this] { return Form->Recording().Recording(); }, Deadline));

    Clock = Start;
    Tick();
    EXPECT_EQ(Alarm().Phase(), apWaiting);
    EXPECT_NE(LabelCaption(Form->StatusLabel()).find("Wecker wartet"), std::string::npos)
        << LabelCaption(Form->StatusLabel());
    Later(90);
    EXPECT_EQ(Alarm().Phase(), apWaiting);
    EXPECT_TRUE(Form->Recording().Recording());
    EXPECT_EQ(State().StationUrl, Good.Url);

    Form->ToggleRecording();
    ASSERT_TRUE(Finished());
    Tick();
    EXPECT_EQ(Alarm().Trying().Url, other.Url);
    EXPECT_TRUE(Fading());
}

}  // namespace
