// The look-back in the window with the real parts: our audio libraries, the
// local Icecast fed by ffmpeg (titles set through its admin interface) and
// ffprobe. The clock is the real one here: the buffer measures its rate.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "icecast_form_fixture.h"
#include "programs.h"
#include "ubass.h"
#include "utimeshift.h"

namespace fs = std::filesystem;

namespace {

class LookbackEndToEnd : public IcecastFormFixture {
protected:
    void SetUp() override {
        IcecastFormFixture::SetUp();
        if (HasFatalFailure()) return;
        // A mount of its own: the tests may run side by side.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's name
        Feed("/kwlookback-" + name + ".mp3");
    }

    void TearDown() override {
        IcecastFormFixture::TearDown();
        SetNowProvider({});
    }

    void OpenWindow(const std::string& ini) {
        IcecastFormFixture::OpenWindow(ini);
        if (HasFatalFailure()) return;
        SetNowProvider({});  // the real clock: the buffer measures its rate by it
        Form->Core.PlayStation({"Lokal", Icecast.MountUrl(Mount), ""}, true);
        ASSERT_TRUE(PumpUntil([this] { return Form->Core.Connection().LiveChannel() != 0; }, Deadline));
    }
};

struct TFormatCase {
    const char* Name;
    const char* Format;  // AufnahmeFormat in player.ini
    // The original audio ends with what is heard at the stop; lame fed from
    // the buffer ends with what the buffer holds then.
    bool EndsWithWhatIsHeard;
};

void PrintTo(const TFormatCase& c, std::ostream* os) { *os << c.Name; }

class LookbackRecordingEndToEnd : public LookbackEndToEnd, public ::testing::WithParamInterface<TFormatCase> {};

// With a 5-minute look-back, a recording started 40 s into a title holds it
// from its start, in either format: the original audio copied from the
// buffer, or lame fed from the buffer (caught up faster than real time,
// then following it with no seam).
TEST_P(LookbackRecordingEndToEnd, RecordingStartedInTheMiddleOfATitleHoldsItFromItsStart) {
    OpenWindow(std::string("[Player]\nRueckblick=5\nAufnahmeModus=1\nAufnahmeFormat=") + GetParam().Format + "\n");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().LookbackMinutes(), 5);
    ASSERT_TRUE(Form->Core.TimeshiftPlayer().Lookback());
    ASSERT_TRUE(SeeTitle("Erste Band - Erstes Lied"));
    ASSERT_TRUE(SeeTitle("Zweite Band - Zweites Lied"));
    const auto titleSeen = Steady::now();
    RunFor(40);
    const int64_t titleStart = Form->Core.TimeshiftPlayer().Buffer()->TitleStart.load();
    Form->ToggleRecording();
    ASSERT_EQ(Form->Recording.State.Kind, rkInstant) << (Messages.empty() ? "" : Messages[0]);
    RunFor(3);
    constexpr double SourceRate = 128000 / 8;  // the source's constant bit rate
    const double held = static_cast<double>(Form->Core.TimeshiftPlayer().Buffer()->Written.load() - titleStart) / SourceRate;
    // The file ends with what is heard at the stop, which trails the download
    // by the engine's buffers (more on a loaded machine): measured in the
    // stream's own bytes, from the running title's first byte.
    const kw_qword titleByte = Bass.ChannelGetPosition(Form->Core.Connection().LiveChannel(), KW_POS_TITLE_STREAM);
    const kw_qword heardByte = Bass.ChannelGetPosition(Form->Core.Connection().LiveChannel(), KW_POS_STREAM);
    Form->ToggleRecording();
    ASSERT_NE(titleByte, ~kw_qword(0));
    ASSERT_NE(heardByte, ~kw_qword(0));
    ASSERT_GE(heardByte, titleByte);
    const double heardOfTitle = static_cast<double>(heardByte - titleByte) / SourceRate;
    const double heard = std::chrono::duration<double>(Steady::now() - titleSeen).count();
    // The title begins where the stream's metadata put it: downloaded before
    // it was heard (by the player's buffers), never after.
    EXPECT_GE(held, heard - 0.5);
    EXPECT_LE(held, heard + 8.0);
    ASSERT_TRUE(Finished());

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(ProgramFile("AUFNAHME/Lokal")))
        files.push_back(entry.path().filename().string());
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    // No "[Anfang fehlt]", and never "[kurz]": the file holds the title from its start.
    EXPECT_EQ(files[0].substr(19), " Zweite Band - Zweites Lied [Ende fehlt].mp3");
    const std::string file = ProgramFile("AUFNAHME/Lokal/" + files[0]);
    std::string out, errors;
    kwtest::ExitCode({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}, &out);
    // The title's audio from its start up to the stop, not the last 3 s.
    EXPECT_LE(heardOfTitle, held + 0.5);
    EXPECT_NEAR(std::atof(out.c_str()), GetParam().EndsWithWhatIsHeard ? heardOfTitle : held, 1.0);
    kwtest::ExitCode({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, nullptr, &errors);
    EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(Formats, LookbackRecordingEndToEnd,
                         ::testing::Values(TFormatCase{"Original", "1", true}, TFormatCase{"Lame", "0", false}),
                         [](const ::testing::TestParamInfo<TFormatCase>& info) { return std::string(info.param.Name); });

// "« 30 s" and the slider reach back from live; the live button returns to
// the look-back, which goes on; stopping deletes its file.
TEST_F(LookbackEndToEnd, BackAndSliderWorkWhileLiveAndLiveKeepsTheBuffer) {
    OpenWindow("[Player]\nRueckblick=5\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Form->Core.TimeshiftPlayer().Lookback() && Form->Core.TimeshiftPlayer().Buffer());
    const std::string file = Form->Core.TimeshiftPlayer().Buffer()->FileName;
    Form->UpdateButtons();
    EXPECT_TRUE(Form->BackButton->Visible());
    EXPECT_FALSE(Form->LiveButton->Visible());
    RunFor(4);

    Form->Core.BackClick();
    EXPECT_NE(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.TimeshiftPlayer().PlayMode() == pmTsPlaying && Form->Core.TimeshiftPlayer().Channel() != 0; }, Deadline))
        << (Messages.empty() ? "" : Messages[0]);
    EXPECT_LT(Form->Core.TimeshiftPlayer().BaseSeconds(), 0.5);  // 30 s back from 4 s: the oldest second held
    EXPECT_TRUE(Form->LiveButton->Visible());
    EXPECT_EQ(Tooltip(Form->LiveButton->Widget()), "Zurück zur Live-Übertragung (Rückblick bleibt erhalten)");

    Form->Core.LiveClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    ASSERT_TRUE(Form->Core.TimeshiftPlayer().Lookback() && Form->Core.TimeshiftPlayer().Buffer());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Buffer()->FileName, file);
    const int64_t written = Form->Core.TimeshiftPlayer().Buffer()->Written.load();
    RunFor(2);
    EXPECT_GT(Form->Core.TimeshiftPlayer().Buffer()->Written.load(), written);  // still fed while live

    Form->TimeshiftSlider->SetPosition(50);
    Form->TimeshiftSliderRelease();
    const double live = Form->Core.LiveSeconds();
    EXPECT_NEAR(Form->Core.TimeshiftPlayer().BaseSeconds(), live / 2, 1.0);
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.TimeshiftPlayer().PlayMode() == pmTsPlaying; }, Deadline));

    Form->Core.StopPlayback();
    EXPECT_FALSE(Form->Core.TimeshiftPlayer().Lookback());
    EXPECT_FALSE(fs::exists(file));
}

struct TReconnectCase {
    const char* Name;
    const char* Ext;
    std::vector<std::string> Encode;  // ffmpeg output options
};

void PrintTo(const TReconnectCase& c, std::ostream* os) { *os << c.Name; }

class LookbackReconnectEndToEnd : public IcecastFormFixture, public ::testing::WithParamInterface<TReconnectCase> {
protected:
    void SetUp() override {
        IcecastFormFixture::SetUp();
        if (HasFatalFailure()) return;
        Feed(std::string("/kwlookback-reconnect") + GetParam().Ext, GetParam().Encode);
    }
    void TearDown() override {
        IcecastFormFixture::TearDown();
        SetNowProvider({});
    }
    // Runs the core's and the window's timer steps, as their ticks would, until `done`.
    bool TickUntil(const std::function<bool()>& done) {
        auto next = Steady::now();
        return PumpUntil(
            [&] {
                if (Steady::now() >= next) {
                    Form->Core.TimerTick();
                    Form->MainTimerTick();
                    next = Steady::now() + std::chrono::milliseconds(250);
                }
                return done();
            },
            Deadline);
    }
    double Held() const { return Form->Core.LiveSeconds() - Form->Core.OldestSeconds(); }
};

// The source drops and comes back: the reconnect to the same station keeps
// the look-back's history in its file, the gap left out, and the buffer
// plays from before the drop.
TEST_P(LookbackReconnectEndToEnd, ReconnectKeepsTheHistoryWithoutTheGap) {
    OpenWindow("[Player]\nRueckblick=5\n");
    ASSERT_FALSE(HasFatalFailure());
    SetNowProvider({});
    const auto started = Steady::now();
    Form->Core.PlayStation({"Lokal", Icecast.MountUrl(Mount), ""}, true);
    ASSERT_TRUE(TickUntil([this] { return Form->Core.Connection().LiveChannel() != 0 && Form->Core.TimeshiftPlayer().Lookback(); }));
    const std::string file = Form->Core.TimeshiftPlayer().Buffer()->FileName;
    RunFor(9);
    const double heldBefore = Held();
    ASSERT_GT(heldBefore, 8.0);

    Source.reset();  // off the air
    ASSERT_TRUE(TickUntil([this] { return Form->Core.Connection().LiveChannel() == 0; })) << "the loss was never noticed";
    const auto lost = Steady::now();
    Feed(Mount, GetParam().Encode);
    ASSERT_TRUE(TickUntil([this] { return Form->Core.Connection().LiveChannel() != 0 && !Form->Core.Connection().Connecting(); }));
    const double gap = std::chrono::duration<double>(Steady::now() - lost).count();
    const int64_t resumedAt = Form->Core.TimeshiftPlayer().Buffer() ? Form->Core.TimeshiftPlayer().Buffer()->Written.load() : 0;
    RunFor(3);

    ASSERT_TRUE(Form->Core.TimeshiftPlayer().Lookback() && Form->Core.TimeshiftPlayer().Buffer());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Buffer()->FileName, file);
    EXPECT_GT(Form->Core.TimeshiftPlayer().Buffer()->Written.load(), resumedAt);  // fed again
    EXPECT_GE(Held(), heldBefore + 2.0);                           // not back to ~0
    const double wall = std::chrono::duration<double>(Steady::now() - started).count();
    EXPECT_LT(Form->Core.LiveSeconds(), wall - gap + 1.0) << "the gap counts as buffered time";

    // Back into what was held before the drop: it plays.
    Form->Core.SeekTo(Form->Core.OldestSeconds());
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.TimeshiftPlayer().PlayMode() == pmTsPlaying && Form->Core.TimeshiftPlayer().Channel() != 0; }, Deadline))
        << (Messages.empty() ? "" : Messages[0]);
    const double from = Form->Core.PlaybackSeconds();
    EXPECT_TRUE(PumpUntil([&] { return Form->Core.PlaybackSeconds() >= from + 1.0; }, Deadline));
    EXPECT_TRUE(Messages.empty()) << Messages[0];

    Form->Core.StopPlayback();
    EXPECT_FALSE(fs::exists(file));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, LookbackReconnectEndToEnd,
    ::testing::Values(TReconnectCase{"Mp3", ".mp3", kwtest::Mp3SourceOptions()},
                      TReconnectCase{"Vorbis", ".ogg",
                                     {"-c:a", "libvorbis", "-f", "ogg", "-content_type", "application/ogg"}}),
    [](const ::testing::TestParamInfo<TReconnectCase>& info) { return std::string(info.param.Name); });

}  // namespace
