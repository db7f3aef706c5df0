// A timer recording end to end with the real parts: our audio libraries from
// the build folder, the local Icecast fed by ffmpeg, and the real lame. The
// schedule's clock is moved by the test; the audio runs in real time.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "icecast_form_fixture.h"
#include "private_sink.h"
#include "programs.h"
#include "ubass.h"

namespace {

using kwtest::ExitCode;

double Number(const std::string& text, const std::string& after) {
    const size_t at = text.find(after);
    return at == std::string::npos ? -1000 : std::atof(text.c_str() + at + after.size());
}

class RecordingEndToEnd : public IcecastFormFixture {
protected:
    void SetUp() override {
        IcecastFormFixture::SetUp();
        if (HasFatalFailure()) return;
        Base = "http://127.0.0.1:" + Icecast.Port;
        std::vector<std::string> options = {"-ac", "2"};
        for (const std::string& option : kwtest::Mp3SourceOptions()) options.push_back(option);
        Feed("/kwrec.mp3", options);
        if (HasFatalFailure()) return;

        // The live stream plays into a sink of this test's own, never into one other tests listen to.
        Sink = std::make_unique<kwtest::PrivateSink>();
        ASSERT_TRUE(Sink->Loaded());
        OpenWindow();
    }

    void TearDown() override {
        IcecastFormFixture::TearDown();
        Sink.reset();
    }

    std::string Base;
    std::unique_ptr<kwtest::PrivateSink> Sink;
};

TEST_F(RecordingEndToEnd, TimerEntryRecordsTheMutedLiveStreamIntoAPlayableMp3) {
    const TStation entryStation{"Lokal", Base + "/kwrec.mp3", ""};
    const TStation other{"Anderer", Base + "/kwrec.mp3?anderer", ""};
    const TDateTime start = EncodeDateTime(2024, 5, 6, 20, 0, 0);
    Form->ScheduleRunner.Schedule.Entries = {TTermin{start, 1, rpOnce, false, entryStation.Name, entryStation.Url}};

    Clock = start - OneMinute;
    Form->Core.PlayStation(other, true);
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.Connection().LiveChannel() != 0; }, 20000));

    // Due: the runner switches station and records once the stream is open.
    Clock = start;
    Form->ScheduleTick();
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Url, entryStation.Url);
    ASSERT_TRUE(PumpUntil([this] { return Form->Recording.State.Kind == rkTimer; }, 20000))
        << "no timer recording; messages: " << (Messages.empty() ? "" : Messages[0]);
    // Timeshift silences the live channel this way; the recording must not care.
    Bass.ChannelSetAttribute(Form->Core.Connection().LiveChannel(), KW_ATTRIB_VOL, 0.0f);
    const auto recordingSince = Steady::now();
    ASSERT_TRUE(PumpUntil([&] { return Steady::now() - recordingSince >= std::chrono::seconds(4); }, 10000));
    const double recordedSeconds =
        std::chrono::duration<double>(Steady::now() - recordingSince).count();

    Clock = start + OneMinute + 1.5 * OneSecond;  // with the second a timer recording runs on
    Form->ScheduleTick();
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);
    EXPECT_TRUE(Form->ScheduleRunner.Schedule.Entries[0].Done);
    std::string termine;
    {
        gchar* text = nullptr;
        if (g_file_get_contents(ProgramFile("termine.txt").c_str(), &text, nullptr, nullptr))
            termine = text;
        g_free(text);
    }
    EXPECT_NE(termine.find("202405062000|1|0|1|Lokal|"), std::string::npos) << termine;

    const std::string mp3 = ProgramFile("AUFNAHME/Lokal_2024-05-06_20-00-00.mp3");
    double duration = -1;
    const bool written = PumpUntil(
        [&] {
            std::string out;
            if (ExitCode({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", mp3},
                         &out) != 0)
                return false;
            duration = std::atof(out.c_str());
            return duration >= recordedSeconds - 1.5;
        },
        20000);
    ASSERT_TRUE(written) << "duration " << duration << " s for " << recordedSeconds << " s recorded";
    // The mount sends no burst on connect (scripts/icecast-test.xml.in): what the
    // stream delivered is the recorded time plus what arrived while the
    // recording started, well under a second.
    EXPECT_LE(duration, recordedSeconds + 1.0) << "more audio than the stream delivered";

    std::string log;
    ExitCode({"ffmpeg", "-nostdin", "-i", mp3, "-af", "volumedetect", "-f", "null", "-"}, nullptr, &log);
    EXPECT_GT(Number(log, "mean_volume:"), -40.0) << "the recording is silent:\n" << log;
}

}  // namespace
