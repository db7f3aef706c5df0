// The player's commands: list clicks and Enter, previous/next, start/stop,
// favourite toggle, volume and the list tabs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "playback_fixture.h"
#include "ulistbox.h"
#include "uplayer_test_access.h"

namespace {

using namespace std::string_literals;

// The favourites written in SetUp use the same three addresses in the same order, so row 0 is
// UrlA, row 1 UrlB and row 2 UrlC.
const char* const UrlA = "http://127.0.0.1:9/a";
const char* const UrlB = "http://127.0.0.1:9/b";
const char* const UrlC = "http://127.0.0.1:9/c";

class PlaybackCommands : public PlaybackFixture {
protected:
    // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be asked
    // for here before a form is built on an incomplete fixture.
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateFormWithFavourites(
            "Alpha = http://127.0.0.1:9/a\nBeta = http://127.0.0.1:9/b\nGamma = http://127.0.0.1:9/c\n");
    }

    // Releases the left (or another) button over the middle of a row.
    void ClickRow(int row, int button = 1) {
        // The height is read from the list, so the click still lands inside the row under another
        // font or theme. With a height of 20, row 2 gives y = 2 * 20 + 10 = 50, the middle of 40
        // to 60.
        const int height = ListBoxRowHeight(Form->StationList);
        Form->StationListMouseUp(button, 10, row * height + height / 2);
    }

    // Names come back in stored order, so one comparison checks both which favourites exist and
    // where they stand.
    std::vector<std::string> FavouriteNames() const {
        std::vector<std::string> names;
        for (const TStation& s : Form->Core.Favourites) names.push_back(s.Name);
        return names;
    }
};

// What a click on the current row does depends on LiveChannel: with a live stream the connection
// is kept, and while it is still 0 the connect is started again.
TEST_F(PlaybackCommands, ClickOnThePlayingRowKeepsItClickOnAConnectingRowRestarts) {
    ClickRow(0);
    ASSERT_TRUE(WaitConnected());
    const kw_handle playing = Form->Core.Connection().LiveChannel();
    ASSERT_NE(playing, 0u);
    // An unchanged token after the second click shows that no connect was started or dropped; the
    // same handle and the single open confirm it from the library's side.
    const int32_t token = Form->Core.Connection().ConnectToken();
    ClickRow(0);
    EXPECT_EQ(Form->Core.Connection().ConnectToken(), token);
    EXPECT_EQ(Form->Core.Connection().LiveChannel(), playing);
    EXPECT_EQ(Fake().CreateUrlCalls(), 1);

    // Held opens keep the next connect pending, so the second click on row 1 is sure to meet a row
    // without a live stream.
    Fake().HoldOpens(true);
    ClickRow(1);
    // The open must have reached the fake before the next click. A request that no worker has
    // taken would just be replaced, and the second pending open and the cancelled one expected
    // below would not come about.
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 1; }, 5000));
    // The old stream is freed when the new station starts, not when it is connected: the new open
    // is still blocked here.
    EXPECT_FALSE(Fake().Exists(playing));
    const int32_t connecting = Form->Core.Connection().ConnectToken();
    ClickRow(1);  // still connecting: LiveChannel is 0, so it starts again
    EXPECT_EQ(Form->Core.Connection().ConnectToken(), connecting + 2);
    ASSERT_TRUE(PumpUntil([this] { return Fake().PendingOpens() == 2; }, 5000));
    Fake().HoldOpens(false);
    // The first connect to the row was cancelled by the second: only the old station's stream is freed.
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.Connection().LiveChannel() != 0 && Fake().CancelledOpens() == 1; }, 10000));
    EXPECT_EQ(Fake().FreedHandles(), std::vector<kw_handle>{playing});
    EXPECT_EQ(Fake().Get(Form->Core.Connection().LiveChannel()).Url, UrlB);
}

// Each of the three ignored clicks breaks one condition: another button on a valid row, a row
// beyond the three that exist, and an x left of the list.
TEST_F(PlaybackCommands, OnlyLeftClicksOnExistingRowsPlay) {
    ClickRow(1, 3);
    ClickRow(7);
    Form->StationListMouseUp(1, -5, 5);
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    // The token still has its initial value, so none of the clicks even began a connect.
    EXPECT_EQ(Form->Core.Connection().ConnectToken(), 0);
    // A valid click at the end shows that the handler does work, so the silence above comes from
    // its checks.
    ClickRow(2);
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Url, UrlC);
}

TEST_F(PlaybackCommands, EnterPlaysTheSelectedRowAndIsAlwaysConsumed) {
    // The first case needs a list without a selection: Enter then has nothing to play, yet the key
    // must still be consumed.
    ASSERT_EQ(ListBoxItemIndex(Form->StationList), -1);
    unsigned key = 13;
    Form->StationListKeyDown(key);
    // The key is passed by reference, and the handler sets it to 0 to mark it as used up.
    EXPECT_EQ(key, 0u);
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(Form->Core.Connection().ConnectToken(), 0);

    // A key the handler has no use for keeps its value, so it stays available for other handling.
    key = 'a';
    Form->StationListKeyDown(key);
    EXPECT_EQ(key, unsigned('a'));

    ListBoxSetItemIndex(Form->StationList, 1);
    key = 13;
    Form->StationListKeyDown(key);
    EXPECT_EQ(key, 0u);
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, "Beta");
}

// An empty CurrentUrl stands for no current station. The result is compared by name because A1 and
// A2 cannot be told apart by address.
struct StepCase {
    std::string CurrentUrl;
    int Delta;
    std::string Expected;  // name of the row that starts
};

// Rows: A1, B, A2 (same address as A1), C. Stepping counts from the last row
// with the current address and wraps around at both ends.
TEST_F(PlaybackCommands, StepStationWrapsAndCountsFromTheLastOccurrence) {
    Form->Core.ShownList = {Station("A1", UrlA), Station("B", UrlB), Station("A2", UrlA), Station("C", UrlC)};
    // With rows 0 to 3, UrlA is last found at row 2, so +1 gives row 3 (C) and -1 gives row 1 (B).
    // UrlC is at row 3, and +1 wraps to row 0. An empty or unlisted address has no position: +1
    // then starts the first row and -1 the last.
    const StepCase cases[] = {
        {"", +1, "A1"},          {"", -1, "C"},
        {"http://x/", +1, "A1"}, {"http://x/", -1, "C"},
        {UrlA, +1, "C"},         {UrlA, -1, "B"},
        {UrlC, +1, "A1"},        {UrlB, -1, "A1"},
        {UrlB, +1, "A2"},
    };
    for (const StepCase& c : cases) {
        // The name "current" matches no row, so only the address can give the position, and a step
        // that did nothing would leave "current" to be seen in the comparison.
        TPlayerCoreTestAccess(Form->Core).SetCurrentStation(Station("current", c.CurrentUrl));
        // The step of the case before has started a station; clearing the wish to play gives each
        // case the same starting state.
        TPlayerCoreTestAccess(Form->Core).SetPlayWanted(false);
        Form->Core.StepStation(c.Delta);
        EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, c.Expected) << c.CurrentUrl << " " << c.Delta;
    }
    // The first row stepping back starts the last one.
    Form->Core.ShownList = {Station("P", UrlB), Station("Q", UrlC)};
    // This needs a list of its own: above, the address of row 0 occurs again at row 2, so no case
    // there steps back from row 0. Here 0 - 1 wraps to row 1, Q.
    TPlayerCoreTestAccess(Form->Core).SetCurrentStation(Station("P", UrlB));
    Form->Core.StepStation(-1);
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, "Q");

    Form->Core.ShownList.clear();
    // An empty list has no row to wrap to, so the step must return without a connect, which the
    // unmoved token shows.
    const int32_t token = Form->Core.Connection().ConnectToken();
    Form->Core.StepStation(+1);
    EXPECT_EQ(Form->Core.Connection().ConnectToken(), token);
}

// Rows A1, B, A2 (same address as A1): the started row is marked and names
// the station; the other row of the playing stream renames it without a new
// connection.
TEST_F(PlaybackCommands, OfTwoRowsWithOneAddressTheStartedOneIsMarkedAndNamed) {
    // These clicks go through the list itself, so the rows are written to the favourites file and
    // reloaded instead of being put into ShownList alone.
    WriteProgramFile("favoriten.txt", std::string("A1 = ") + UrlA + "\nB = " + UrlB + "\nA2 = " + UrlA + "\n");
    Form->ReloadStations();
    ClickRow(0);
    ASSERT_TRUE(WaitConnected());
    const kw_handle playing = Form->Core.Connection().LiveChannel();
    ASSERT_NE(playing, 0u);
    struct RowCase {
        int Clicked;
        std::string Name;
    };
    // Row 0 is playing, so the order 2, 0, 2 makes each click a change of row, in both directions.
    // It ends on row 2, which the step after the loop relies on.
    for (const RowCase& c : {RowCase{2, "A2"}, RowCase{0, "A1"}, RowCase{2, "A2"}}) {
        ClickRow(c.Clicked);
        // The same handle and a still single open show that only the name and the mark moved, not
        // the stream.
        EXPECT_EQ(Form->Core.Connection().LiveChannel(), playing) << c.Name;
        EXPECT_EQ(Fake().CreateUrlCalls(), 1) << c.Name;
        EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, c.Name);
        EXPECT_EQ(Form->Core.MarkedRow(), c.Clicked) << c.Name;
        EXPECT_EQ(ListBoxItemIndex(Form->StationList), c.Clicked) << c.Name;
        EXPECT_EQ(LabelCaption(Form->StationLabel), c.Name);
        EXPECT_EQ(Form->TickerText, c.Name);
        // The new name is also saved at each click. The line break in the search text keeps a
        // longer name that merely begins with this one from matching.
        EXPECT_NE(kwtest::ReadFile(ProgramFile("player.ini")).find("LetzterSender=" + c.Name + "\n"),
                  std::string::npos)
            << c.Name;
    }
    // Next counts from the started row.
    Form->Core.StepStation(+1);
    // From row 2 of three the step wraps to row 0. Counted from the other row with this address it
    // would have given B.
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, "A1");
    EXPECT_EQ(Form->Core.MarkedRow(), 0);
}

// Icy and Http are raw header blocks: each header ends with a zero byte and one more ends the
// list. Literals with zero bytes inside need the s suffix, since a plain C string would be cut at
// the first of them.
struct OpenCase {
    std::string Url, Given;  // the address and a playlist's title for it
    std::string Icy, Http;   // header lists the stream sends
    std::string Name;        // the station's name everywhere
};

// An address from outside takes the list's name, else the playlist's title,
// else the stream's cleaned icy-name, else the host.
TEST_F(PlaybackCommands, OpenedAddressesAreNamedByListTitleStreamOrHost) {
    // Each unlisted case appends its own digit. With a shared address a case would meet the stream
    // that is already playing and keep its name.
    const std::string other = "http://127.0.0.1:9/unlisted";
    // The first two rows are listed, so the list's name wins over icy-name and title. In "Welle"
    // and "Nord" the control bytes and repeated blanks shrink to single blanks, while the
    // printable "[31m" stays. A name of 1000 characters is cut to 200, the Latin-1 byte E9 becomes
    // a UTF-8 é, and a name of blanks counts as none, which leaves the host without its port.
    const OpenCase cases[] = {
        {UrlB, "", "icy-name: Sender B\0\0"s, "", "Beta"},
        {UrlC, "Titel der Liste", "", "", "Gamma"},
        {other + "1", "Titel der Liste", "icy-name: Welle\0\0"s, "", "Titel der Liste"},
        {other + "2", "", "icy-name:  Welle\x01\x1b[31m  Nord \0\0"s, "", "Welle [31m Nord"},
        {other + "3", "", "", "Server: x\0icy-name: Radio Caf\xE9\0\0"s, "Radio Caf\u00e9"},
        {other + "4", "", "icy-name: " + std::string(1000, 'x') + "\0\0"s, "", std::string(200, 'x')},
        {other + "5", "", "icy-name: \t \0\0"s, "", "127.0.0.1"},
        {other + "6", "", "", "", "127.0.0.1"},
    };
    for (const OpenCase& c : cases) {
        FakeBass::UrlScript script;
        script.IcyTags = c.Icy;
        script.HttpTags = c.Http;
        // The script has to be in place before the address is opened, because a worker may take
        // the request at once.
        Fake().ScriptUrl(c.Url, script);
        Form->Core.OpenAddress(c.Url, c.Given);
        // A name from the stream's headers is known only after the connect has been answered, so
        // the checks wait for it.
        ASSERT_TRUE(WaitConnected());
        ASSERT_NE(Form->Core.Connection().LiveChannel(), 0u);
        EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, c.Name) << c.Url;
        EXPECT_EQ(Form->TickerText, c.Name) << c.Url;
        EXPECT_NE(kwtest::ReadFile(ProgramFile("player.ini")).find("LetzterSender=" + c.Name + "\n"),
                  std::string::npos)
            << c.Url;
    }
    // Opened again while it plays, it keeps the stream's name and its connection.
    Form->Core.OpenAddress(other + "2");
    // The table ended on another address, so this open connects afresh; only the next one meets a
    // stream that is already playing.
    ASSERT_TRUE(WaitConnected());
    const kw_handle playing = Form->Core.Connection().LiveChannel();
    Form->Core.OpenAddress(other + "2");
    EXPECT_EQ(Form->Core.Connection().LiveChannel(), playing);
    // Neither call brings a title, so the cleaned name can only be the one taken from the stream
    // before.
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, "Welle [31m Nord");
}

// The same command starts or stops depending on whether playing is wanted. For a start it takes
// the current station first and falls back to row 0.
TEST_F(PlaybackCommands, StartStopUsesCurrentStationElseTheFirstRow) {
    Form->Core.ToggleStartStop();  // no current station: the first row
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, "Alpha");
    ASSERT_TRUE(WaitConnected());
    Form->Core.ToggleStartStop();
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    // A stop takes effect within the call: the handle is cleared and the fake has no stream left.
    EXPECT_EQ(Form->Core.Connection().LiveChannel(), 0u);
    EXPECT_TRUE(Fake().LiveHandles().empty());
    EXPECT_EQ(Status(), "Gestoppt");

    // Gamma is neither the first row nor the station played before, so its start can only come
    // from the current station.
    TPlayerCoreTestAccess(Form->Core).SetCurrentStation(Station("Gamma", UrlC));
    Form->Core.ToggleStartStop();
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, "Gamma");
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(Fake().Get(Form->Core.Connection().LiveChannel()).Url, UrlC);

    // Nothing to start: no current station and an empty list.
    Form->Core.ToggleStartStop();
    // The toggle above stopped Gamma. Both sources must now be emptied, since either a current
    // station or a first row would be enough to start something.
    TPlayerCoreTestAccess(Form->Core).SetCurrentStation(TStation{});
    Form->Core.ShownList.clear();
    // The token is read after the stop, so only a new connect could still move it.
    const int32_t token = Form->Core.Connection().ConnectToken();
    Form->Core.ToggleStartStop();
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(Form->Core.Connection().ConnectToken(), token);
}

TEST_F(PlaybackCommands, FavouriteToggleRemovesAndAppendsAtTheEnd) {
    Form->FavouriteClick();  // no current station: nothing
    EXPECT_EQ(FavouriteNames(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));

    // Beta is the middle row, so taking it out and adding it again changes the order: Alpha,
    // Gamma, then Alpha, Gamma, Beta.
    TPlayerCoreTestAccess(Form->Core).SetCurrentStation(Station("Beta", UrlB));
    Form->FavouriteClick();
    EXPECT_EQ(FavouriteNames(), (std::vector<std::string>{"Alpha", "Gamma"}));
    // The favourites tab is showing, so the visible list has to follow the change, from three rows
    // to two and back.
    EXPECT_EQ(Form->Core.ShownList.size(), 2u);
    Form->FavouriteClick();
    EXPECT_EQ(FavouriteNames(), (std::vector<std::string>{"Alpha", "Gamma", "Beta"}));
    EXPECT_EQ(Form->Core.ShownList.back().Url, UrlB);
}

TEST_F(PlaybackCommands, VolumeReachesTheLibraryOnlyWithAudio) {
    Form->VolumeSlider->SetPosition(30);
    Form->VolumeChange();
    EXPECT_EQ(Form->Core.Connection().Volume(), 30);
    // The library counts in hundredths of a percent of the slider's scale: 30 becomes 30 * 100 =
    // 3000.
    EXPECT_EQ(Fake().GlobalVolume(), 3000);

    TPlayerCoreTestAccess(Form->Core).SetAudioOk(false);
    Form->VolumeSlider->SetPosition(55);
    Form->VolumeChange();
    // The setting itself is still stored without audio; only the call into the library is left
    // out, so the fake keeps the earlier 3000.
    EXPECT_EQ(Form->Core.Connection().Volume(), 55);
    EXPECT_EQ(Fake().GlobalVolume(), 3000);
    // Without audio nothing starts either.
    Form->Core.PlayStation(Station("Alpha", UrlA), false);
    // The start is refused before it changes anything: no wish to play is noted and the token
    // keeps its initial value.
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(Form->Core.Connection().ConnectToken(), 0);
}

TEST_F(PlaybackCommands, TabsSwitchBetweenFavouritesAndAllStations) {
    WriteProgramFile("stations.xml",
                     "<stations><station><name>Delta</name><url>http://127.0.0.1:9/d</url>"
                     "<bitrate>128</bitrate></station></stations>");
    Form->ShowAllStationsClick();
    EXPECT_FALSE(Form->ShowFavourites);
    // The size is compared with the loaded stations instead of a fixed number, so the check does
    // not depend on how many there are.
    EXPECT_EQ(Form->Core.ShownList.size(), Form->Core.Stations.size());
    Form->ShowFavouritesClick();
    EXPECT_TRUE(Form->ShowFavourites);
    EXPECT_EQ(Form->Core.ShownList.size(), 3u);
}

// Twenty favourites and twenty stations: more than the list shows at once.
class ListPlace : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        std::string stations = "<stations>";
        for (int i = 0; i < 20; ++i) {
            // The text is kept in a member because the tests change the favourites and must be
            // able to write the full list again.
            FavouritesText += "F" + std::to_string(i) + " = " + Url("f", i) + "\n";
            stations += "<station><Name>S" + std::to_string(i) + "</Name><Url>" + Url("s", i) + "</Url></station>";
        }
        WriteProgramFile("stations.xml", stations + "</stations>");
        CreateFormWithFavourites(FavouritesText);
        // The row height can only be read from a finished form.
        if (HasFatalFailure()) return;
        Row = ListBoxRowHeight(Form->StationList);
        // Twenty rows with fewer than ten visible leave room to scroll beyond 10 * Row. With rows
        // of 20 and a view of 190 the largest offset is 400 - 190 = 210, so the offset of 200 used
        // below is not cut short.
        ASSERT_LT(VisibleHeight(), 10 * Row) << "the list must scroll for these tests";
    }

    // The kind keeps the two lists apart: favourite 3 and station 3 have different addresses, so
    // no station is found in both.
    static std::string Url(const char* kind, int i) {
        return std::string("http://127.0.0.1:9/") + kind + std::to_string(i);
    }
    int VisibleHeight() const {
        GtkAllocation a;
        gtk_widget_get_allocation(ListBoxArea(Form->StationList), &a);
        return a.height;
    }
    int Offset() const { return ListBoxTopOffset(Form->StationList); }
    int Selected() const { return ListBoxItemIndex(Form->StationList); }
    // Gives an empty string without a selection or when the index lies beyond ShownList, so a
    // caller never reads outside the rows.
    std::string SelectedUrl() const {
        const int i = Selected();
        return i >= 0 && i < int(Form->Core.ShownList.size()) ? Form->Core.ShownList[size_t(i)].Url : std::string();
    }
    // A row counts as visible only when it is inside the view as a whole. With rows of 20, offset
    // 200 and height 190, row 12 (240 to 260) is visible, while row 19 (380 to 400) is cut at 390.
    bool RowVisible(int i) const { return i * Row >= Offset() && (i + 1) * Row <= Offset() + VisibleHeight(); }
    // The user scrolls ten rows down and selects row 12.
    void ScrollAndSelect() {
        ListBoxScrollTo(Form->StationList, 10 * Row);
        ListBoxSetItemIndex(Form->StationList, 12, false);
    }

    std::string FavouritesText;
    int Row = 0;
};

// The offset in pixels stays while the selection follows its station by address. Removing row 3
// moves the selected station from row 12 to row 11, and adding the removed one at the end leaves
// it there.
TEST_F(ListPlace, RefillsKeepTheScrollPositionAndTheSelectedStation) {
    struct Case {
        const char* What;
        bool Favourites;
        std::function<void(TMainForm&)> Action;
        int SelectedAfter;  // -1: the selected station is gone
    };
    // The star pressed `times` times for station `i` of a list.
    const auto star = [](const char* kind, int i, int times) {
        // Capturing by value is needed because the action runs after star has returned; kind
        // points to a literal, which stays valid.
        return [=](TMainForm& f) {
            // No row is called X, so the favourite to remove can only be found by its address.
            TPlayerCoreTestAccess(f.Core).SetCurrentStation(TStation{"X", Url(kind, i), ""});
            for (int n = 0; n < times; ++n) f.FavouriteClick();
        };
    };
    const Case cases[] = {
        {"favourites tab again", true, [](TMainForm& f) { f.ShowFavouritesClick(); }, 12},
        {"all stations tab again", false, [](TMainForm& f) { f.ShowAllStationsClick(); }, 12},
        {"star removes a station above", true, star("f", 3, 1), 11},
        {"star adds it back at the end", true, star("f", 3, 2), 11},
        {"star removes the selected station", true, star("f", 12, 1), -1},
        {"star on the all stations list", false, star("s", 5, 1), 12},
    };
    for (const Case& c : cases) {
        // The star cases change the favourites, so the full text is written and loaded again;
        // otherwise the next case would not begin with 20 rows.
        WriteProgramFile("favoriten.txt", FavouritesText);
        Form->ShowFavourites = c.Favourites;
        Form->ReloadStations();
        ASSERT_EQ(Form->Core.ShownList.size(), 20u) << c.What;
        ScrollAndSelect();
        // The address is noted before the action, as the index alone could point to another
        // station afterwards.
        const std::string selectedUrl = SelectedUrl();
        c.Action(*Form);
        // Pending list and layout events are handled first, so that the offset read next is the
        // settled one.
        Pump();
        EXPECT_EQ(Offset(), 10 * Row) << c.What;
        EXPECT_EQ(Selected(), c.SelectedAfter) << c.What;
        if (c.SelectedAfter >= 0) EXPECT_EQ(SelectedUrl(), selectedUrl) << c.What;
    }

    // Another list starts at its top without a selection.
    Form->ShowFavouritesClick();
    ScrollAndSelect();
    Form->ShowAllStationsClick();
    // Both lists have 20 rows, so the old offset and index would fit here too; they must still be
    // dropped because the rows are other stations.
    EXPECT_EQ(Offset(), 0);
    EXPECT_EQ(Selected(), -1);
}

TEST_F(ListPlace, StartingAStationSelectsAndShowsThePlayingRow) {
    // Next and previous, past the visible rows and round the end.
    Form->Core.PlayStation(Form->Core.ShownList[0], false);
    EXPECT_EQ(Selected(), 0);
    // Nineteen steps walk through every further row, so the view has to scroll along several times
    // before the end is reached.
    for (int expected = 1; expected < 20; ++expected) {
        Form->Core.StepStation(+1);
        Pump();
        ASSERT_EQ(Selected(), expected);
        EXPECT_TRUE(RowVisible(expected)) << "row " << expected << " at offset " << Offset();
    }
    Form->Core.StepStation(+1);
    // The step from row 19 wraps to row 0 and the next one back to row 19, so the view must jump
    // the whole length each way.
    EXPECT_EQ(Selected(), 0);
    EXPECT_TRUE(RowVisible(0));
    Form->Core.StepStation(-1);
    EXPECT_EQ(Selected(), 19);
    EXPECT_TRUE(RowVisible(19));

    // Any start of a listed station, e.g. by the schedule runner.
    ListBoxScrollTo(Form->StationList, 0);
    // From the top, fewer than ten rows are in view, so row 15 is hidden and can only become
    // visible if the start scrolls to it. The station is built by hand to show that it need not be
    // taken from the list.
    Form->Core.PlayStation(TStation{"F15", Url("f", 15), ""}, false);
    EXPECT_EQ(Selected(), 15);
    EXPECT_TRUE(RowVisible(15));
    // A station not in the list leaves the list alone.
    Form->Core.PlayStation(TStation{"Elsewhere", Url("x", 1), ""}, false);
    // The selection stays on row 15 although another station has been started, because there is no
    // row to move it to.
    EXPECT_EQ(Selected(), 15);
}

}  // namespace
