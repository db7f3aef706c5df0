// MPRIS end to end: the real player process on a private session bus, driven
// by the real playerctl, playing the test environment's Icecast into a
// private PulseAudio null sink.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "directory_server.h"
#include "icecast_source.h"
#include "logo_images.h"
#include "ulogocache.h"
#include "private_sink.h"
#include "programs.h"
#include "temp_folder.h"
#include "wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const FirstMount = "/mpris1.mp3";
const char* const SecondMount = "/mpris2.mp3";
const char* const UnlistedMount = "/mpris3.mp3";
const char* const Title = "K\xC3\xBCnstlerin - Lied";

class MprisEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const auto icecast = kwtest::IcecastFromEnv();
        ASSERT_TRUE(icecast && std::getenv("PULSE_SERVER") && std::getenv("DISPLAY"))
            << "needs Icecast, PulseAudio and X: run through scripts/with-test-env.sh";
        Icecast = *icecast;
        Sink = std::make_unique<kwtest::PrivateSink>();  // the player inherits PULSE_SINK
        ASSERT_TRUE(Sink->Loaded());

        // The private session bus; the player and playerctl inherit its address.
        const fs::path socket = Temp / "bus";
        Bus = std::make_unique<kwtest::BackgroundProgram>(std::vector<std::string>{
            "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()});
        ASSERT_TRUE(Bus->Start());
        ASSERT_TRUE(kwtest::WaitFor([&] { return fs::is_socket(socket); }, 10s)) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);

        for (const char* name : {"klangwerft-player", "libbass.so", "libbassenc.so", "libkwdecode.so", "player.ico"})
            fs::copy_file(fs::path(KW_BIN_DIR) / name, Program / name);
        FirstUrl = Icecast.MountUrl(FirstMount);
        SecondUrl = Icecast.MountUrl(SecondMount);
        kwtest::WriteFile(Program / "favoriten.txt", "Erster = " + FirstUrl + "\nZweiter = " + SecondUrl + "\n");
        kwtest::WriteFile(Program / "player.ini",
                          "[Player]\nLautstaerke=80\nAutoStart=1\nTitelEinblenden=0\n"
                          "LetzterSender=Erster\nLetzteAdresse=" +
                              FirstUrl + "\n");
    }

    void TearDown() override {
        Player.reset();
        Bus.reset();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    bool StartPlayer() {
        Player = std::make_unique<kwtest::BackgroundProgram>(
            std::vector<std::string>{(Program / "klangwerft-player").string()});
        return Player->Start();
    }

    // playerctl's answer for our player, without the line end.
    static std::string Ask(const std::vector<std::string>& args) {
        std::vector<std::string> command{"playerctl", "--player=klangwerft"};
        command.insert(command.end(), args.begin(), args.end());
        std::string out = kwtest::RunAndRead(command);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    static bool Answers(const std::vector<std::string>& args, const std::string& expected) {
        return kwtest::WaitFor([&] { return Ask(args) == expected; }, 30s);
    }
    // The playback position playerctl reads, in seconds; -1 without an answer.
    static double Position() {
        const std::string answer = Ask({"position"});
        return answer.empty() ? -1 : std::atof(answer.c_str());
    }
    // A property of the player interface as dbus-send prints it ("boolean true").
    static std::string PlayerProperty(const std::string& name) {
        std::string out = kwtest::RunAndRead(
            {"dbus-send", "--session", "--print-reply=literal", "--dest=org.mpris.MediaPlayer2.klangwerft",
             "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2.Player",
             "string:" + name});
        const size_t type = out.find_first_not_of(" \t", out.find("variant") + 7);
        out = type == std::string::npos ? "" : out.substr(type);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }
    static bool CallRoot(const std::string& method) {
        return kwtest::RunProgram({"dbus-send", "--session", "--type=method_call", "--print-reply",
                                   "--dest=org.mpris.MediaPlayer2.klangwerft", "/org/mpris/MediaPlayer2",
                                   "org.mpris.MediaPlayer2." + method});
    }
    // The player's windows that are shown on the screen.
    std::string VisibleWindows() const {
        return kwtest::RunAndRead({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(Player->Pid())});
    }

    kwtest::IcecastEnv Icecast;
    std::unique_ptr<kwtest::PrivateSink> Sink;
    kwtest::TempFolder Temp{"kwmpris"};
    fs::path Program = [this] {
        fs::create_directory(Temp / "program");
        return Temp / "program";
    }();
    std::unique_ptr<kwtest::BackgroundProgram> Bus, Player;
    std::string FirstUrl, SecondUrl;
};

TEST_F(MprisEndToEnd, PlayerctlControlsThePlayer) {
    kwtest::IcecastSource first(Icecast, FirstMount), second(Icecast, SecondMount);
    ASSERT_TRUE(first.Start() && second.Start());
    ASSERT_TRUE(kwtest::WaitFor(
        [&] { return kwtest::MountListed(Icecast, FirstMount) && kwtest::MountListed(Icecast, SecondMount); }, 20s))
        << "the ffmpeg sources did not come up";

    ASSERT_TRUE(StartPlayer());

    // list: the player is on the bus under its name.
    EXPECT_TRUE(kwtest::WaitFor(
        [] {
            return kwtest::RunAndRead({"playerctl", "--list-all"}).find("klangwerft\n") != std::string::npos;
        },
        30s))
        << kwtest::RunAndRead({"playerctl", "--list-all"});
    // status: it plays the last station by itself.
    ASSERT_TRUE(Answers({"status"}, "Playing")) << Ask({"status"});
    EXPECT_EQ(Ask({"metadata", "xesam:url"}), FirstUrl);
    EXPECT_EQ(Ask({"metadata", "xesam:artist"}), "Erster");
    EXPECT_TRUE(kwtest::WaitFor([&] { return Sink->Sound(); }, 15s)) << "no sound at the sink";
    // A follower hears every change of the status (PropertiesChanged).
    const fs::path followed = Temp / "status.log";
    kwtest::BackgroundProgram follower(
        {"sh", "-c", "exec playerctl --player=klangwerft --follow status > \"$0\"", followed.string()});
    ASSERT_TRUE(follower.Start());
    ASSERT_TRUE(kwtest::WaitFor([&] { return kwtest::ReadFile(followed) == "Playing\n"; }, 10s));

    // metadata title: the running title once the station sends one.
    ASSERT_TRUE(kwtest::SetIcecastTitle(Icecast, FirstMount, Title));
    // Split into the song's artist and title; the station stays as the album.
    EXPECT_TRUE(Answers({"metadata", "title"}, "Lied")) << Ask({"metadata", "title"});
    EXPECT_EQ(Ask({"metadata", "xesam:artist"}), "K\xC3\xBCnstlerin");
    EXPECT_EQ(Ask({"metadata", "xesam:album"}), "Erster");

    // pause: live radio goes silent (into timeshift); play: it plays again.
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "pause"}));
    EXPECT_TRUE(Answers({"status"}, "Paused")) << Ask({"status"});
    EXPECT_TRUE(kwtest::WaitFor([&] { return Sink->Silence(); }, 15s)) << "still sound after pause";
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "play"}));
    EXPECT_TRUE(Answers({"status"}, "Playing")) << Ask({"status"});
    EXPECT_TRUE(kwtest::WaitFor([&] { return Sink->Sound(); }, 15s)) << "no sound after play";
    EXPECT_EQ(kwtest::ReadFile(followed), "Playing\nPaused\nPlaying\n");
    follower.Stop();

    // Seeking in the timeshift buffer: Position counts from the buffer's start.
    EXPECT_EQ(PlayerProperty("CanSeek"), "boolean true");
    ASSERT_TRUE(kwtest::WaitFor([] { return Position() >= 3.0; }, 30s)) << Position();
    // position N: SetPosition to N seconds into the buffer.
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "position", "1"}));
    double at = -1;
    EXPECT_TRUE(kwtest::WaitFor([&] { return (at = Position()) >= 1.0 && at < 2.5; }, 30s)) << at;
    // position N-: Seek by N seconds back from where playback is.
    ASSERT_TRUE(kwtest::WaitFor([] { return Position() >= 4.0; }, 30s)) << Position();
    const double before = Position();
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "position", "2-"}));
    EXPECT_TRUE(kwtest::WaitFor([&] { return (at = Position()) >= 0 && at < before - 1.0; }, 30s))
        << at << " s, " << before << " s before";
    EXPECT_GE(at, before - 2.5) << "seeked further back than asked";
    EXPECT_TRUE(kwtest::WaitFor([&] { return Sink->Sound(); }, 15s)) << "no sound after seeking";

    // next: the second favourite, live again: nothing to seek in.
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "next"}));
    EXPECT_TRUE(Answers({"metadata", "xesam:url"}, SecondUrl)) << Ask({"metadata", "xesam:url"});
    EXPECT_TRUE(kwtest::WaitFor([] { return PlayerProperty("CanSeek") == "boolean false"; }, 10s))
        << PlayerProperty("CanSeek");
    // 0 on the bus; playerctl adds the moments since it read it while the status is Playing.
    EXPECT_EQ(PlayerProperty("Position"), "int64 0");
    EXPECT_LT(Position(), 0.5);
    // previous: back to the first, and next again.
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "previous"}));
    EXPECT_TRUE(Answers({"metadata", "xesam:url"}, FirstUrl)) << Ask({"metadata", "xesam:url"});
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "next"}));
    EXPECT_TRUE(Answers({"metadata", "xesam:url"}, SecondUrl)) << Ask({"metadata", "xesam:url"});

    // Raise: a window taken off the screen comes back.
    std::string windows;
    ASSERT_TRUE(kwtest::WaitFor([&] { return !(windows = VisibleWindows()).empty(); }, 10s));
    const std::string window = windows.substr(0, windows.find('\n'));
    ASSERT_TRUE(kwtest::RunProgram({"xdotool", "windowunmap", "--sync", window}));
    ASSERT_EQ(VisibleWindows().find(window), std::string::npos);
    ASSERT_TRUE(CallRoot("Raise"));
    EXPECT_TRUE(kwtest::WaitFor([&] { return VisibleWindows().find(window) != std::string::npos; }, 10s))
        << VisibleWindows();

    // volume: the slider follows and is saved like a move of it.
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "volume", "0.3"}));
    EXPECT_TRUE(kwtest::WaitFor([] { return std::abs(std::atof(Ask({"volume"}).c_str()) - 0.3) < 0.001; }, 10s))
        << Ask({"volume"});

    // open: an http address plays like a favourite; other schemes are refused.
    // The refusal is the method's error answer: playerctl fails, and a later
    // command, answered after it, finds the station unchanged.
    EXPECT_FALSE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "open", "file:///etc/hostname"}));
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "volume", "0.31"}));
    EXPECT_TRUE(kwtest::WaitFor([] { return std::abs(std::atof(Ask({"volume"}).c_str()) - 0.31) < 0.001; }, 10s))
        << Ask({"volume"});
    EXPECT_EQ(Ask({"metadata", "xesam:url"}), SecondUrl);
    EXPECT_TRUE(Answers({"status"}, "Playing")) << Ask({"status"});
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "volume", "0.3"}));
    const std::vector<std::string> overlong{"dbus-send", "--session", "--print-reply",
                                            "--dest=org.mpris.MediaPlayer2.klangwerft", "/org/mpris/MediaPlayer2",
                                            "org.mpris.MediaPlayer2.Player.OpenUri",
                                            "string:" + FirstUrl + "?" + std::string(9000, 'x')};
    std::string refusal;
    EXPECT_NE(kwtest::ExitCode(overlong, nullptr, &refusal), 0);
    EXPECT_NE(refusal.find("org.freedesktop.DBus.Error.NotSupported"), std::string::npos) << refusal;
    EXPECT_EQ(Ask({"metadata", "xesam:url"}), SecondUrl);
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "open", FirstUrl}));
    EXPECT_TRUE(Answers({"metadata", "xesam:url"}, FirstUrl)) << Ask({"metadata", "xesam:url"});
    EXPECT_TRUE(Answers({"status"}, "Playing")) << Ask({"status"});
    // A listed address has the list's name, an unlisted one the name its stream sends.
    EXPECT_TRUE(Answers({"metadata", "xesam:album"}, "Erster")) << Ask({"metadata", "xesam:album"});
    std::vector<std::string> named = kwtest::Mp3SourceOptions();
    named.insert(named.end(), {"-ice_name", "Welle\tNord"});
    kwtest::IcecastSource unlisted(Icecast, UnlistedMount, named);
    ASSERT_TRUE(unlisted.Start());
    ASSERT_TRUE(kwtest::WaitFor([&] { return kwtest::MountListed(Icecast, UnlistedMount); }, 20s));
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "open", Icecast.MountUrl(UnlistedMount)}));
    EXPECT_TRUE(Answers({"metadata", "xesam:album"}, "Welle Nord")) << Ask({"metadata", "xesam:album"});
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "open", FirstUrl}));
    EXPECT_TRUE(Answers({"metadata", "xesam:album"}, "Erster")) << Ask({"metadata", "xesam:album"});

    // quit: the process ends as by the close button, writing its settings.
    ASSERT_TRUE(kwtest::RunProgram({"playerctl", "--player=klangwerft", "stop"}));
    EXPECT_TRUE(Answers({"status"}, "Stopped")) << Ask({"status"});
    kwtest::WriteFile(Program / "player.ini", "");
    ASSERT_TRUE(
        kwtest::RunProgram({"dbus-send", "--session", "--type=method_call", "--dest=org.mpris.MediaPlayer2.klangwerft",
                            "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"}));
    EXPECT_TRUE(Player->WaitForExit(20000)) << "the player did not end";
    const std::string ini = kwtest::ReadFile(Program / "player.ini");
    EXPECT_NE(ini.find("Lautstaerke=30"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LetzteAdresse=" + FirstUrl), std::string::npos) << ini;
}

}  // namespace

namespace {

// A failing command answers its bus call at once, with the error the user is
// told about; the message box comes after the answer, and calls that fail
// alike leave one box on the screen, not one each.
TEST_F(MprisEndToEnd, CallsAnswerBeforeAnyMessageBox) {
    const char* const mount = "/mpris3.mp3";  // its own: the tests may run side by side
    kwtest::IcecastSource source(Icecast, mount);
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(kwtest::WaitFor([&] { return kwtest::MountListed(Icecast, mount); }, 20s));
    kwtest::WriteFile(Program / "player.ini",
                      "[Player]\nAutoStart=1\nLetzterSender=Dritter\nLetzteAdresse=" + Icecast.MountUrl(mount) + "\n");
    kwtest::WriteFile(Program / "AUFNAHME", "a file where the folder should be");
    ASSERT_TRUE(StartPlayer());
    ASSERT_TRUE(Answers({"status"}, "Playing")) << Ask({"status"});
    ASSERT_TRUE(kwtest::WaitFor([&] { return Sink->Sound(); }, 15s)) << "no sound at the sink";

    const std::vector<std::string> pause{"dbus-send",
                                         "--session",
                                         "--print-reply",
                                         "--reply-timeout=10000",
                                         "--dest=org.mpris.MediaPlayer2.klangwerft",
                                         "/org/mpris/MediaPlayer2",
                                         "org.mpris.MediaPlayer2.Player.Pause"};
    for (int i = 0; i < 5; ++i) {
        std::string error;
        EXPECT_NE(kwtest::ExitCode(pause, nullptr, &error), 0);
        EXPECT_NE(error.find("Der Ordner AUFNAHME konnte nicht angelegt werden."), std::string::npos) << error;
    }
    // The main window and one box, both with the player's title.
    auto windows = [this] {
        const std::string ids = kwtest::RunAndRead({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                                    std::to_string(Player->Pid()), "--name", "^Klangwerft Player$"});
        return std::count(ids.begin(), ids.end(), '\n');
    };
    EXPECT_TRUE(kwtest::WaitFor([&] { return windows() == 2; }, 10s)) << windows();
    EXPECT_EQ(windows(), 2);
    EXPECT_EQ(Ask({"status"}), "Playing");
}

// The session bus going away (a logout, a crashed bus) never ends the player.
TEST_F(MprisEndToEnd, PlayerOutlivesItsSessionBus) {
    kwtest::WriteFile(Program / "player.ini", "[Player]\nAutoStart=0\n");
    ASSERT_TRUE(StartPlayer());
    ASSERT_TRUE(Answers({"status"}, "Stopped")) << Ask({"status"});
    Bus->Stop();
    EXPECT_FALSE(Player->WaitForExit(3000)) << "the player ended with the bus";
}

// The track's picture is the station's logo as kept in the cache, and the
// program's icon while no station is chosen.
TEST_F(MprisEndToEnd, ArtUrlIsTheStationsKeptLogo) {
    const kwtest::DirectoryServer site([](const std::string& target) {
        return target == "/logo.png" ? kwtest::DirectoryServer::Reply{200, kwtest::SolidPng(48, 48, 0xC02020)}
                                     : kwtest::DirectoryServer::Reply{404, ""};
    });
    const std::string logo = site.Base() + "/logo.png";
    // A station that does not answer: the picture comes all the same.
    kwtest::WriteFile(Program / "favoriten.txt", "Erster = http://127.0.0.1:9/nichts  logo=" + logo + "\n");
    kwtest::WriteFile(Program / "player.ini", "[Player]\nAutoStart=1\nLetzterSender=Erster\n"
                                              "LetzteAdresse=http://127.0.0.1:9/nichts\n");
    ASSERT_TRUE(StartPlayer());
    const std::string kept = TLogoCache((Program / "cache" / "logos").string() + "/").PathFor(logo);
    gchar* uri = g_filename_to_uri(kept.c_str(), nullptr, nullptr);
    const std::string expected = uri;
    g_free(uri);
    EXPECT_TRUE(Answers({"metadata", "mpris:artUrl"}, expected)) << Ask({"metadata", "mpris:artUrl"});
    EXPECT_EQ(kwtest::ReadFile(kept).substr(1, 3), "PNG");
}

}  // namespace
