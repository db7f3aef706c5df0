// "Titel speichern" end to end: the local Icecast sends the tone station
// (each title its own tone, set at its first byte), the player keeps a
// look-back, and a title that has ended is saved from the buffer in either
// format, as a per-title recording would have made it; ffprobe and ffmpeg
// read the file.
#include <filesystem>
#include <string>
#include <vector>

#include "icecast_form_fixture.h"
#include "media_probe.h"
#include "programs.h"
#include "tones_station.h"
#include "uhistory_view.h"
#include "ulabels.h"
#include "urecorder_tags.h"
#include "utitle_history.h"

namespace fs = std::filesystem;

namespace {

using kwtest::Tones;

struct TSaveFormat {
    const char* Name;
    const char* Format;  // AufnahmeFormat in player.ini
};
void PrintTo(const TSaveFormat& f, std::ostream* os) { *os << f.Name; }

class TitleSaveEndToEnd : public IcecastFormFixture, public ::testing::WithParamInterface<TSaveFormat> {
protected:
    void TearDown() override {
        IcecastFormFixture::TearDown();
        SetNowProvider({});
    }
};

TEST_P(TitleSaveEndToEnd, ATitleThatEndedIsSavedFromTheLookBackAsItsOwnRecording) {
    const std::string sourceFolder = ProgramFile("quelle");
    fs::create_directories(sourceFolder);
    Mount = std::string("/kwsave") + GetParam().Name + ".mp3";
    const auto source = kwtest::TonesStation(Icecast, Mount, sourceFolder);
    ASSERT_TRUE(PumpUntil([this] { return kwtest::MountListed(Icecast, Mount); }, Deadline)) << "no mount";
    OpenWindow(std::string("[Player]\nRueckblick=5\nAufnahmeFormat=") + GetParam().Format + "\n");
    ASSERT_FALSE(HasFatalFailure());
    SetNowProvider({});  // the real clock: the buffer measures its rate by it
    ASSERT_TRUE(Play({"Lokal", Icecast.MountUrl(Mount), ""}));
    ASSERT_TRUE(PumpUntil(
        [this] {
            Form->Core().PollStreamTitle();
            return Form->Core().Metadata().StreamTitle() == Tones[2].Title;
        },
        60000))
        << "title '" << Form->Core().Metadata().StreamTitle() << "'";

    Form->ShowHistoryClick();
    THistoryView& view = Form->HistoryView();
    const THistoryList entries = Form->Core().History().Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].Title, Tones[1].Title);
    // The first title began before the look-back did: greyed, with the reason.
    view.SelectRow(2);
    EXPECT_FALSE(view.SaveButton().Enabled());
    EXPECT_EQ(Tooltip(view.SaveButton().Widget()), "Der Puffer enthält den Anfang dieses Titels nicht mehr");

    view.SelectRow(1);
    ASSERT_TRUE(view.SaveButton().Enabled()) << Tooltip(view.SaveButton().Widget());
    view.SaveTitle();
    ASSERT_TRUE(PumpUntil([&] { return LabelCaption(view.InfoLabel()).rfind("Gespeichert: ", 0) == 0; }, Deadline))
        << LabelCaption(view.InfoLabel());
    ASSERT_TRUE(Finished());

    // Named as a per-title recording names it: when the title began, and its
    // mark (a whole title shorter than a song).
    const std::string name = FormatFileTimeStamp(entries[1].Time) + " " + Tones[1].Title + ShortMark + ".mp3";
    const std::string path = ProgramFile("AUFNAHME/Lokal/" + name);
    EXPECT_EQ(Tooltip(view.InfoLabel()), path);
    ASSERT_TRUE(fs::exists(path)) << name;
    const kwtest::TProbe probe = kwtest::Probe(path);
    EXPECT_EQ(probe.Errors, "");
    EXPECT_NEAR(probe.Duration, Tones[1].Seconds, 0.5);
    EXPECT_EQ(kwtest::Tag(probe, "title"), Tones[1].SongTag);
    EXPECT_EQ(kwtest::Tag(probe, "artist"), "Zweite Band");
    EXPECT_EQ(kwtest::Tag(probe, "album"), "Lokal");
    // Its own tone from its first to its last 0.3 s: the cuts are the title's.
    const std::string pcm = kwtest::RunAndRead(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", "44100", "-"});
    const double seconds = double(pcm.size()) / 2 / 44100;
    ASSERT_GT(seconds, 1.0);
    EXPECT_NEAR(kwtest::FrequencyAt(pcm, 0.3, 0.3), Tones[1].Hz, Tones[1].Hz * 0.1) << "start";
    EXPECT_NEAR(kwtest::FrequencyAt(pcm, seconds - 0.6, 0.3), Tones[1].Hz, Tones[1].Hz * 0.1) << "end";

    // Once the buffer is gone nothing can be saved.
    Form->Core().StopPlayback();
    view.UpdateButtons();
    EXPECT_FALSE(view.SaveButton().Enabled());
}

INSTANTIATE_TEST_SUITE_P(Formats, TitleSaveEndToEnd,
                         ::testing::Values(TSaveFormat{"Lame", "0"}, TSaveFormat{"Original", "1"}),
                         [](const ::testing::TestParamInfo<TSaveFormat>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
