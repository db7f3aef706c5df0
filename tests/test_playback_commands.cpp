// The player's commands: list clicks and Enter, previous/next, start/stop,
// favourite toggle, volume and the list tabs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback_fixture.h"
#include "ulistbox.h"

namespace {

const char* const UrlA = "http://127.0.0.1:9/a";
const char* const UrlB = "http://127.0.0.1:9/b";
const char* const UrlC = "http://127.0.0.1:9/c";

class PlaybackCommands : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateFormWithFavourites(
            "Alpha = http://127.0.0.1:9/a\nBeta = http://127.0.0.1:9/b\nGamma = http://127.0.0.1:9/c\n");
    }

    // Releases the left (or another) button over the middle of a row.
    void ClickRow(int row, int button = 1) {
        const int height = ListBoxRowHeight(Form->StationList);
        Form->StationListMouseUp(button, 10, row * height + height / 2);
    }

    std::vector<std::string> FavouriteNames() const {
        std::vector<std::string> names;
        for (const TStation& s : Form->Favourites) names.push_back(s.Name);
        return names;
    }
};

TEST_F(PlaybackCommands, ClickOnThePlayingRowKeepsItClickOnAConnectingRowRestarts) {
    ClickRow(0);
    ASSERT_TRUE(WaitConnected());
    const kw_handle playing = Form->LiveChannel;
    ASSERT_NE(playing, 0u);
    const int32_t token = Form->ConnectToken;
    ClickRow(0);
    EXPECT_EQ(Form->ConnectToken, token);
    EXPECT_EQ(Form->LiveChannel, playing);
    EXPECT_EQ(Fake().CreateUrlCalls(), 1);

    Fake().HoldOpens(true);
    ClickRow(1);
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 5000));
    EXPECT_FALSE(Fake().Exists(playing));
    const int32_t connecting = Form->ConnectToken;
    ClickRow(1);  // still connecting: LiveChannel is 0, so it starts again
    EXPECT_EQ(Form->ConnectToken, connecting + 2);
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 2; }, 5000));
    Fake().HoldOpens(false);
    ASSERT_TRUE(PumpUntil([this] { return Form->LiveChannel != 0 && Fake().FreedHandles().size() == 2; },
                          10000));
    EXPECT_EQ(Fake().Get(Form->LiveChannel).Url, UrlB);
}

TEST_F(PlaybackCommands, OnlyLeftClicksOnExistingRowsPlay) {
    ClickRow(1, 3);
    ClickRow(7);
    Form->StationListMouseUp(1, -5, 5);
    EXPECT_FALSE(Form->PlayWanted);
    EXPECT_EQ(Form->ConnectToken, 0);
    ClickRow(2);
    EXPECT_TRUE(Form->PlayWanted);
    EXPECT_EQ(Form->CurrentStation.Url, UrlC);
}

TEST_F(PlaybackCommands, EnterPlaysTheSelectedRowAndIsAlwaysConsumed) {
    ASSERT_EQ(ListBoxItemIndex(Form->StationList), -1);
    unsigned key = 13;
    Form->StationListKeyDown(key);
    EXPECT_EQ(key, 0u);
    EXPECT_FALSE(Form->PlayWanted);
    EXPECT_EQ(Form->ConnectToken, 0);

    key = 'a';
    Form->StationListKeyDown(key);
    EXPECT_EQ(key, unsigned('a'));

    ListBoxSetItemIndex(Form->StationList, 1);
    key = 13;
    Form->StationListKeyDown(key);
    EXPECT_EQ(key, 0u);
    EXPECT_TRUE(Form->PlayWanted);
    EXPECT_EQ(Form->CurrentStation.Name, "Beta");
}

struct StepCase {
    std::string CurrentUrl;
    int Delta;
    std::string Expected;  // name of the row that starts
};

// Rows: A1, B, A2 (same address as A1), C. Stepping counts from the last row
// with the current address and wraps around at both ends.
TEST_F(PlaybackCommands, StepStationWrapsAndCountsFromTheLastOccurrence) {
    Form->ShownList = {Station("A1", UrlA), Station("B", UrlB), Station("A2", UrlA), Station("C", UrlC)};
    const StepCase cases[] = {
        {"", +1, "A1"},          {"", -1, "C"},
        {"http://x/", +1, "A1"}, {"http://x/", -1, "C"},
        {UrlA, +1, "C"},         {UrlA, -1, "B"},
        {UrlC, +1, "A1"},        {UrlB, -1, "A1"},
        {UrlB, +1, "A2"},
    };
    for (const StepCase& c : cases) {
        Form->CurrentStation = Station("current", c.CurrentUrl);
        Form->PlayWanted = false;
        Form->StepStation(c.Delta);
        EXPECT_EQ(Form->CurrentStation.Name, c.Expected) << c.CurrentUrl << " " << c.Delta;
    }
    // The first row stepping back starts the last one.
    Form->ShownList = {Station("P", UrlB), Station("Q", UrlC)};
    Form->CurrentStation = Station("P", UrlB);
    Form->StepStation(-1);
    EXPECT_EQ(Form->CurrentStation.Name, "Q");

    Form->ShownList.clear();
    const int32_t token = Form->ConnectToken;
    Form->StepStation(+1);
    EXPECT_EQ(Form->ConnectToken, token);
}

TEST_F(PlaybackCommands, StartStopUsesCurrentStationElseTheFirstRow) {
    Form->ToggleStartStop();  // no current station: the first row
    EXPECT_TRUE(Form->PlayWanted);
    EXPECT_EQ(Form->CurrentStation.Name, "Alpha");
    ASSERT_TRUE(WaitConnected());
    Form->ToggleStartStop();
    EXPECT_FALSE(Form->PlayWanted);
    EXPECT_EQ(Form->LiveChannel, 0u);
    EXPECT_TRUE(Fake().LiveHandles().empty());
    EXPECT_EQ(Status(), "Gestoppt");

    Form->CurrentStation = Station("Gamma", UrlC);
    Form->ToggleStartStop();
    EXPECT_EQ(Form->CurrentStation.Name, "Gamma");
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(Fake().Get(Form->LiveChannel).Url, UrlC);

    // Nothing to start: no current station and an empty list.
    Form->ToggleStartStop();
    Form->CurrentStation = TStation{};
    Form->ShownList.clear();
    const int32_t token = Form->ConnectToken;
    Form->ToggleStartStop();
    EXPECT_FALSE(Form->PlayWanted);
    EXPECT_EQ(Form->ConnectToken, token);
}

TEST_F(PlaybackCommands, FavouriteToggleRemovesAndAppendsAtTheEnd) {
    Form->FavouriteClick();  // no current station: nothing
    EXPECT_EQ(FavouriteNames(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));

    Form->CurrentStation = Station("Beta", UrlB);
    Form->FavouriteClick();
    EXPECT_EQ(FavouriteNames(), (std::vector<std::string>{"Alpha", "Gamma"}));
    EXPECT_EQ(Form->ShownList.size(), 2u);
    Form->FavouriteClick();
    EXPECT_EQ(FavouriteNames(), (std::vector<std::string>{"Alpha", "Gamma", "Beta"}));
    EXPECT_EQ(Form->ShownList.back().Url, UrlB);
}

TEST_F(PlaybackCommands, VolumeReachesTheLibraryOnlyWithAudio) {
    Form->VolumeSlider->SetPosition(30);
    Form->VolumeChange();
    EXPECT_EQ(Form->Volume, 30);
    EXPECT_EQ(Fake().GlobalVolume(), 3000);

    Form->AudioOk = false;
    Form->VolumeSlider->SetPosition(55);
    Form->VolumeChange();
    EXPECT_EQ(Form->Volume, 55);
    EXPECT_EQ(Fake().GlobalVolume(), 3000);
    // Without audio nothing starts either.
    Form->PlayStation(Station("Alpha", UrlA), false);
    EXPECT_FALSE(Form->PlayWanted);
    EXPECT_EQ(Form->ConnectToken, 0);
}

TEST_F(PlaybackCommands, TabsSwitchBetweenFavouritesAndAllStations) {
    WriteProgramFile("stations.xml",
                     "<stations><station><name>Delta</name><url>http://127.0.0.1:9/d</url>"
                     "<bitrate>128</bitrate></station></stations>");
    Form->ShowAllStationsClick();
    EXPECT_FALSE(Form->ShowFavourites);
    EXPECT_EQ(Form->ShownList.size(), Form->Stations.size());
    Form->ShowFavouritesClick();
    EXPECT_TRUE(Form->ShowFavourites);
    EXPECT_EQ(Form->ShownList.size(), 3u);
}

}  // namespace
