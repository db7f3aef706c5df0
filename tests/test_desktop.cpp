// The window's desktop side on the fake audio table: the state notification
// point, keys and mouse wheel (as GDK delivers them), type-to-find and the
// tray icon's tooltip and menu.
#include <gdk/gdkkeysyms.h>

#include <functional>
#include <string>
#include <vector>

#include "playback_fixture.h"
#include "ukeys.h"
#include "umpris.h"
#include "utermine.h"
#include "utray.h"

namespace {

TEST(TypeToFind, FindsTheFirstNameStartingWithTheTypedTextIgnoringCaseAndAccents) {
    EXPECT_EQ(FoldForFind("\xC3\x84rzte \xC3\x89t\xC3\xA9 STRASSE \xC3\x87"
                          "ay"),
              "arzte ete strasse cay");
    EXPECT_EQ(FoldForFind("Stra\xC3\x9F"
                          "e"),
              FoldForFind("STRASSE"));

    const std::vector<std::string> names = {"\xC3\x84rzte Radio", "Bayern 3", "bayern klassik",
                                            "\xC3\x87"
                                            "ay FM",
                                            "Deutschlandfunk"};
    struct Step {
        const char* Typed;
        int64_t AtMs;
        int Expected;
    };
    // One typing session after the other; a second's pause starts anew.
    const Step steps[] = {{"b", 0, 1},    {"A", 300, 1},   {"y", 600, 1},        {"e", 900, 1},  {"r", 1200, 1},
                          {"n", 1500, 1}, {" ", 1800, 1},  {"K", 2100, 2},       {"a", 3200, 0}, {"c", 5000, 3},
                          {"d", 6500, 4}, {"x", 6700, -1}, {"\xC3\xA4", 8000, 0}};
    TTypeToFind find;
    for (const Step& step : steps)
        EXPECT_EQ(find.Type(step.Typed, step.AtMs, names), step.Expected) << step.Typed << " at " << step.AtMs;
    EXPECT_TRUE(find.Active(8999));
    EXPECT_FALSE(find.Active(9000));
}

class DesktopTest : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateFormWithFavourites(
            "Erster = http://127.0.0.1:1/eins\nZweiter = http://127.0.0.1:1/zwei\n"
            "\xC3\x9C"
            "berall = http://127.0.0.1:1/ueberall\n");
        if (HasFatalFailure()) return;
        Form->Core.StateNotifier().Listen([this](const TPlayerState& state) { Announced.push_back(state); });
    }

    // A key press as the X server delivers it to the main window.
    void Key(guint keyval, guint modifiers = 0, GtkWidget* window = nullptr) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window ? window : Form->Window)));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.state = modifiers;
        gtk_main_do_event(event);
        gdk_event_free(event);
        Pump();
    }
    void Type(const std::string& text) {
        for (char c : text) Key(gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
    }
    void Wheel(GdkScrollDirection direction) {
        GdkEvent* event = gdk_event_new(GDK_SCROLL);
        event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Form->VolumeSlider->Widget())));
        event->scroll.send_event = TRUE;
        event->scroll.direction = direction;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    bool PlayingNow() { return WaitConnected() && Form->Core.Connection().LiveChannel() != 0; }
    std::string Tooltip() {
        gchar* text = gtk_status_icon_get_tooltip_text(Form->TrayIcon);
        std::string result = text ? text : "";
        g_free(text);
        return result;
    }
    static std::vector<std::string> Labels(GtkWidget* menu) {
        std::vector<std::string> labels;
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* i = items; i; i = i->next) {
            const std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
            labels.push_back(gtk_widget_get_sensitive(GTK_WIDGET(i->data)) ? label : "(" + label + ")");
        }
        g_list_free(items);
        return labels;
    }
    static void Choose(GtkWidget* menu, const std::string& label) {
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* i = items; i; i = i->next)
            if (label == gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)))
                gtk_menu_item_activate(GTK_MENU_ITEM(i->data));
        g_list_free(items);
    }

    std::vector<TPlayerState> Announced;
};

TEST_F(DesktopTest, EveryVisibleChangeIsAnnouncedOnceWithTheNewState) {
    // What the listeners heard last, once the main loop was idle.
    auto heard = [this] {
        Pump();
        return Announced.empty() ? TPlayerState{} : Announced.back();
    };
    Fake().HoldOpens(true);
    Form->Core.PlayStation(Form->Core.ShownList[0], false);
    EXPECT_EQ(heard().Playback, psConnecting);
    EXPECT_EQ(heard().StationName, "Erster");
    Fake().HoldOpens(false);
    ASSERT_TRUE(PlayingNow());
    EXPECT_EQ(heard().Playback, psPlaying);

    Fake().SetMeta(Form->Core.Connection().LiveChannel(), "StreamTitle='Band - Lied';");
    const size_t before = Announced.size();
    Tick();
    EXPECT_EQ(heard().Title, "Band - Lied");
    Tick();  // the same title again: nothing new to announce
    heard();
    EXPECT_EQ(Announced.size(), before + 1);

    Form->SetVolumeLikeSlider(42);
    EXPECT_EQ(heard().Volume, 42);
    Form->ToggleRecording();
    EXPECT_TRUE(heard().Recording);
    Form->ToggleRecording();
    EXPECT_FALSE(heard().Recording);

    // A change of station passes through stopping: one announcement.
    const size_t beforeStep = Announced.size();
    Fake().HoldOpens(true);
    Form->Core.StepStation(+1);
    EXPECT_EQ(heard().StationName, "Zweiter");
    EXPECT_EQ(Announced.size(), beforeStep + 1);
    EXPECT_EQ(heard().Playback, psConnecting);

    Form->Core.StopPlayback();
    EXPECT_EQ(heard().Playback, psStopped);
    EXPECT_EQ(heard().Title, "");
    for (size_t i = 1; i < Announced.size(); ++i) EXPECT_FALSE(Announced[i] == Announced[i - 1]) << i;
}

// Play, pause, play/pause and stop as MPRIS and the media keys use them.
TEST_F(DesktopTest, MediaCommandsFollowThePlaybackState) {
    Form->Core.MediaPause();  // nothing plays: pause never starts anything
    Form->Core.MediaStop();
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());

    Fake().HoldOpens(true);
    Form->Core.MediaPlayPause();
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());
    Form->Core.MediaPause();  // still connecting: nothing to pause
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    Form->Core.MediaPlayPause();  // ... so play/pause stops
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    Fake().HoldOpens(false);

    Form->Core.MediaPlay();
    ASSERT_TRUE(PlayingNow());
    Form->Core.MediaPlay();  // already playing: nothing restarts
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    Form->Core.MediaPlayPause();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    Form->Core.MediaPause();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    Form->Core.MediaPlayPause();
    EXPECT_TRUE(PumpUntil([this] { return Form->Core.TimeshiftPlayer().PlayMode() == pmTsPlaying && !Form->Core.TimeshiftPlayer().Opening(); }, 10000));
    Form->Core.MediaPause();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    Form->Core.MediaPlay();
    EXPECT_TRUE(PumpUntil([this] { return Form->Core.TimeshiftPlayer().PlayMode() == pmTsPlaying && !Form->Core.TimeshiftPlayer().Opening(); }, 10000));
    Form->Core.MediaStop();
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
}

// MPRIS tells desktop widgets whether to offer Play or Stop: a station the
// user wants is "Playing" until the user stops it or the player gives up.
TEST_F(DesktopTest, MprisStatusIsPlayingWhileAStationIsWanted) {
    TMpris mpris(Form->Core, Form->MprisCommands());
    auto status = [&] {
        GVariant* value = mpris.GetProperty("org.mpris.MediaPlayer2.Player", "PlaybackStatus");
        std::string text = value ? g_variant_get_string(value, nullptr) : "";
        if (value) g_variant_unref(value);
        return text;
    };
    FakeBass::UrlScript failing;
    failing.Succeeds = false;
    Fake().ScriptUrl("http://127.0.0.1:1/zwei", failing);
    struct Step {
        const char* What;
        std::function<void()> Do;
        const char* Expected;
    };
    const Step steps[] = {
        {"nothing played yet", [] {}, "Stopped"},
        {"connecting", [&] { Fake().HoldOpens(true); Form->Core.PlayStation(Form->Core.ShownList[0], false); }, "Playing"},
        {"playing", [&] { Fake().HoldOpens(false); ASSERT_TRUE(PlayingNow()); }, "Playing"},
        {"buffering", [&] { Fake().SetActive(Form->Core.Connection().LiveChannel(), KW_ACTIVE_STALLED); Tick(); }, "Playing"},
        {"paused into timeshift", [&] { Form->Core.PauseClick(); }, "Paused"},
        {"stopped by the user", [&] { Form->Core.StopPlayback(); }, "Stopped"},
        {"waiting to retry", [&] { Form->Core.PlayStation(Form->Core.ShownList[1], false); ASSERT_TRUE(WaitConnected()); },
         "Playing"},
        {"connection lost", [&] {
             Form->Core.PlayStation(Form->Core.ShownList[0], false);
             ASSERT_TRUE(PlayingNow());
             Fake().SetActive(Form->Core.Connection().LiveChannel(), KW_ACTIVE_STOPPED);
             Tick();
             ASSERT_EQ(Form->Core.Connection().LiveChannel(), 0u);
         }, "Playing"},
        {"given up", [&] {
             Form->Core.PlayStation(Form->Core.ShownList[1], false);
             for (int i = 0; i < 200 && Form->Core.Connection().PlayWanted(); ++i) {
                 ASSERT_TRUE(WaitConnected());
                 Tick();
             }
             ASSERT_FALSE(Form->Core.Connection().PlayWanted());
         }, "Stopped"},
    };
    for (const Step& step : steps) {
        step.Do();
        ASSERT_FALSE(HasFatalFailure()) << step.What;
        EXPECT_EQ(status(), step.Expected) << step.What;
    }
}

TEST_F(DesktopTest, KeysDriveTheCommandsAndTheVolume) {
    Key(GDK_KEY_space);
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());
    ASSERT_TRUE(PlayingNow());
    Key(GDK_KEY_space);
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());

    Key(GDK_KEY_AudioPlay);
    ASSERT_TRUE(PlayingNow());
    Key(GDK_KEY_AudioNext);
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, "Zweiter");
    Key(GDK_KEY_AudioPrev);
    Key(GDK_KEY_AudioPrev);
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name,
              "\xC3\x9C"
              "berall");
    Key(GDK_KEY_AudioStop);
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    Key(GDK_KEY_AudioStop);  // stop never starts
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());

    ASSERT_EQ(Form->Core.Connection().Volume(), 80);
    Key(GDK_KEY_plus);
    Key(GDK_KEY_KP_Add);
    EXPECT_EQ(Form->Core.Connection().Volume(), 90);
    Key(GDK_KEY_minus);
    EXPECT_EQ(Form->Core.Connection().Volume(), 85);
    Wheel(GDK_SCROLL_UP);
    EXPECT_EQ(Form->VolumeSlider->Position(), 90);
    Wheel(GDK_SCROLL_DOWN);
    Wheel(GDK_SCROLL_DOWN);
    EXPECT_EQ(Form->Core.Connection().Volume(), 80);
    for (int i = 0; i < 5; ++i) Key(GDK_KEY_plus);
    EXPECT_EQ(Form->Core.Connection().Volume(), 100);
    EXPECT_EQ(Fake().GlobalVolume(), 10000);
}

TEST_F(DesktopTest, TypingFindsAStationAndEnterPlaysIt) {
    Type("ub");  // accents do not count
    EXPECT_EQ(ListBoxItemIndex(Form->StationList), 2);
    Key(GDK_KEY_BackSpace);  // not text: the typed "ub" stays
    Type("x");
    EXPECT_EQ(ListBoxItemIndex(Form->StationList), 2);
}

TEST_F(DesktopTest, TypedStationPlaysWithEnter) {
    Type("zw");
    EXPECT_EQ(ListBoxItemIndex(Form->StationList), 1);
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(Form->Window)), ListBoxArea(Form->StationList));
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    Key(GDK_KEY_Return);
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, "Zweiter");
    ASSERT_TRUE(PlayingNow());
}

TEST_F(DesktopTest, KeysInADialogNeverReachTheMainWindow) {
    Form->ScheduleClick();
    ASSERT_NE(Form->ScheduleDialog, nullptr);
    ASSERT_TRUE(PumpUntil([this] { return gtk_widget_get_window(Form->ScheduleDialog->Window) != nullptr; }, 5000));
    Key('z', 0, Form->ScheduleDialog->Window);
    Key(GDK_KEY_space, 0, Form->ScheduleDialog->Window);
    Key(GDK_KEY_plus, 0, Form->ScheduleDialog->Window);
    EXPECT_FALSE(Form->Core.Connection().PlayWanted());
    EXPECT_EQ(ListBoxItemIndex(Form->StationList), -1);
    EXPECT_EQ(Form->Core.Connection().Volume(), 80);
    gtk_widget_hide(Form->ScheduleDialog->Window);
}

TEST_F(DesktopTest, CtrlQClosesLikeTheCloseButton) {
    Form->SetVolumeLikeSlider(35);
    Key(GDK_KEY_q, GDK_CONTROL_MASK);
    EXPECT_EQ(Form->Window, nullptr);
    EXPECT_NE(kwtest::ReadFile(ProgramFile("player.ini")).find("Lautstaerke=35"), std::string::npos);
}

TEST_F(DesktopTest, ClosingWhileRecordingAsksFirst) {
    Form->Core.PlayStation(Form->Core.ShownList[0], false);
    ASSERT_TRUE(PlayingNow());
    Form->ToggleRecording();
    AnswerYes = false;
    Key(GDK_KEY_q, GDK_CONTROL_MASK);
    EXPECT_EQ(Questions.size(), 1u);
    EXPECT_NE(Form->Window, nullptr);
    AnswerYes = true;
    Form->CloseLikeCloseButton();
    EXPECT_EQ(Questions.size(), 2u);
    EXPECT_EQ(Form->Window, nullptr);
}

TEST_F(DesktopTest, TrayShowsStationAndTitleAndItsMenuRunsTheCommands) {
    EXPECT_EQ(Tooltip(), "Klangwerft Player");
    GtkWidget* menu = Form->TrayMenu->BuildMenu();
    EXPECT_EQ(Labels(menu), (std::vector<std::string>{"Abspielen", "(Aufnahme starten)", "Aufnahmeart", "Schlummerfunktion", "Fenster zeigen", "Beenden"}));
    Choose(menu, "Abspielen");
    ASSERT_TRUE(PlayingNow());
    Fake().SetMeta(Form->Core.Connection().LiveChannel(), "StreamTitle='Band - Lied';");
    Tick();
    Pump();
    EXPECT_EQ(Tooltip(), "Klangwerft Player\nErster\nBand - Lied");

    menu = Form->TrayMenu->BuildMenu();
    EXPECT_EQ(Labels(menu), (std::vector<std::string>{"Stopp", "Aufnahme starten", "Aufnahmeart", "Schlummerfunktion", "Fenster zeigen", "Beenden"}));
    Choose(menu, "Aufnahme starten");
    EXPECT_NE(Form->Recording.State.Kind, rkNone);
    menu = Form->TrayMenu->BuildMenu();
    EXPECT_EQ(Labels(menu)[1], "Aufnahme beenden");
    Choose(menu, "Aufnahme beenden");
    EXPECT_EQ(Form->Recording.State.Kind, rkNone);

    gtk_widget_hide(Form->Window);
    Choose(Form->TrayMenu->BuildMenu(), "Fenster zeigen");
    EXPECT_TRUE(gtk_widget_get_visible(Form->Window));
    Choose(Form->TrayMenu->BuildMenu(), "Beenden");
    EXPECT_EQ(Form->Window, nullptr);
}

}  // namespace
