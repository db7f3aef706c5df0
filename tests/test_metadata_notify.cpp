// Stream info line, running titles and desktop notifications, with the fake
// audio table and a stand-in notify-send run as a real process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "notification_service.h"
#include "umain_test_access.h"
#include "playback_fixture.h"

namespace {

using namespace std::string_literals;
using Args = std::vector<std::string>;

const char* const UrlA = "http://127.0.0.1:9/a";

class MetadataShow : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateFormWithFavourites("Alpha = http://127.0.0.1:9/a\n");
    }

    // Plays `station` with the scripted stream answer and waits for it.
    void Connect(const TStation& station, const FakeBass::UrlScript& script) {
        Fake().ScriptUrl(station.Url, script);
        Form->Core().PlayStation(station, false);
        ASSERT_TRUE(WaitConnected());
        ASSERT_NE(Form->Core().Connection().LiveChannel(), 0u);
    }

    void SetTitle(const std::string& title) {
        Fake().SetMeta(Form->Core().Connection().LiveChannel(), "StreamTitle='" + title + "';StreamUrl='';");
    }

    // What was announced, without the picture (NotificationsCarryTheStationsPicture looks at it).
    std::vector<Args> Notifications() {
        std::vector<Args> calls = PlaybackFixture::Notifications();
        for (Args& call : calls) {
            const auto options = std::find(call.begin(), call.end(), "--");
            const auto picture = std::find(call.begin(), options, "-i");
            if (picture != options) call.erase(picture, picture + 2);
        }
        return calls;
    }

    static Args Expected(const std::string& summary, const std::string& body) {
        return {"-t", "5000", "-a", "Klangwerft Player", "--", summary, body};
    }
};

TEST_F(MetadataShow, EachNewTitleIsAnnouncedOnce) {
    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='A';";
    Connect(Station("Alpha", UrlA), script);
    EXPECT_EQ(Notifications(), std::vector<Args>{Expected("Alpha", "A")});

    Tick();
    Tick();
    SetTitle("B");
    Tick();
    Tick();
    SetTitle("A");
    Tick();
    EXPECT_EQ(Notifications(),
              (std::vector<Args>{Expected("Alpha", "A"), Expected("Alpha", "B"), Expected("Alpha", "A")}));
    EXPECT_EQ(Form->TickerText(), "A");

    // An empty title shows the station name and announces nothing.
    Fake().SetMeta(Form->Core().Connection().LiveChannel(), "StreamTitle='';");
    Tick();
    EXPECT_EQ(Form->TickerText(), "Alpha");
    EXPECT_EQ(Form->Core().Metadata().StreamTitle(), "");
    EXPECT_EQ(Notifications().size(), 3u);

    // A new connection announces its first title even when it is the last one.
    Form->Core().StopPlayback();
    Connect(Station("Alpha", UrlA), script);
    EXPECT_EQ(Notifications().size(), 4u);
}

// Titles are cleaned before anything sees them: tracking fields go, artist and
// title take two lines, and the station's own name between songs is passed over.
TEST_F(MetadataShow, CleanedTitlesAreShownAndAnnouncedAndNoSongIsPassedOver) {
    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='Moby - text=\"Porcelain\" song_spot=\"M\" length=\"00:04:01\"';";
    Connect(Station("Alpha", UrlA), script);
    EXPECT_EQ(Form->Core().Metadata().StreamTitle(), "Moby - Porcelain");
    EXPECT_EQ(Form->TickerText(), "Moby - Porcelain");
    EXPECT_EQ(Notifications(), std::vector<Args>{Expected("Alpha", "Moby\nPorcelain")});
    for (const char* noSong : {"Alpha", " - ", "Werbung"}) {
        SetTitle(noSong);
        Tick();
        EXPECT_EQ(Form->Core().Metadata().StreamTitle(), "Moby - Porcelain") << noSong;
        EXPECT_EQ(Form->TickerText(), "Moby - Porcelain") << noSong;
    }
    SetTitle("Alpha - Nachrichten");
    Tick();
    EXPECT_EQ(Form->Core().Metadata().StreamTitle(), "Nachrichten");
    EXPECT_EQ(Notifications(),
              (std::vector<Args>{Expected("Alpha", "Moby\nPorcelain"), Expected("Alpha", "Nachrichten")}));
}

TEST_F(MetadataShow, NamesAndTitlesAreCutAtCharactersAndNeverTakenAsOptions) {
    std::string name = "-n";  // 2 characters, then 68 two-byte ones: 70 in all
    for (int i = 0; i < 68; ++i) name += "\xC3\xA4";
    std::string title = "--help ";
    while (title.size() < 300) title += "x";
    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='" + title + "';";
    Connect(Station(name, UrlA), script);

    std::string name60 = "-n";
    for (int i = 0; i < 58; ++i) name60 += "\xC3\xA4";
    const auto calls = Notifications();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], Expected(name60, title.substr(0, 240)));
}

// A service that reads the body as markup gets it escaped; one that does not
// (or none that answers) gets the title as it is. The title is always text.
TEST_F(MetadataShow, MarkupInTitlesIsEscapedOnlyForServicesThatReadMarkup) {
    struct Case {
        std::string Title, Body;
    };
    const std::string ampersands(240, '&');
    std::string escaped;
    for (int i = 0; i < 240; ++i) escaped += "&amp;";
    const Case cases[] = {
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"<b>Loud</b> > quiet", "&lt;b&gt;Loud&lt;/b&gt; &gt; quiet"},
        {"&amp; stays text", "&amp;amp; stays text"},
        {"Rock 'n' \"Roll\"", "Rock 'n' \"Roll\""},
        {ampersands + "&&", escaped},  // cut to 240 characters first, then escaped
    };
    const std::vector<std::string> withMarkup{"body", "body-markup", "icon-static"}, plain{"body", "actions"};
    for (const std::vector<std::string>* capabilities : {&withMarkup, &plain, (const std::vector<std::string>*)nullptr}) {
        const bool markup = capabilities == &withMarkup;
        SCOPED_TRACE(capabilities ? (markup ? "body-markup" : "plain service") : "no service");
        std::unique_ptr<kwtest::NotificationService> service;
        if (capabilities) {
            service = std::make_unique<kwtest::NotificationService>(Folder, *capabilities);
            ASSERT_TRUE(service->Ready());
        }
        Form.reset();
        std::remove(NotifyLog.c_str());
        CreateFormWithFavourites("Alpha = http://127.0.0.1:9/a\n");
        FakeBass::UrlScript script;
        script.Meta = "StreamTitle='first';";
        Connect(Station("A & <B>", UrlA), script);
        EXPECT_EQ(Notifications(), std::vector<Args>{Expected("A & <B>", "first")});
        for (const Case& c : cases) {
            SetTitle(c.Title);
            Tick();
            EXPECT_EQ(Notifications().back(), Expected("A & <B>", markup ? c.Body : c.Title.substr(0, 240)))
                << c.Title;
            EXPECT_EQ(Form->TickerText(), c.Title);
        }
        EXPECT_EQ(Notifications().size(), std::size(cases) + 1);
        if (service) EXPECT_EQ(service->Asked(), 1) << "asked once per run";
        Form.reset();
    }
}

// The notification shows the program's icon.
TEST_F(MetadataShow, NotificationsCarryTheStationsPicture) {
    Form.reset();
    CopyProgramFile("player.ico");
    CreateFormWithFavourites("Alpha = http://127.0.0.1:9/a\n");
    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='Song';";
    Connect(Station("Alpha", UrlA), script);
    const std::vector<Args> calls = PlaybackFixture::Notifications();
    ASSERT_EQ(calls.size(), 1u);
    const Args& call = calls[0];
    const auto picture = std::find(call.begin(), call.end(), "-i");
    ASSERT_TRUE(picture != call.end() && picture + 1 != call.end());
    // A station without a logo: its tile, kept with the logos.
    EXPECT_EQ(picture[1].rfind(Folder + "cache/logos/", 0), 0u) << picture[1];
    std::ifstream file(picture[1], std::ios::binary);
    std::string head(4, '\0');
    file.read(head.data(), 4);
    EXPECT_EQ(head, "\x89PNG");
    EXPECT_EQ(std::vector<std::string>(picture + 2, call.end()), (Args{"--", "Alpha", "Song"}));
}

// Going back in the buffer repeats titles: they show in the ticker, but each
// is announced once, when first heard.
TEST_F(MetadataShow, TitlesHeardAgainFromTheBufferAreNotAnnouncedAgain) {
    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='A';";
    Connect(Station("Alpha", UrlA), script);
    Form->Core().PauseClick();
    ASSERT_NE(Form->Core().TimeshiftPlayer().Buffer(), nullptr);
    SetTitle("B");
    Tick();
    ASSERT_EQ(Form->Core().TimeshiftPlayer().Titles(), (std::vector<std::string>{"A", "B"}));
    const double b = Form->Core().TimeshiftPlayer().TitleTimes().back();
    struct Step {
        double Position;
        std::string Ticker;
        size_t Announced;
    };
    const Step steps[] = {
        {0.0, "A", 1},      // the title heard live, paused in
        {b + 1, "B", 2},    // new to the listener
        {0.0, "A", 2},      // back in the buffer
        {b + 1, "B", 2},    // and forward again
    };
    for (const Step& step : steps) {
        Form->Core().HearBufferedTitle(step.Position);
        EXPECT_EQ(Form->TickerText(), step.Ticker) << step.Position;
        EXPECT_EQ(Notifications().size(), step.Announced) << step.Position;
    }
}

// A notification service that hangs never holds up the window: notify-send
// runs beside it, one at a time, the newest waiting title replaces older
// ones, and a run that takes longer than 10 s is killed.
TEST_F(MetadataShow, HangingNotifySendNeverFreezesTheWindow) {
    const std::string hang = ProgramFile("hang"), finished = ProgramFile("finished");
    WriteProgramFile("hang", "");
    WriteProgramFile("bin/notify-send",
                     "#!/bin/sh\n"
                     "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> '" + NotifyLog + "'\n"
                     "printf '\\n' >> '" + NotifyLog + "'\n"
                     "if [ -e '" + hang + "' ]; then rm '" + hang + "'; sleep 12; echo >> '" + finished + "'; fi\n");
    const auto lines = [this] {
        std::ifstream in(NotifyLog);
        return int(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    };

    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='A';";
    Connect(Station("Alpha", UrlA), script);
    ASSERT_TRUE(PumpUntil([&] { return lines() == 1 && !std::filesystem::exists(hang); }, 10000));
    const gint64 hangStarted = g_get_monotonic_time();
    for (const char* title : {"B", "C", "D"}) {
        SetTitle(title);
        Tick();
    }

    // The spectrum keeps moving while notify-send hangs.
    int repaints = 0;
    const gulong handler = g_signal_connect(
        Form->SpectrumBox(), "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* ev, int* n) -> gboolean {
            if (ev->type == GDK_EXPOSE) ++*n;
            return FALSE;
        }),
        &repaints);
    Form->SpectrumTimer()->SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return repaints >= 5; }, 5000)) << repaints << " repaints";
    g_signal_handler_disconnect(Form->SpectrumBox(), handler);

    // A click on stop, through the event queue, takes effect at once.
    GtkWidget* stop = Form->PlayButton()->Widget();
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* ev = gdk_event_new(type);
        ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(stop)));
        ev->button.button = 1;
        ev->button.x = ev->button.y = 10;
        ev->button.time = GDK_CURRENT_TIME;
        ev->button.device = gdk_device_get_core_pointer();
        gdk_event_put(ev);
        gdk_event_free(ev);
    }
    EXPECT_TRUE(PumpUntil([&] { return !Form->Core().Connection().PlayWanted(); }, 5000));
    EXPECT_EQ(Status(), "Gestoppt");
    EXPECT_EQ(lines(), 1) << "the waiting titles wait";
    EXPECT_FALSE(std::filesystem::exists(finished)) << "the window waited for notify-send";

    // The hung run is killed at its time limit; then only the latest title is
    // announced. The wait reaches well beyond the limit for a loaded machine.
    EXPECT_TRUE(PumpUntil([&] { return lines() == 2 && !Form->TitleNotifier().Busy(); }, NotifyTimeLimitMs + 30000))
        << lines() << " runs, busy " << Form->TitleNotifier().Busy();
    EXPECT_EQ(Notifications(), (std::vector<Args>{Expected("Alpha", "A"), Expected("Alpha", "D")}));
    EXPECT_GE(g_get_monotonic_time() - hangStarted, gint64(NotifyTimeLimitMs - 500) * 1000);
    EXPECT_FALSE(std::filesystem::exists(finished)) << "notify-send was not killed";
}

TEST_F(MetadataShow, NoNotificationWhenSwitchedOff) {
    TMainFormTestAccess(*Form).SetTitelEinblenden(false);
    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='Song';";
    Connect(Station("Alpha", UrlA), script);
    SetTitle("Other");
    Tick();
    EXPECT_EQ(Form->TickerText(), "Other");
    EXPECT_EQ(Form->Core().Metadata().NotifiedTitle(), "Other");
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(MetadataShow, MissingNotifyProgramIsSwallowed) {
    setenv("PATH", "/nonexistent", 1);
    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='Song';";
    Connect(Station("Alpha", UrlA), script);
    EXPECT_EQ(Form->Core().Metadata().NotifiedTitle(), "Song");
    EXPECT_EQ(Form->TickerText(), "Song");
}

// During timeshift new titles are only marked in the buffer, not shown.
TEST_F(MetadataShow, TitlesDuringTimeshiftAreMarkedNotShown) {
    FakeBass::UrlScript script;
    script.Meta = "StreamTitle='Live';";
    Connect(Station("Alpha", UrlA), script);
    Form->Core().PauseClick();
    ASSERT_EQ(Form->Core().TimeshiftPlayer().PlayMode(), pmTsPaused);
    ASSERT_NE(Form->Core().TimeshiftPlayer().Buffer(), nullptr);
    SetTitle("Later");
    Tick();
    Tick();
    // The buffer starts with the title at the pause, then the new one.
    EXPECT_EQ(Form->Core().TimeshiftPlayer().Titles(), (std::vector<std::string>{"Live", "Later"}));
    EXPECT_EQ(Form->Core().Metadata().StreamTitle(), "Later");
    EXPECT_EQ(Form->TickerText(), "Live");
    EXPECT_EQ(Notifications().size(), 1u);
}

struct InfoCase {
    uint32_t Codec;
    std::string Icy, Http;     // header lists ("" = absent)
    float Kbits;               // what the decoder reports, 0 = unknown
    std::string StationRate;   // Bitrate of the station
    std::string Info;          // info line
    int32_t Bitrate;
    std::string Ext;
};

TEST_F(MetadataShow, StreamInfoFromCodecHeadersAndStation) {
    const InfoCase cases[] = {
        {KW_CTYPE_MP3, "icy-br: 128\0\0"s, "", 0, "", "MP3  \u00B7  128 kbit/s", 128, ".mp3"},
        {KW_CTYPE_AAC, "", "Content-Type: audio/aac\0ICY-BR: 96\0\0"s, 0, "", "AAC  \u00B7  96 kbit/s", 96, ".aac"},
        {KW_CTYPE_MP4, "", "", 0, "", "AAC", 0, ".aac"},
        {KW_CTYPE_OGG, "icy-br:64\0\0"s, "icy-br: 32\0\0"s, 0, "", "OGG  \u00B7  64 kbit/s", 64, ".ogg"},
        {KW_CTYPE_MP3, "", "", 0, "192", "MP3  \u00B7  192 kbit/s", 192, ".mp3"},
        {KW_CTYPE_MP3, "", "", 0, " 160 ", "MP3  \u00B7   160  kbit/s", 160, ".mp3"},
        {0x12345, "icy-br: 64\0\0"s, "", 0, "", "64 kbit/s", 64, ".mp3"},
        {0x12345, "", "", 0, "", "", 0, ".mp3"},
        {KW_CTYPE_MP3, "icy-br: 128,128\0\0"s, "", 0, "", "MP3  \u00B7  128,128 kbit/s", 0, ".mp3"},
        // Without icy-br the decoder's rate, before the list's; the server's claim first.
        {KW_CTYPE_MP3, "", "", 128, "", "MP3  \u00B7  128 kbit/s", 128, ".mp3"},
        {KW_CTYPE_MP3, "", "", 64, "192", "MP3  \u00B7  64 kbit/s", 64, ".mp3"},
        {KW_CTYPE_MP3, "icy-br: 192\0\0"s, "", 128, "", "MP3  \u00B7  192 kbit/s", 192, ".mp3"},
        {KW_CTYPE_AAC, "", "", 95.6f, "", "AAC  \u00B7  96 kbit/s", 96, ".aac"},
        {KW_CTYPE_MP3, "", "", 1e9f, "", "MP3", 0, ".mp3"},  // beyond any codec: unknown
    };
    int n = 0;
    for (const InfoCase& c : cases) {
        FakeBass::UrlScript script;
        script.CodecType = c.Codec;
        script.IcyTags = c.Icy;
        script.HttpTags = c.Http;
        script.Kbits = c.Kbits;
        Connect(TStation{"S", "http://127.0.0.1:9/" + std::to_string(n++), c.StationRate}, script);
        EXPECT_EQ(Form->Core().Metadata().StreamInfo(), c.Info) << c.Info;
        EXPECT_EQ(StreamInfoLine(), c.Info);
        EXPECT_EQ(Form->Core().Metadata().StreamBitrate(), c.Bitrate) << c.Info;
        EXPECT_EQ(Form->Core().Metadata().StreamExt(), c.Ext) << c.Info;
    }
    // A new start clears the line until the stream tells again.
    Fake().HoldOpens(true);
    Form->Core().PlayStation(Station("Alpha", UrlA), false);
    EXPECT_EQ(Form->Core().Metadata().StreamInfo(), "");
    EXPECT_EQ(StreamInfoLine(), "");
}

}  // namespace
