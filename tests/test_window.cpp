// The main window on a real X server: start-up paths, the close query and
// close, the window services, and the layout at 96 and 144 dpi.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "form_fixture.h"
#include "private_x.h"
#include "rescue.h"
#include "ucontrols.h"
#include "udialogs.h"
#include "ulabels.h"
#include "ulistbox.h"
#include "utimeshift.h"
#include "uplayer_test_access.h"

namespace {

// Its tests use Form from their first line, so the window has to be built before the body runs.
// That is the difference from StartupTest.
class WindowTest : public FormFixture {};

// A fixture that lets the test write files before the window is built.
class StartupTest : public FormFixture {
protected:
    // The flag is cleared in the constructor, which runs before the test body. Each test therefore
    // has to call CreateForm() itself, after its files and the fake library are in the state it
    // wants to start from.
    StartupTest() { AutoCreateForm = false; }
};

// Returns the whole file byte for byte. A file that can't be opened gives an empty string and no
// error, so a caller searching the result sees npos and fails at its own expectation.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Measures the text in the label's own font, without the label's layout or caption. The small
// surface only supplies a cairo context to measure with. The tests use this as a yardstick to
// check what FitCaption() and ShowStatus() cut.
int TextWidth(GtkWidget* label, const std::string& text) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
    cairo_t* cr = cairo_create(s);
    int w = 0, h = 0;
    TextExtent(cr, LabelFont(label), text, w, h);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return w;
}

// ---- Start-up ------------------------------------------------------------------

TEST_F(StartupTest, MissingAudioLibraryShowsStatusTickerAndLaterTheMessage) {
    RemoveFakeBass();  // the empty program folder holds no audio library
    CreateForm();
    EXPECT_FALSE(Form->Core.Connection().AudioOk());
    EXPECT_FALSE(Form->Core.Connection().AudioError().empty());
    EXPECT_EQ(LabelCaption(Form->StatusLabel), "Audio nicht verfügbar");
    EXPECT_EQ(LabelColour(Form->StatusLabel), ColRed);
    EXPECT_EQ(Form->TickerText, "Audio-Bibliothek fehlt");
    EXPECT_EQ(LabelCaption(Form->StationLabel), "Kein Sender gewählt");
    // The message comes from the one-shot start-up timer, not the constructor.
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(Form->StartupTimer->Interval(), 500u);
    // The limit of 10000 is far above the 500 interval, so a slow machine doesn't fail the test.
    // The wait ends as soon as the first message is recorded.
    ASSERT_TRUE(PumpUntil([this] { return !Messages.empty(); }, 10000));
    // Comparing the whole vector checks the count as well as the text: a second message box would
    // fail here too.
    EXPECT_EQ(Messages, std::vector<std::string>{Form->Core.Connection().AudioError()});
    EXPECT_FALSE(Form->StartupTimer->Enabled());
}

TEST_F(StartupTest, LastStationIsShownWithBereitEvenWithoutAudio) {
    RemoveFakeBass();
    // AutoStart=1 is set on purpose, so the PlayWanted() check at the end has something to rule
    // out. With a last station known, the ticker reads "Bereit" and no longer names the missing
    // library; only the status label still reports the audio.
    WriteProgramFile("player.ini",
                     "[Player]\nLautstaerke=35\nAutoStart=1\nLetzterSender=Radio Ölberg\n"
                     "LetzteAdresse=http://127.0.0.1:1/oel\n");
    CreateForm();
    EXPECT_EQ(LabelCaption(Form->StatusLabel), "Audio nicht verfügbar");
    EXPECT_EQ(LabelCaption(Form->StationLabel), "Radio Ölberg");
    EXPECT_EQ(Form->TickerText, "Bereit");
    EXPECT_EQ(Form->VolumeSlider->Position(), 35);
    // Read straight after CreateForm(), before the test pumps any events, so an automatic start
    // left to a timer can't have happened yet.
    EXPECT_FALSE(Form->Core.Connection().PlayWanted()) << "nothing starts during construction";
}

TEST_F(StartupTest, AudioConfigurationAndDeviceFailure) {
    WriteProgramFile("player.ini", "[Player]\nLautstaerke=40\n");
    CreateForm();
    EXPECT_TRUE(Form->Core.Connection().AudioOk());
    auto config = FakeBass::Instance().Config();
    EXPECT_EQ(config[KW_CONFIG_NET_PLAYLIST], 1u);
    EXPECT_EQ(config[KW_CONFIG_NET_TIMEOUT], 8000u);
    // The volume 40 from player.ini reaches the library as 4000, a factor of 100.
    EXPECT_EQ(FakeBass::Instance().GlobalVolume(), 4000);
    EXPECT_TRUE(FakeBass::Instance().Initialised());
    EXPECT_EQ(LabelCaption(Form->StatusLabel), "");
    EXPECT_EQ(Form->TickerText, "Sender unten auswählen");
    // The first window has to go before the second is built, and the fake's answer has to change
    // in between, because the audio device is already tried while the form is created.
    Form.reset();

    // The library is there, the sound server is not up yet: no message box,
    // the player says what it waits for and starts the last station meanwhile.
    FakeBass::Instance().SetInitSucceeds(false);
    WriteProgramFile("player.ini", "[Player]\nAutoStart=1\nLetzterSender=Alpha\nLetzteAdresse=http://127.0.0.1:9/a\n");
    CreateForm();
    EXPECT_FALSE(Form->Core.Connection().AudioOk());
    EXPECT_TRUE(Form->Core.AwaitingAudioDevice());
    // rfind() with position 0 can match only at the very start, so this is a "begins with" test.
    // The rest of the text is left open, since a status too wide for its line is shortened.
    EXPECT_EQ(LabelCaption(Form->StatusLabel).rfind("Kein Audiogerät", 0), 0u) << LabelCaption(Form->StatusLabel);
    EXPECT_EQ(LabelColour(Form->StatusLabel), ColRed);
    // Waiting until the timer is off proves that the start-up step has run. Without this wait the
    // empty message list would prove nothing.
    ASSERT_TRUE(PumpUntil([this] { return !Form->StartupTimer->Enabled(); }, 10000));
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(Form->Core.Connection().PlayWanted()) << "the last station waits for the device";
    EXPECT_EQ(Form->TickerText, "Kein Audiogerät – neuer Versuch …");
}

// What a killed run left in the program folder: hidden temporary files of
// rewrites and timeshift buffers go at the next start; recordings, also of
// stations called "Timeshift...", and everything else stay.
TEST_F(StartupTest, StartRemovesStaleTemporaryFilesAndBuffersButNoRecording) {
    namespace fs = std::filesystem;
    struct Case {
        std::string Name;
        bool Removed;
    };
    // The temporary file rows differ from a removable one in a single point each: a missing
    // leading dot, an unknown base name, an age that is too low, or five or seven characters after
    // ".tmp-" where "AbC123" has six. A buffer is known by the .puffer folder or by ".puffer"
    // before its extension, never by the word "Timeshift" alone.
    const Case cases[] = {
        {".favoriten.txt.tmp-AbC123", true},
        {".player.ini.tmp-x9Y8z7", true},
        {".termine.txt.tmp-000000", true},
        {".termine.txt.tmp-Fresh1", false},  // another player's rewrite in progress
        {"AUFNAHME/.puffer/Timeshift_Radio_2024-05-01_20-05-09_AbC123.mp3", true},
        {"AUFNAHME/Timeshift_Radio_2024-05-01_20-05-09.puffer.aac", true},  // earlier form
        {"AUFNAHME/Timeshift_2024-05-01_20-05-09.mp3", false},      // recording of "Timeshift"
        {"AUFNAHME/Timeshift_2024-05-01_20-05-09.aac", false},      // its original audio
        {"AUFNAHME/Timeshift_Jazz_2024-05-01_20-05-09.ogg", false}, // of "Timeshift:Jazz"
        {".favoriten.txt.tmp-AbC12", false},   // not our pattern
        {".favoriten.txt.tmp-AbC1234", false},
        {"favoriten.txt.tmp-AbC123", false},
        {".notizen.txt.tmp-AbC123", false},
        {"favoriten.txt", false},
    };
    fs::create_directories(Folder + "AUFNAHME/.puffer");
    fs::permissions(Folder + "AUFNAHME/.puffer", fs::perms::owner_all);
    // Left by a run killed a while ago; only the "Fresh" one was just written.
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const Case& c : cases) {
        WriteProgramFile(c.Name, "x");
        // Writing sets the file time to now, so the time can be set back only after the write.
        // "Fresh" occurs in one name of the table, and that file keeps its new time.
        if (c.Name.find("Fresh") == std::string::npos) fs::last_write_time(Folder + c.Name, earlier);
    }
    // "folder" has six characters, so this name fits the pattern of a temporary file. Being a
    // directory, it has to survive the start.
    fs::create_directory(Folder + ".player.ini.tmp-folder");
    CreateForm();
    for (const Case& c : cases) EXPECT_EQ(fs::exists(Folder + c.Name), !c.Removed) << c.Name;
    EXPECT_TRUE(fs::is_directory(Folder + ".player.ini.tmp-folder"));
}

// A FIFO would block the start in open(), /dev/zero would be read until
// memory runs out. Both read as missing and are never written over.
TEST_F(StartupTest, SpecialFilesInTheProgramFolderReadAsMissing) {
    namespace fs = std::filesystem;
    const std::vector<std::string> fifos = {"player.ini", "favoriten.txt", "termine.txt"};
    // The three settings and list files become FIFOs that nobody writes to, so a plain blocking
    // open for reading would wait forever.
    for (const std::string& name : fifos) ASSERT_EQ(mkfifo((Folder + name).c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", Folder + "stations.xml");

    // Should the start block on a FIFO, its other end is opened.
    kwtest::Rescue rescue(std::chrono::seconds(10), [&] {
        // With O_NONBLOCK, opening a FIFO for writing succeeds only while a reader has it open or
        // is waiting in open(). In that case the reader is released and sees end of file after the
        // close. Otherwise open() returns -1, close() merely fails, and the loop goes on to the
        // next name.
        for (const std::string& name : fifos) close(open((Folder + name).c_str(), O_WRONLY | O_NONBLOCK));
    });
    CreateForm();
    EXPECT_TRUE(rescue.Done()) << "the start blocked on a FIFO";
    EXPECT_TRUE(Form->Core.Favourites.empty());
    EXPECT_TRUE(Form->Core.Stations.empty());
    // 80 is the volume used when player.ini gives none, which shows that the FIFO was treated as a
    // missing file.
    EXPECT_EQ(Form->Core.Connection().Volume(), 80);
    CloseForm();  // stores the settings
    for (const std::string& name : fifos) {
        // lstat() looks at the directory entry itself. If closing had saved the settings by
        // renaming a new file over the name, a regular file would be found here and S_ISFIFO would
        // fail.
        struct stat st {};
        EXPECT_TRUE(lstat((Folder + name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << name;
    }
    EXPECT_EQ(fs::read_symlink(Folder + "stations.xml"), "/dev/zero");
}

// ---- Close -----------------------------------------------------------------------

TEST_F(WindowTest, CloseQueryAsksOnlyWhileRecording) {
    EXPECT_TRUE(Form->FormCloseQuery());
    EXPECT_TRUE(Questions.empty());

    // Only the state is set; no recording runs. It has to go back to rkNone at the end, or tearing
    // down the window would meet a recording that doesn't exist.
    Form->Recording.State.Kind = rkInstant;
    AnswerYes = false;
    EXPECT_FALSE(Form->FormCloseQuery());
    AnswerYes = true;
    EXPECT_TRUE(Form->FormCloseQuery());
    // Exactly two entries, one for the No and one for the Yes. The first query, made without a
    // recording, must not have added any.
    EXPECT_EQ(Questions, (std::vector<std::string>(
                             2, "Es läuft gerade eine Aufnahme.\nAufnahme beenden und den Player schließen?")));
    Form->Recording.State.Kind = rkNone;
}

TEST_F(WindowTest, DeleteEventClosesInOrderAndFreesTheWindow) {
    // Gives the close something to store: the last line of the test looks for this name in
    // player.ini.
    TPlayerCoreTestAccess(Form->Core).SetCurrentStation({"Testsender", "http://127.0.0.1:1/x", ""});
    Form->Recording.State.Kind = rkTimer;
    AnswerYes = false;
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    // gdk_event_free() drops a reference on the event's window, so the event needs one of its own.
    // Without g_object_ref() the window would lose a reference that belongs to GTK.
    ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Form->Window)));
    // The event is dispatched at once, without the main loop, so the result can be checked right
    // after the call. This takes the same way as the window's close button, including GTK's
    // default of destroying the window when the handler doesn't object.
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    ASSERT_NE(Form->Window, nullptr) << "No keeps the window open";
    EXPECT_TRUE(Form->SpectrumTimer->Enabled());

    Form->Recording.State.Kind = rkNone;
    ev = gdk_event_new(GDK_DELETE);
    ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Form->Window)));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    // Only the GTK window is gone. The form object still exists, which is why its timers and its
    // core can be examined below.
    EXPECT_EQ(Form->Window, nullptr) << "the window was freed";
    EXPECT_FALSE(Form->SpectrumTimer->Enabled());
    EXPECT_FALSE(Form->MainTimer->Enabled());
    EXPECT_FALSE(Form->StartupTimer->Enabled());
    EXPECT_FALSE(Form->Core.Connection().AudioOk());
    EXPECT_FALSE(FakeBass::Instance().Initialised()) << "the audio library was freed";
    EXPECT_NE(ReadFile(ProgramFile("player.ini")).find("LetzterSender=Testsender"), std::string::npos);
}

// ---- Services --------------------------------------------------------------------

TEST_F(WindowTest, FitCaptionCutsAtCharactersToTheLabelWidth) {
    GtkWidget* label = Form->StationLabel;
    const int limit = WidgetWidth(label);
    Form->FitCaption(label, "");
    EXPECT_EQ(LabelCaption(label), "");

    const std::string shortName = "Radio Bähnhof";
    Form->FitCaption(label, shortName);
    EXPECT_EQ(LabelCaption(label), shortName);

    std::string umlauts;
    // 80 rounds of three characters make 240 characters but 480 bytes, because each umlaut takes
    // two bytes in UTF-8. A cut counted in bytes could therefore land inside a character.
    for (int i = 0; i < 80; ++i) umlauts += "äöü";
    Form->FitCaption(label, umlauts);
    std::string shown = LabelCaption(label);
    // The three dots and one two-byte character make five bytes. Less than that would mean no
    // character was kept, and below three bytes the substr() calls that follow would go wrong.
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    std::string kept = shown.substr(0, shown.size() - 3);
    EXPECT_TRUE(g_utf8_validate(kept.data(), gssize(kept.size()), nullptr)) << "split inside a character";
    EXPECT_EQ(umlauts.compare(0, kept.size(), kept), 0);
    EXPECT_LE(TextWidth(label, shown), limit);
    // One more character would not fit.
    const char* next = g_utf8_next_char(umlauts.data() + kept.size());
    // Together with the width check above, this pins the cut to one place: the shown text fits,
    // and the same text with one more character doesn't.
    std::string longer = umlauts.substr(0, size_t(next - umlauts.data())) + "...";
    EXPECT_GT(TextWidth(label, longer), limit);
}

TEST_F(WindowTest, FitCaptionExactFitAndNothingFits) {
    const std::string text = "Nachrichten";
    GtkWidget* label = CreateLabel(9, ColText, false);
    // The label is put into no container, so the test takes over the floating reference and
    // releases it with g_object_unref() at the end.
    g_object_ref_sink(label);
    const int width = TextWidth(label, text);
    gtk_widget_set_size_request(label, width, 20);
    Form->FitCaption(label, text);
    EXPECT_EQ(LabelCaption(label), text) << "a text exactly as wide as the label stays whole";
    // One pixel less than the text needs is the smallest width that has to cause a cut. With the
    // exact fit above, it catches a comparison that is off by one.
    gtk_widget_set_size_request(label, width - 1, 20);
    Form->FitCaption(label, text);
    EXPECT_EQ(LabelCaption(label).substr(LabelCaption(label).size() - 3), "...");
    // Not even the dots fit into one pixel. The first character is kept all the same, and as a
    // whole: "Ü" is two bytes.
    gtk_widget_set_size_request(label, 1, 20);
    Form->FitCaption(label, "Übertragung");
    EXPECT_EQ(LabelCaption(label), "Ü...");
    // The same text again after the caption was set elsewhere is fitted anew.
    SetLabelCaption(label, "anders");
    Form->FitCaption(label, "Übertragung");
    EXPECT_EQ(LabelCaption(label), "Ü...");
    g_object_unref(label);
}

TEST_F(WindowTest, ShowStatusWithSameTextChangesOnlyTheColour) {
    Form->ShowStatus("Verbinde …", ColAccent);
    EXPECT_EQ(LabelCaption(Form->StatusLabel), "Verbinde …");
    EXPECT_EQ(LabelColour(Form->StatusLabel), ColAccent);
    // The text is the same as before, so a shortcut that skips unchanged captions must still pass
    // on the new colour.
    Form->ShowStatus("Verbinde …", ColGreen);
    EXPECT_EQ(LabelCaption(Form->StatusLabel), "Verbinde …");
    EXPECT_EQ(LabelColour(Form->StatusLabel), ColGreen);
}

// Status texts end in "…"; one too wide for the line is shortened to the
// longest fitting start and marked the same way.
TEST_F(WindowTest, StatusTooWideIsShortenedWithAnEllipsis) {
    const std::string ellipsis = "\u2026";
    const int limit = WidgetWidth(Form->StatusLabel);
    // Three shapes of text: one that already ends in the ellipsis, one that has it in the middle,
    // and one long word without a space to break at.
    for (const std::string& text : std::vector<std::string>{"Verbindung verloren \u2013 neuer Versuch \u2026",
                                   "Fehler 41 \u2013 neuer Versuch \u2026 (Verbindung wird aufgebaut)",
                                   "\u00DCbertragungsunterbrechungsmeldung"}) {
        // A precondition: if the font made a text fit, nothing would be shortened and the checks
        // below would mean nothing, so the test stops here.
        ASSERT_GT(TextWidth(Form->StatusLabel, text), limit) << text;
        Form->ShowStatus(text, ColRed);
        const std::string shown = LabelCaption(Form->StatusLabel);
        ASSERT_GT(shown.size(), ellipsis.size()) << text;
        // The ellipsis is a single character but three bytes long in UTF-8, so its size() is what
        // has to be taken off the end.
        const std::string kept = shown.substr(0, shown.size() - ellipsis.size());
        EXPECT_EQ(shown.substr(kept.size()), ellipsis) << shown;
        EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << shown;
        EXPECT_LE(TextWidth(Form->StatusLabel, shown), limit) << shown;
        const char* next = g_utf8_next_char(text.data() + kept.size());
        // The next character of the original text is added back and must make the line too wide.
        // This proves that the kept start is the longest possible one.
        EXPECT_GT(TextWidth(Form->StatusLabel, text.substr(0, size_t(next - text.data())) + ellipsis), limit)
            << "shorter than needed: " << shown;
    }
    Form->ShowStatus("Fehler 40 \u2013 neuer Versuch \u2026", ColRed);
    EXPECT_EQ(LabelCaption(Form->StatusLabel), "Fehler 40 \u2013 neuer Versuch \u2026") << "fits whole";
}

TEST_F(WindowTest, UpdateButtonsFollowsThePlayerState) {
    const TStation fav{"Fav", "http://127.0.0.1:1/fav", ""};
    Form->Core.Favourites = {fav};
    // Each row sets the state in its first four fields and lists the expected buttons after them.
    // The glyphs show what a press would do: a paused timeshift gives bgPlay on the pause button,
    // and a wanted playback gives bgStop on the play button, whatever the mode.
    struct Case {
        ::PlayMode mode;
        bool playWanted, isFavourite;
        ::RecordKind record;
        TButtonGlyph pause;
        bool pauseActive, timeshiftShown;
        TButtonGlyph play, star;
    } cases[] = {
        {pmLive, false, false, rkNone, bgPause, false, false, bgPlay, bgStar},
        {pmTsPaused, true, true, rkInstant, bgPlay, true, true, bgStop, bgStarFilled},
        {pmTsPlaying, true, false, rkTimer, bgPause, true, true, bgStop, bgStar},
        {pmLive, true, true, rkNone, bgPause, false, false, bgStop, bgStarFilled},
    };
    for (const Case& c : cases) {
        TPlayerCoreTestAccess(Form->Core).SetPlayMode(c.mode);
        TPlayerCoreTestAccess(Form->Core).SetPlayWanted(c.playWanted);
        // The star is decided by the current station. The same fav that is in the favourites list
        // gives the filled star; a station with another name and address gives the empty one.
        TPlayerCoreTestAccess(Form->Core).SetCurrentStation(c.isFavourite ? fav : TStation{"X", "http://127.0.0.1:1/x", ""});
        Form->Recording.State.Kind = c.record;
        Form->UpdateButtons();
        SCOPED_TRACE(int(c.mode));
        EXPECT_EQ(Form->PauseButton->Glyph(), c.pause);
        EXPECT_EQ(Form->PauseButton->Active(), c.pauseActive);
        for (bool shown : {Form->TimeshiftSlider->Visible(), Form->BackButton->Visible(),
                           Form->ForwardButton->Visible(), Form->LiveButton->Visible(),
                           bool(gtk_widget_get_visible(Form->TimeshiftLabel))})
            EXPECT_EQ(shown, c.timeshiftShown);
        EXPECT_EQ(Form->PlayButton->Glyph(), c.play);
        EXPECT_EQ(Form->FavouriteButton->Glyph(), c.star);
        EXPECT_EQ(Form->FavouriteButton->Active(), c.isFavourite);
        EXPECT_EQ(Form->RecordButton->Active(), c.record != rkNone);
    }
    TPlayerCoreTestAccess(Form->Core).SetPlayMode(pmLive);
    TPlayerCoreTestAccess(Form->Core).SetPlayWanted(false);
    Form->Recording.State.Kind = rkNone;
}

// Text fields speak German in their context menu; that menu, the record
// button's and the message boxes wear the window's dark colours.
TEST_F(WindowTest, MenusAndMessageBoxesAreGermanAndDark) {
    // GdkColor has 16 bits per channel. The upper eight of each are packed with red on top, so red
    // 0x2000, green 0x3000 and blue 0x4000 become 0x203040, which can be compared with ColWindow.
    auto colour = [](const GdkColor& c) { return TColor((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8)); };
    auto dark = [&](GtkWidget* widget) {
        // A widget that hasn't been realized may not have its final style yet. Ensuring it first
        // makes the background read below the one it will be drawn with.
        gtk_widget_ensure_style(widget);
        return colour(gtk_widget_get_style(widget)->bg[GTK_STATE_NORMAL]) == ColWindow;
    };
    // A GTK menu that pops up sits in a toplevel window of its own, so it is found by walking
    // through all toplevels. A widget as argument accepts only the menu attached to it; nullptr
    // accepts any visible menu, so earlier menus have to be closed before such a call.
    auto shownMenu = [](GtkWidget* attachedTo) -> GtkWidget* {
        GtkWidget* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w != nullptr; w = w->next) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
            if (child && GTK_IS_MENU(child) && gtk_widget_get_visible(child) &&
                (!attachedTo || gtk_menu_get_attach_widget(GTK_MENU(child)) == attachedTo))
                found = child;
        }
        // Frees only the list. The windows in it still belong to GTK.
        g_list_free(windows);
        return found;
    };

    Form->ShowSearchClick();
    Pump();
    GtkWidget* field = Form->SearchField();
    gtk_entry_set_text(GTK_ENTRY(field), "Jazz");
    // Selects two of the four characters, so the length of 4 checked later can come only from
    // "Alles auswählen" having worked.
    gtk_editable_select_region(GTK_EDITABLE(field), 0, 2);
    gboolean handled = FALSE;
    g_signal_emit_by_name(field, "popup-menu", &handled);
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (menu = shownMenu(field)) != nullptr; }, 5000)) << "no context menu";
    std::vector<std::string> labels;
    GtkWidget* selectAll = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
        const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
        // A separator is recorded as an empty string, so the comparison below also checks where it
        // stands among the items.
        labels.push_back(label && !GTK_IS_SEPARATOR_MENU_ITEM(item->data) ? label : "");
        if (labels.back() == "Alles auswählen") selectAll = GTK_WIDGET(item->data);
    }
    g_list_free(items);
    EXPECT_EQ(labels, (std::vector<std::string>{"Ausschneiden", "Kopieren", "Einfügen", "Löschen", "",
                                                "Alles auswählen"}));
    EXPECT_TRUE(dark(menu));
    ASSERT_NE(selectAll, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(selectAll));
    // Activating the item from code doesn't close the menu. It has to be closed here, or the
    // search for the record menu, which accepts any visible menu, would find this one.
    gtk_menu_popdown(GTK_MENU(menu));
    gint start = -1, end = -1;
    EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(field), &start, &end));
    EXPECT_EQ(end - start, 4);

    Form->PopupRecordMenu(3, GDK_CURRENT_TIME);
    ASSERT_TRUE(PumpUntil([&] { return (menu = shownMenu(nullptr)) != nullptr; }, 5000)) << "no record menu";
    EXPECT_TRUE(dark(menu));
    gtk_menu_popdown(GTK_MENU(menu));
    Pump();

    GtkWidget* box = NewMessageBox(GTK_MESSAGE_INFO, true, "Frage");
    EXPECT_TRUE(dark(box));
    gtk_widget_destroy(box);
}

// The status line's explanation appears when the pointer rests on it, as a
// tooltip does on the buttons. On an X server of its own: the pointer is
// shared by every window of a server.
TEST_F(WindowTest, DISABLED_StatusExplanationAppearsOnHover) {
    // GTK names its tooltip window "gtk-tooltip". The label lies somewhere inside nested
    // containers, so the widgets are searched with a list of those still to visit, and a label
    // counts only if its text matches completely.
    auto tooltipShown = [](const std::string& text) {
        bool shown = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w != nullptr; w = w->next) {
            GtkWidget* window = GTK_WIDGET(w->data);
            if (g_strcmp0(gtk_widget_get_name(window), "gtk-tooltip") != 0 || !gtk_widget_get_visible(window)) continue;
            std::vector<GtkWidget*> todo{window};
            while (!todo.empty()) {
                GtkWidget* widget = todo.back();
                todo.pop_back();
                if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget))) shown = true;
                if (GTK_IS_CONTAINER(widget)) {
                    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
                    for (GList* c = children; c != nullptr; c = c->next) todo.push_back(GTK_WIDGET(c->data));
                    g_list_free(children);
                }
            }
        }
        g_list_free(windows);
        return shown;
    };
    const std::string why = "Der Server antwortet nicht rechtzeitig (Zeitüberschreitung).";
    Form->ShowStatus("Fehler 40 \u2013 neuer Versuch \u2026", ColRed, why);
    Pump();
    GtkAllocation a;
    gtk_widget_get_allocation(Form->StatusLabel, &a);
    gint x = 0, y = 0;
    // The allocation is relative to the window the label is drawn in. That window's origin on the
    // screen plus a.x and a.y gives the root coordinates needed to move the pointer.
    gdk_window_get_origin(gtk_widget_get_window(Form->StatusLabel), &x, &y);
    GdkDisplay* display = gdk_display_get_default();
    // In from outside, then resting on the text's right end.
    gdk_display_warp_pointer(display, gdk_screen_get_default(), x + a.x + a.width - 10, y + a.y - 30);
    // Lets the position outside be handled before the pointer moves onto the text, so that the
    // second move arrives as an entry from outside.
    Pump();
    gdk_display_warp_pointer(display, gdk_screen_get_default(), x + a.x + a.width - 20, y + a.y + a.height / 2);
    EXPECT_TRUE(PumpUntil([&] { return tooltipShown(why); }, 5000)) << "no tooltip on the status line";
    gdk_display_warp_pointer(display, gdk_screen_get_default(), 0, 0);
    Pump();
}

TEST(WindowHover, StatusExplanationOnAPrivateServer) {
    std::string output;
    EXPECT_TRUE(RunUnderPrivateX(96, "WindowTest.DISABLED_StatusExplanationAppearsOnHover", output)) << output;
}

// ---- Layout at a chosen resolution (private X server) ------------------------------

GdkRectangle Bounds(GtkWidget* w) {
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    return {a.x, a.y, a.width, a.height};
}

// The client size is given in real pixels, while the positions inside are design values for 96 dpi
// that go through Scale96(). Left, top, width and height are scaled one by one, so each is
// compared with its own rounded value.
void ExpectLayout(TMainForm& form, int clientWidth, int clientHeight) {
    gint w = 0, h = 0;
    gdk_drawable_get_size(gtk_widget_get_window(form.Window), &w, &h);
    EXPECT_EQ(w, clientWidth);
    EXPECT_EQ(h, clientHeight);
    EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(form.Window))) << "vertically";
    auto expect = [](GtkWidget* widget, int l, int t, int wd, int ht, const char* name) {
        GdkRectangle r = Bounds(widget);
        EXPECT_EQ(r.x, Scale96(l)) << name;
        EXPECT_EQ(r.y, Scale96(t)) << name;
        EXPECT_EQ(r.width, Scale96(wd)) << name;
        EXPECT_EQ(r.height, Scale96(ht)) << name;
    };
    expect(form.LogoBox, 16, 12, 44, 44, "LogoBox");
    expect(form.StatusLabel, 268, 156, 184, 20, "StatusLabel");
    expect(form.SpectrumBox, 28, 180, 424, 60, "SpectrumBox");
    expect(form.PlayButton->Widget(), 68, 260, 60, 60, "PlayButton");
    expect(form.VolumeSlider->Widget(), 100, 330, 364, 26, "VolumeSlider");
    expect(form.AllStationsTab->Widget(), 174, 464, 150, 34, "AllStationsTab");
    // The list takes whatever height the window has beyond the design.
    const GdkRectangle list = Bounds(form.StationList);
    EXPECT_EQ(list.x, Scale96(12));
    EXPECT_EQ(list.y, Scale96(508));
    EXPECT_EQ(list.width, Scale96(456));
    // The list ends 8 design pixels above the bottom edge. At 96 dpi and the design height this is
    // 800 - 508 - 8 = 284; a window of another height changes only this value.
    EXPECT_EQ(list.height, clientHeight - Scale96(508) - Scale96(8));
}

class LayoutTest : public FormFixture {};

// The search tab beside live play, the look-back and timeshift: its field is
// there in each, and no visible control covers another.
TEST_F(LayoutTest, SearchFieldBesideTheTimeshiftControlsWithoutOverlap) {
    struct Mode {
        PlayMode Play;
        bool Lookback;
    };
    Form->ShowSearchClick();
    for (const Mode mode : {Mode{pmLive, false}, Mode{pmLive, true}, Mode{pmTsPaused, false}, Mode{pmTsPlaying, true}}) {
        SCOPED_TRACE(std::to_string(int(mode.Play)) + (mode.Lookback ? " with look-back" : ""));
        TPlayerCoreTestAccess(Form->Core).SetPlayMode(mode.Play);
        TPlayerCoreTestAccess(Form->Core).SetLookback(mode.Lookback);
        // UpdateButtons() shows and hides the controls for the mode, and Pump() lets GTK do the
        // new layout. Without it, Bounds() would return the places of the previous round.
        Form->UpdateButtons();
        Pump();
        const std::pair<const char*, GtkWidget*> controls[] = {
            {"RecordingLabel", Form->RecordingLabel},
            {"TimeshiftSlider", Form->TimeshiftSlider->Widget()},
            {"BackButton", Form->BackButton->Widget()},
            {"ForwardButton", Form->ForwardButton->Widget()},
            {"LiveButton", Form->LiveButton->Widget()},
            {"TimeshiftLabel", Form->TimeshiftLabel},
            {"FavouritesTab", Form->FavouritesTab->Widget()},
            {"SearchTab", Form->SearchTab->Widget()},
            {"SearchField", Form->SearchField()},
            {"SearchInfo", Form->SearchInfoLabel()},
            {"StationList", Form->StationList},
        };
        EXPECT_TRUE(gtk_widget_get_visible(Form->SearchField()));
        EXPECT_TRUE(gtk_widget_get_visible(Form->SearchInfoLabel()));
        EXPECT_EQ(Form->BackButton->Visible(), mode.Play != pmLive || mode.Lookback);
        // Starting j at i + 1 takes each pair once and never compares a control with itself: 55
        // pairs for the 11 controls.
        for (size_t i = 0; i < std::size(controls); ++i)
            for (size_t j = i + 1; j < std::size(controls); ++j) {
                // A hidden control keeps its last allocation, so it has to be left out or it would
                // count as covering whatever took its place.
                if (!gtk_widget_get_visible(controls[i].second) || !gtk_widget_get_visible(controls[j].second))
                    continue;
                const GdkRectangle a = Bounds(controls[i].second), b = Bounds(controls[j].second);
                // The intersection is true only for a shared area. Controls that merely touch,
                // with one ending where the next begins, pass.
                EXPECT_FALSE(gdk_rectangle_intersect(&a, &b, nullptr))
                    << controls[i].first << " " << a.x << "," << a.y << " " << a.width << "x" << a.height << " covers "
                    << controls[j].first << " " << b.x << "," << b.y << " " << b.width << "x" << b.height;
            }
        // The search field takes room from the list, yet three whole rows must remain in every
        // mode.
        EXPECT_GE(Bounds(Form->StationList).height, 3 * ListBoxRowHeight(Form->StationList));
    }
    // Back on a list tab the list takes the place again.
    Form->ShowFavouritesClick();
    Pump();
    EXPECT_FALSE(gtk_widget_get_visible(Form->SearchField()));
    EXPECT_EQ(Bounds(Form->StationList).y, Scale96(508));
    TPlayerCoreTestAccess(Form->Core).SetLookback(false);
    TPlayerCoreTestAccess(Form->Core).SetPlayMode(pmLive);
}

TEST_F(LayoutTest, DISABLED_ClientAreaAndBoundsUnderPrivateServer) {
    // Zero means that the test isn't running on a private server, so there is no known resolution
    // to compare with.
    ASSERT_NE(PrivateXDpi(), 0);
    EXPECT_EQ(ScreenPPI(), PrivateXDpi());
    if (PrivateXDpi() == 96) {
        ExpectLayout(*Form, 480, 800);
        EXPECT_EQ(Bounds(Form->StationList).y, 508);
    } else {
        // At 144 dpi everything is 1.5 times the design: 480 x 800 becomes 720 x 1200, and the
        // play button's left edge at 68 becomes 102. The plain numbers check Scale96() itself,
        // which ExpectLayout() also uses for its expected values.
        ExpectLayout(*Form, 720, 1200);
        EXPECT_EQ(Scale96(48), 72);
        EXPECT_EQ(Scale96(14), 21);
        EXPECT_EQ(Bounds(Form->PlayButton->Widget()).x, 102);
    }
}

TEST(Layout, At96And144Dpi) {
    for (int dpi : {96, 144}) {
        std::string output;
        EXPECT_TRUE(RunUnderPrivateX(dpi, "LayoutTest.DISABLED_ClientAreaAndBoundsUnderPrivateServer",
                                     output))
            << "at " << dpi << " dpi:\n"
            << output;
    }
}

TEST_F(LayoutTest, ClientAreaFollowsScale96OnTheSharedServer) {
    // The resolution of the shared server isn't fixed, so the expected size is scaled as well. The
    // fixed numbers are left to the runs on private servers.
    ExpectLayout(*Form, Scale96(480), Scale96(800));
}

// ---- The window on small screens, with a window manager ---------------------------

class ScreenFitTest : public FormFixture {
protected:
    ScreenFitTest() { AutoCreateForm = false; }
    // Enough rows to need scrolling: 30 rows of 40 make 1200 design pixels, while the list has 284
    // at the design height.
    static constexpr int Rows = 30;

    // The window with the frame drawn by the window manager, in root coordinates. Client() gives
    // the inner area without it, and the difference in height is the title bar and borders.
    GdkRectangle Frame() const {
        GdkRectangle r;
        gdk_window_get_frame_extents(gtk_widget_get_window(Form->Window), &r);
        return r;
    }
    GdkRectangle Client() const {
        GdkRectangle r{};
        GdkWindow* own = gtk_widget_get_window(Form->Window);
        gdk_window_get_origin(own, &r.x, &r.y);
        gdk_drawable_get_size(own, &r.width, &r.height);
        return r;
    }
    // The list's visible rows in root coordinates.
    GdkRectangle ListOnScreen() const {
        GdkRectangle r{};
        GdkWindow* area = gtk_widget_get_window(ListBoxArea(Form->StationList));
        gdk_window_get_origin(area, &r.x, &r.y);
        gdk_drawable_get_size(area, &r.width, &r.height);
        return r;
    }
    // Whole rows only: the division drops a row that is partly visible, so 284 pixels with rows of
    // 40 count as 7.
    int ListRows() const { return Bounds(Form->StationList).height / ListBoxRowHeight(Form->StationList); }
};

TEST_F(ScreenFitTest, DISABLED_WindowFitsTheScreenAndResizesVertically) {
    ASSERT_NE(PrivateXDpi(), 0);
    std::string favourites;
    for (int i = 0; i < Rows; ++i) favourites += "Sender " + std::to_string(i) + " = http://127.0.0.1:9/" + std::to_string(i) + "\n";
    WriteProgramFile("favoriten.txt", favourites);
    CreateForm();
    // A failed ASSERT inside CreateForm() would leave only that function. This check ends the test
    // too, before it uses a window that may not exist.
    ASSERT_FALSE(HasFatalFailure());
    GdkScreen* screen = gdk_screen_get_default();
    const int screenHeight = gdk_screen_get_height(screen);
    const int designHeight = Scale96(800);

    // Framed by the window manager, and the whole frame on the screen.
    ASSERT_TRUE(PumpUntil(
        [&] {
            // The frame becomes higher than the client area only once the window manager has added
            // its decorations. Before that the two are equal, and the position says nothing about
            // the final one.
            const GdkRectangle f = Frame();
            return f.height > Client().height && f.y >= 0 && f.y + f.height <= screenHeight;
        },
        10000))
        << "frame " << Frame().y << "+" << Frame().height << " on a screen " << screenHeight << " high";
    Pump();
    const int decorations = Frame().height - Client().height;
    // Which branch applies depends on the screen. 800 design pixels can't fit on 768, nor the 1200
    // of 144 dpi on 1080, so there the list gives up the missing height; on 1024 there is room for
    // the full design.
    if (designHeight + decorations <= screenHeight) {
        ExpectLayout(*Form, Scale96(480), designHeight);
    } else {
        EXPECT_EQ(Frame().height, screenHeight) << "the window takes the screen's height";
        ExpectLayout(*Form, Scale96(480), screenHeight - decorations);
    }

    // The last row can be scrolled into view, and it is on the screen.
    ListBoxSetItemIndex(Form->StationList, Rows - 1);
    Pump();
    const GdkRectangle list = ListOnScreen();
    // Bottom edge of the last row on the screen: the top of the list plus the height of all rows,
    // less what is scrolled away. With the list at 600, 1200 pixels of rows and 920 scrolled away,
    // it is 880.
    const int lastBottom = list.y + Rows * ListBoxRowHeight(Form->StationList) - ListBoxTopOffset(Form->StationList);
    EXPECT_GT(lastBottom, list.y);
    EXPECT_LE(lastBottom, list.y + list.height);
    EXPECT_LE(list.y + list.height, screenHeight) << "the list's bottom is off the screen";

    // The user resizes: only the height follows, the list takes it (at least three rows).
    const int minimum = Scale96(508) + 3 * Scale96(40) + Scale96(8);
    // Asks for 100 pixels less than the minimum, 536 at 96 dpi. The wait below ends only if the
    // height is held at 636 with exactly three rows left.
    gtk_window_resize(GTK_WINDOW(Form->Window), Scale96(480) + 200, minimum - 100);
    EXPECT_TRUE(PumpUntil([&] { return Client().height == minimum && ListRows() == 3; }, 10000))
        << Client().height << " high, " << ListRows() << " rows";
    // Two more rows of height must go entirely to the list: 716 - 508 - 8 = 200 at 96 dpi, which
    // is five rows of 40.
    gtk_window_resize(GTK_WINDOW(Form->Window), Scale96(480), minimum + 2 * Scale96(40));
    EXPECT_TRUE(PumpUntil([&] { return ListRows() == 5; }, 10000)) << ListRows() << " rows";
    Pump();
    ExpectLayout(*Form, Scale96(480), minimum + 2 * Scale96(40));
}

TEST(ScreenFit, SmallScreensWithAWindowManager) {
    // The first two screens are lower than the scaled design and the third is higher, so both
    // branches of the layout check above are run.
    for (const TPrivateX& server : {TPrivateX{96, "1366x768", true}, TPrivateX{144, "1920x1080", true},
                                    TPrivateX{96, "1280x1024", true}}) {
        std::string output;
        EXPECT_TRUE(RunUnderPrivateX(server, "ScreenFitTest.DISABLED_WindowFitsTheScreenAndResizesVertically",
                                     output, 60))
            << server.Screen << " at " << server.Dpi << " dpi:\n"
            << output;
    }
}

}  // namespace
