// The "Verlauf" tab with the fake audio table: the titles heard come in as
// the stream names them (cleaned, no-songs left out), and the selected one
// is copied, searched on the web, or, without a buffer, cannot be saved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback_fixture.h"
#include "temp_folder.h"
#include "uhistory_view.h"
#include "utitle_history.h"

namespace {

class HistoryWindow : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        // The desktop's opener (first in PATH, see PlaybackFixture) writes down what it was given.
        WriteProgramFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + Folder + "browser.log'\n");
        ASSERT_EQ(chmod((Folder + "bin/xdg-open").c_str(), 0700), 0);
        CreateFormWithFavourites("Alpha = http://127.0.0.1:9/a\n");
    }

    void Hear(const std::string& title) {
        Fake().SetMeta(Form->Core().Connection().LiveChannel(), "StreamTitle='" + title + "';");
        Tick();
    }

    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < ListBoxCount(Form->HistoryView().List()); ++i)
            rows.push_back(ListBoxItem(Form->HistoryView().List(), i));
        return rows;
    }
};

TEST_F(HistoryWindow, TitlesHeardAreListedNewestFirstAndTheTabTakesTheListsPlace) {
    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='Erste Band - Erstes Lied';";
    Fake().ScriptUrl("http://127.0.0.1:9/a", script);
    Form->Core().PlayStation(Station("Alpha", "http://127.0.0.1:9/a"), false);
    ASSERT_TRUE(WaitConnected());
    Tick();
    Hear("text=\"Zweite Band - Lied & Co\" song_spot=\"M\" length=\"00:03:00\"");
    Hear("Alpha");  // the station's own name between songs: no entry
    Hear("Erste Band - Erstes Lied");

    THistoryView& view = Form->HistoryView();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Erste Band - Erstes Lied", "Zweite Band - Lied & Co",
                                                "Erste Band - Erstes Lied"}));
    EXPECT_EQ(Form->Core().History().Entries()[1].Station, "Alpha");

    Form->ShowHistoryClick();
    Pump();
    EXPECT_TRUE(view.Tab().Active());
    EXPECT_FALSE(Form->FavouritesTab()->Active());
    EXPECT_TRUE(gtk_widget_get_visible(view.List()));
    EXPECT_FALSE(gtk_widget_get_visible(Form->StationList()));
    // Nothing chosen yet: the buttons wait for a row.
    EXPECT_FALSE(view.CopyButton().Enabled());

    view.SelectRow(1);
    view.CopyTitle();
    gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(copied, nullptr);
    EXPECT_STREQ(copied, "Zweite Band - Lied & Co");
    g_free(copied);
    // The title is the search's query, encoded: "&" cannot start another parameter.
    view.SearchWeb();
    ASSERT_TRUE(PumpUntil([this] { return !kwtest::ReadFile(ProgramFile("browser.log")).empty(); }, 10000));
    EXPECT_EQ(kwtest::ReadFile(ProgramFile("browser.log")),
              "https://duckduckgo.com/?q=Zweite%20Band%20-%20Lied%20%26%20Co\n");
    // Without a look-back there is no buffer to save it from: greyed, and the hint says why.
    EXPECT_FALSE(view.SaveButton().Enabled());
    EXPECT_EQ(Tooltip(view.SaveButton().Widget()),
              "Ohne Puffer: Titel lassen sich speichern, solange der Rückblick oder Timeshift sie hält");

    // A new title comes on top; the chosen one stays chosen.
    Hear("Dritte Band - Drittes Lied");
    EXPECT_EQ(Rows().front(), "Dritte Band - Drittes Lied");
    EXPECT_EQ(view.SelectedRow(), 2);

    Form->ShowFavouritesClick();
    Pump();
    EXPECT_FALSE(view.Tab().Active());
    EXPECT_FALSE(gtk_widget_get_visible(view.List()));
    EXPECT_TRUE(gtk_widget_get_visible(Form->StationList()));
    EXPECT_TRUE(Form->FavouritesTab()->Active());
}

}  // namespace
