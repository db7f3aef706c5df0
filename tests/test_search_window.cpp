// The window's search tab against a loopback station directory: typing and
// Enter, paging, a hanging and a lost directory, and (end to end) playing a
// result from the real Icecast and keeping it as a favourite.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "directory_server.h"
#include "logo_images.h"
#include "e2e_fixture.h"
#include "ulabels.h"
#include "ulistbox.h"
#include "uradiobrowser.h"
#include "ustation_ids.h"

namespace {

using kwtest::DirectoryServer;

// Returns the raw text of one query parameter, with nothing percent-decoded, or an empty string if
// the key is absent. The search includes the leading "&", so a parameter directly after "?" is not
// found.
std::string QueryValue(const std::string& target, const std::string& key) {
    const size_t at = target.find("&" + key + "=");
    if (at == std::string::npos) return {};
    // The 2 covers "&" and "=": for "&offset=100&limit=5" at position 0, start is 0 + 6 + 2 = 8,
    // where "100" begins.
    const size_t start = at + key.size() + 2;
    // For the last parameter find returns npos. The count is then huge and substr cuts it at the
    // end of the string.
    return target.substr(start, target.find('&', start) - start);
}

// A file that cannot be opened gives an empty string, so a caller looking for text in it sees a
// failed expectation and not an exception.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Typing and Enter as the X server delivers them to the window.
template <typename Fixture>
class SearchDriver : public Fixture {
protected:
    // Builds one key press by hand, runs it through GTK's own dispatch and pumps, so its effects
    // are in place when the next key follows. No release event is sent.
    void Key(guint keyval) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        // gdk_event_free drops a reference to the event's window, so the event needs one of its
        // own. Without it the form's window would lose a reference with each key.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(this->Form->Window())));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        // Key bindings (Enter activating a field) go by the hardware key code.
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        // One keyval can sit on several keys or layouts; the first entry is enough here. If there
        // is none, the hardware code stays 0 and only the keyval is delivered.
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &count) && count > 0) {
            event->key.hardware_keycode = guint16(keys[0].keycode);
            event->key.group = guint8(keys[0].group);
        }
        g_free(keys);
        gtk_main_do_event(event);
        gdk_event_free(event);
        this->Pump();
    }
    // Types the text key by key and presses Enter, but does not wait for an answer; the caller
    // does that with PumpUntil. Each byte is converted on its own, so the text must be ASCII: a
    // UTF-8 umlaut would arrive as two wrong characters.
    void Search(const std::string& text) {
        this->Form->ShowSearchClick();
        this->Pump();
        // The field may still hold the previous search, and the typed keys would mix with it.
        gtk_entry_set_text(GTK_ENTRY(this->Form->SearchField()), "");
        for (char c : text) Key(gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
        // Shows that the keys really reached the field. On failure this returns from Search alone,
        // before Enter is sent, and the test itself runs on.
        ASSERT_EQ(gtk_entry_get_text(GTK_ENTRY(this->Form->SearchField())), text);
        Key(GDK_KEY_Return);
    }
    // Each test calls this before CreateForm, so the loopback address is in player.ini when the
    // form is built. AutoStart=0 goes into the same file.
    void UseDirectory(const std::string& base) {
        this->WriteProgramFile("player.ini", "[Player]\nAutoStart=0\nVerzeichnis=" + base + "\n");
    }
    // Reads the rows as displayed, including messages and the paging row, whereas Lists().Shown()
    // holds just the stations. The tests compare the two to tell results from extra rows.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < ListBoxCount(this->Form->StationList()); ++i)
            rows.push_back(ListBoxItem(this->Form->StationList(), i));
        return rows;
    }
    // The last row is where the paging offer and the notes on kept results appear. An empty list
    // gives an empty string, so it can also serve as a failure message.
    std::string LastRow() {
        const int count = ListBoxCount(this->Form->StationList());
        return count > 0 ? ListBoxItem(this->Form->StationList(), count - 1) : std::string();
    }
    // Selects the row and then releases the left button over its middle, as a click would.
    void ClickRow(int index) {
        const int row = ListBoxRowHeight(this->Form->StationList());
        ListBoxScrollTo(this->Form->StationList(), 0);
        ListBoxSetItemIndex(this->Form->StationList(), index);
        // The offset is read after the selection, which may have scrolled the list. With rows 20
        // high, index 100 and a top offset of 1800, y is 2000 + 10 - 1800 = 210.
        this->Form->StationListMouseUp(1, 10, index * row + row / 2 - ListBoxTopOffset(this->Form->StationList()));
    }
};

// The driver is a template so that the same typing and clicking helpers sit on this fixture and on
// the end-to-end one.
class SearchWindow : public SearchDriver<PlaybackFixture> {};

TEST_F(SearchWindow, PagesStaysLiveWhileTheDirectoryHangsAndFallsBackToTheKeptResults) {
    // Declared before the server, and so destroyed after it: the handler holds a reference and may
    // run outside the test's thread.
    std::atomic<bool> lost{false};
    DirectoryServer server([&](const std::string& target) -> DirectoryServer::Reply {
        // Checked first, so once the directory is lost every request gets the 503, whatever it
        // asks for.
        if (lost) return {503, "down"};
        if (target.find("name=haengt") != std::string::npos) return {200, "", true};
        // The "0" in front keeps stoi from throwing when there is no offset: "" becomes "0", and
        // "100" becomes "0100", still 100.
        const int offset = std::stoi("0" + QueryValue(target, "offset"));
        // Serves 250 stations in pages of up to 100: offset 0 gives 100, offset 100 gives 100,
        // offset 200 gives 50. Beyond the end the max turns a negative count into 0.
        return {200, kwtest::DirectoryPageJson(offset, std::max(0, std::min(100, 250 - offset)))};
    });
    UseDirectory(server.Base());
    CreateForm();
    // A failed ASSERT inside CreateForm only leaves CreateForm, so the test has to stop itself
    // here before it uses the form.
    ASSERT_FALSE(HasFatalFailure());

    // A directory that never answers: the window goes on, a new search takes over.
    Search("haengt");
    EXPECT_EQ(Rows(), std::vector<std::string>{"Suche \u2026"});
    // The first request must have reached the server before the second search starts, or there
    // would be no hanging request to take over from.
    ASSERT_TRUE(PumpUntil([&] { return server.Hanging() == 1; }, 20000));
    Search("jazz");
    ASSERT_TRUE(PumpUntil([&] { return Form->Core().Lists().Shown().size() == 100u; }, 20000)) << LastRow();
    EXPECT_EQ(LastRow(), "Weitere laden");
    // The count falls to 0 only if the replaced request is given up, since the server never
    // answers it.
    EXPECT_TRUE(PumpUntil([&] { return server.Hanging() == 0; }, 20000)) << "the first search still waits";

    // Paging: the row below the results, by click and by Enter.
    ClickRow(100);
    // Results fill rows 0 to 99, so row 100 is the paging row. After this page it has moved to row
    // 200, which is selected next.
    ASSERT_TRUE(PumpUntil([&] { return Form->Core().Lists().Shown().size() == 200u; }, 20000)) << LastRow();
    ListBoxSetItemIndex(Form->StationList(), 200);
    unsigned enter = 13;
    Form->StationListKeyDown(enter);
    ASSERT_TRUE(PumpUntil([&] { return Form->Core().Lists().Shown().size() == 250u; }, 20000)) << LastRow();
    EXPECT_EQ(Form->Core().Lists().Shown()[249].Name, "Sender 249");
    // The third page brings 50 of a possible 100. As many rows as stations means that the paging
    // row is gone.
    EXPECT_EQ(Rows().size(), 250u) << "a short page has nothing after it";

    // The selected result's details.
    ListBoxSetItemIndex(Form->StationList(), 3);
    Pump();
    // rfind with position 0 tests for a prefix, so whatever follows the bit rate is left open.
    EXPECT_TRUE(PumpUntil([&] { return Form->SearchInfoText().rfind("DE \u00B7 MP3 \u00B7 128 kbit/s", 0) == 0; }, 5000))
        << Form->SearchInfoText();

    // The directory is lost: another search shows no stale rows, only the
    // offer of the kept ones, which names their search.
    lost = true;
    Search("rock");
    const std::vector<std::string> offer{"Verzeichnis nicht erreichbar",
                                         "Gespeicherte Ergebnisse für \u201Ejazz\u201C zeigen"};
    // Comparing all the rows also proves that none of the 250 jazz stations is left in the list.
    ASSERT_TRUE(PumpUntil([&] { return Rows() == offer; }, 20000)) << LastRow();
    EXPECT_TRUE(Form->Core().Lists().Shown().empty());
    EXPECT_TRUE(StatusShows("Verzeichnis nicht erreichbar")) << Status();
    EXPECT_EQ(Form->SearchInfoText(), "");
    ClickRow(1);
    // Checked without pumping: the kept rows are back as soon as the click returns, with no
    // request to wait for.
    EXPECT_EQ(Form->Core().Lists().Shown().size(), 250u);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Form->SearchField())), "jazz") << "the rows' own search";
    EXPECT_EQ(Form->SearchInfoText().rfind("Nicht aktuell: gespeicherte Ergebnisse für \u201Ejazz\u201C", 0), 0u)
        << Form->SearchInfoText();
    // The same search again: its kept rows at once, marked where the eye is.
    Search("jazz");
    // The wait is for the note and not for the number of stations, because 250 are already shown
    // before this search and a wait on them would end at once.
    ASSERT_TRUE(PumpUntil([&] { return LastRow().find("gespeicherte Ergebnisse") != std::string::npos; }, 20000))
        << LastRow();
    EXPECT_EQ(LastRow(), "Verzeichnis nicht erreichbar \u2013 gespeicherte Ergebnisse für \u201Ejazz\u201C");
    EXPECT_EQ(Form->Core().Lists().Shown().size(), 250u);
    EXPECT_EQ(Form->SearchInfoText().rfind("Nicht aktuell", 0), 0u) << Form->SearchInfoText();

    // The other tabs are as before; the search tab keeps its results.
    Form->ShowFavouritesClick();
    EXPECT_NE(Form->Core().Lists().Shown().size(), 250u);
    EXPECT_FALSE(gtk_widget_get_visible(Form->SearchField()));
    Form->ShowSearchClick();
    EXPECT_EQ(Form->Core().Lists().Shown().size(), 250u);
    EXPECT_TRUE(gtk_widget_get_visible(Form->SearchField()));
}

// The handler finds nothing for "nichts" and five stations for anything else. The empty search
// comes first, so "klassik" is the one whose results are there to be kept.
TEST_F(SearchWindow, KeptResultsAreShownAfterARestartAndNothingFoundIsSaid) {
    DirectoryServer server([](const std::string& target) -> DirectoryServer::Reply {
        if (target.find("name=nichts") != std::string::npos) return {200, "[]"};
        return {200, kwtest::DirectoryPageJson(0, 5)};
    });
    UseDirectory(server.Base());
    CreateForm();
    ASSERT_FALSE(HasFatalFailure());
    Search("nichts");
    ASSERT_TRUE(PumpUntil([&] { return LastRow() == "Keine Sender gefunden"; }, 20000)) << LastRow();
    Search("klassik");
    ASSERT_TRUE(PumpUntil([&] { return Form->Core().Lists().Shown().size() == 5u; }, 20000)) << LastRow();

    // The old form is gone before the new one is built, so the rows seen next can only come from
    // what was stored.
    Form.reset();
    CreateForm();
    ASSERT_FALSE(HasFatalFailure());
    Form->ShowSearchClick();
    EXPECT_EQ(Form->Core().Lists().Shown().size(), 5u);
    // The note is an extra row below the five stations and does not count as one of them.
    EXPECT_EQ(LastRow(), "Gespeicherte Ergebnisse für \u201Eklassik\u201C");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Form->SearchField())), "klassik");
    EXPECT_EQ(Form->SearchInfoText().rfind("Nicht aktuell: gespeicherte Ergebnisse", 0), 0u)
        << "kept rows never look fresh: " << Form->SearchInfoText();

    // A country the player has no code for is said, not searched.
    const int searches = server.Count("/json/stations/search");
    Search("land:Atlantis");
    // The message is there when Search returns; no answer is awaited.
    EXPECT_EQ(LastRow(), "Land \u201EAtlantis\u201C unbekannt \u2013 Ländercode angeben, etwa land:de");
    Search("Klassik land:Deutschland");
    ASSERT_TRUE(PumpUntil([&] { return Form->Core().Lists().Shown().size() == 5u; }, 20000)) << LastRow();
    // Exactly one more request: "land:Atlantis" sent none, "Klassik land:Deutschland" sent one.
    EXPECT_EQ(server.Count("/json/stations/search"), searches + 1);
    // The "&" on both sides makes this a match of the whole parameter, and shows the country name
    // turned into its code.
    EXPECT_NE(server.Targets().back().find("&countrycode=DE&"), std::string::npos) << server.Targets().back();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Form->SearchField())), "Klassik land:Deutschland") << "as typed";
}

// "Empfehlen" in a result's right-click menu sends the directory's vote,
// shows its answer in the status line and the vote in the info line; the
// same station is not sent again within ten minutes.
TEST_F(SearchWindow, RecommendingVotesOncePerStationInTenMinutes) {
    std::atomic<int> votes{0};
    DirectoryServer server([&](const std::string& target) -> DirectoryServer::Reply {
        // Accepts the first vote and refuses each later one, whichever station it is for. Both
        // answers come with HTTP 200, so the refusal can be told only from the "ok" field.
        if (target.rfind("/json/vote/", 0) == 0)
            return {200, ++votes == 1 ? R"({"ok":true,"message":"voted for station successfully"})"
                                      : R"({"ok":false,"message":"you are voting for the same station too often"})"};
        return {200, kwtest::DirectoryPageJson(0, 2)};
    });
    UseDirectory(server.Base());
    CreateForm();
    ASSERT_FALSE(HasFatalFailure());
    Search("sender");
    ASSERT_TRUE(PumpUntil([&] { return Form->Core().Lists().Shown().size() == 2u; }, 20000)) << LastRow();
    const std::string first = "/json/vote/9617a958-0601-11e8-ae97-000000000000";

    // The right-click menu of the first result.
    const int row = ListBoxRowHeight(Form->StationList());
    // Button 3 at half a row's height lands on the first result.
    Form->StationListMouseUp(3, 10, row / 2);
    GtkWidget* recommend = nullptr;
    // A popup menu lives in a toplevel window of its own, not inside the form. So each round goes
    // through all toplevels, looking for a visible menu with the wanted item.
    ASSERT_TRUE(PumpUntil([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w != nullptr; w = w->next) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
            if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_visible(child)) continue;
            GList* items = gtk_container_get_children(GTK_CONTAINER(child));
            for (GList* i = items; i != nullptr; i = i->next)
                if (g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)), "Empfehlen") == 0)
                    recommend = GTK_WIDGET(i->data);
            // Frees only the list cells; the widgets belong to GTK, so the item found stays usable
            // after the loop.
            g_list_free(items);
        }
        g_list_free(windows);
        return recommend != nullptr;
    }, 5000)) << "no menu with \"Empfehlen\"";
    EXPECT_EQ(ListBoxItemIndex(Form->StationList()), 0) << "the row right-clicked is selected";
    gtk_menu_item_activate(GTK_MENU_ITEM(recommend));
    // Activating the item from code runs its handler but does not close the menu as a real click
    // would.
    gtk_menu_popdown(GTK_MENU(gtk_widget_get_parent(recommend)));
    ASSERT_TRUE(PumpUntil([&] { return Status().rfind("Empfohlen", 0) == 0; }, 20000)) << Status();
    EXPECT_EQ(Status(), "Empfohlen: \u201ESender 0\u201C");
    EXPECT_EQ(StatusTooltip(), "\u201ESender 0\u201C \u2013 Verzeichnis: voted for station successfully");
    EXPECT_EQ(server.Count(first), 1);
    EXPECT_NE(Form->SearchInfoText().find("1001 Stimmen"), std::string::npos) << Form->SearchInfoText();

    // Again at once: not sent, said why. Another station is sent meanwhile.
    Form->RecommendResult(0);
    // Read straight after the call, since a repeat is turned down locally and has no answer to
    // wait for.
    EXPECT_EQ(Status(), "Schon empfohlen");
    EXPECT_NE(StatusTooltip().find("wieder in 10 Min."), std::string::npos) << StatusTooltip();
    Form->RecommendResult(1);
    // The second vote the server sees is for another station, and the handler refuses it, hence
    // this status.
    ASSERT_TRUE(PumpUntil([&] { return votes == 2 && Status() == "Nicht gez\u00E4hlt"; }, 20000)) << Status();
    // Still 1: the repeat for the first station never reached the directory.
    EXPECT_EQ(server.Count(first), 1);

    // Ten minutes later the first may be recommended again; the directory's refusal is shown.
    Clock += 10 * OneMinute + OneSecond;
    Form->RecommendResult(0);
    // The clock now stands one second past the ten minutes. The three votes are two for the first
    // station and one for the second.
    ASSERT_TRUE(PumpUntil([&] { return server.Count(first) == 2 && votes == 3; }, 20000));
    // The status already reads the same from the second station's refusal, so only the tooltip
    // naming "Sender 0" shows that the new answer has arrived.
    ASSERT_TRUE(PumpUntil([&] {
        return Status() == "Nicht gez\u00E4hlt" && StatusTooltip().find("Sender 0") != std::string::npos;
    }, 20000)) << StatusTooltip();
    EXPECT_EQ(StatusTooltip(), "\u201ESender 0\u201C \u2013 Verzeichnis: you are voting for the same station too often");
}

class SearchEndToEnd : public SearchDriver<EndToEndFixture> {};

TEST_F(SearchEndToEnd, PlaysTheSecondResultCountsTheClickAndKeepsItsStar) {
    const char* const mount = "/suche.mp3";
    kwtest::IcecastSource source(Icecast, mount);
    ASSERT_TRUE(source.Start());
    // The player must not be given the address before Icecast lists the mount, or the connection
    // could fail for lack of a stream.
    ASSERT_TRUE(PumpUntil([&] { return kwtest::MountListed(Icecast, mount); }, 20000));
    const std::string streamUrl = Icecast.MountUrl(mount);
    // The handler refers to the server it is being passed to. That works because Base() is called
    // only when a request comes in, after construction.
    DirectoryServer server([&](const std::string& target) -> DirectoryServer::Reply {
        if (target.rfind("/json/url/", 0) == 0) return {200, R"({"ok":true})"};
        if (target == "/logo.png") return {200, kwtest::SolidPng(32, 32, 0x2040C0)};
        // Station 1's own address is not the stream: the directory resolved it.
        std::string second = kwtest::DirectoryStationJson(1, "http://127.0.0.1:1/eingetragen.pls", streamUrl);
        const std::string noFavicon = "\"favicon\":\"\"";
        // Relies on the station's JSON having an empty favicon; if the text were not found,
        // replace would throw out_of_range.
        second.replace(second.find(noFavicon), noFavicon.size(), "\"favicon\":\"" + server.Base() + "/logo.png\"");
        return {200, "[" + kwtest::DirectoryStationJson(0) + "," + second + "," +
                         kwtest::DirectoryStationJson(2, "http://127.0.0.1:1/zwei") + "]"};
    });
    UseDirectory(server.Base());
    CreateForm();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Form->Core().Connection().AudioOk()) << Form->Core().Connection().AudioError();

    Search("sender");
    ASSERT_TRUE(PumpUntil([&] { return Form->Core().Lists().Shown().size() == 3u; }, 20000)) << LastRow();
    ClickRow(1);
    // Waits for both the live channel and the status line, as the checks below need a station that
    // is really playing.
    ASSERT_TRUE(PumpUntil([&] { return Form->Core().Connection().LiveChannel() != 0 && Status() == "Live"; }, 20000)) << Status();
    EXPECT_EQ(Form->Core().Connection().CurrentStation().Name, "Sender 1");
    // The address played is the resolved one, not the .pls address the station was entered with.
    EXPECT_EQ(Form->Core().Connection().CurrentStation().Url, streamUrl);
    EXPECT_TRUE(PumpUntil([&] { return SoundAtSink(); }, 15000)) << "no sound reached the null sink";
    // The click is reported separately from playback, so it gets its own wait. The id ends in 1,
    // which is "Sender 1".
    EXPECT_TRUE(PumpUntil([&] { return server.Count("/json/url/9617a958-0601-11e8-ae97-000000000001") == 1; }, 20000));

    // The result's favicon is its logo.
    const TStation playing = Form->Core().Connection().CurrentStation();
    // Settled ends the wait; the null check after it tells whether there is a picture.
    ASSERT_TRUE(PumpUntil([&] { return Form->StationLogos().Settled(playing); }, 20000));
    EXPECT_NE(Form->StationLogos().Picture(playing), nullptr);

    // The star keeps the address the directory resolved, and the logo's.
    Form->FavouriteClick();
    EXPECT_NE(ReadFile(ProgramFile("favoriten.txt")).find("Sender 1 = " + streamUrl + "  logo=" + server.Base() + "/logo.png"),
              std::string::npos);
    // ... and the directory's id beside it, for the M3U export.
    EXPECT_EQ(LoadStationIds(Folder)[streamUrl], "9617a958-0601-11e8-ae97-000000000001");

    // ▶ and ◀ step through the results.
    Form->Core().StepStation(+1);
    // Only the chosen station is checked, without waiting for a connection, so its address need
    // not lead to a stream.
    EXPECT_EQ(Form->Core().Connection().CurrentStation().Name, "Sender 2");
    Form->Core().StepStation(-1);
    EXPECT_EQ(Form->Core().Connection().CurrentStation().Name, "Sender 1");

    // Closes the form as a user would and then destroys it, so the new form knows the favourite
    // only from the files.
    Form->FormClose();
    Form.reset();
    CreateForm();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(Form->Core().Lists().IsFavourite(streamUrl));
    // The new star is expected at the end of the favourites, with its logo address read back too.
    EXPECT_EQ(Form->Core().Lists().Favourites().back().Logo, server.Base() + "/logo.png");
}

}  // namespace
