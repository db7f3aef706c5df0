// One player per program folder, with two real players: a second start hands
// its address or playlist to the running player and exits, over a private
// session bus and, without a bus, over the socket beside the data files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "icecast_source.h"
#include "private_sink.h"
#include "programs.h"
#include "temp_folder.h"
#include "uinstance.h"
#include "wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const FirstMount = "/instance1.mp3";
const char* const SecondMount = "/instance2.mp3";

// An environment variable changed for one test.
class EnvOverride {
public:
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvOverride() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class SingleInstance : public ::testing::TestWithParam<bool> {
protected:
    bool WithBus() const { return GetParam(); }

    void SetUp() override {
        const auto icecast = kwtest::IcecastFromEnv();
        ASSERT_TRUE(icecast && std::getenv("PULSE_SERVER") && std::getenv("DISPLAY"))
            << "needs Icecast, PulseAudio and X: run through scripts/with-test-env.sh";
        Icecast = *icecast;
        Sink = std::make_unique<kwtest::PrivateSink>();  // the players inherit PULSE_SINK
        ASSERT_TRUE(Sink->Loaded());
        // Without a bus the players must not find the desktop's one either.
        RuntimeDir = std::make_unique<EnvOverride>("XDG_RUNTIME_DIR", nullptr);
        if (WithBus()) {
            const fs::path socket = Temp / "bus";
            Bus = std::make_unique<kwtest::BackgroundProgram>(std::vector<std::string>{
                "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()});
            ASSERT_TRUE(Bus->Start());
            ASSERT_TRUE(kwtest::WaitFor([&] { return fs::is_socket(socket); }, 10s)) << "dbus-daemon did not start";
            BusAddress = std::make_unique<EnvOverride>("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str());
        } else {
            BusAddress = std::make_unique<EnvOverride>("DBUS_SESSION_BUS_ADDRESS", nullptr);
        }
        for (const char* name : {"klangwerft-player", "libbass.so", "libbassenc.so", "libkwdecode.so", "player.ico"})
            fs::copy_file(fs::path(KW_BIN_DIR) / name, Program / name);
        kwtest::WriteFile(Program / "player.ini", "[Player]\nAutoStart=0\nTitelEinblenden=0\n");
        FirstUrl = Icecast.MountUrl(FirstMount);
        SecondUrl = Icecast.MountUrl(SecondMount);
    }

    void TearDown() override {
        Player.reset();
        Bus.reset();
        BusAddress.reset();
        RuntimeDir.reset();
    }

    std::string Executable() const { return (Program / "klangwerft-player").string(); }

    // A second start: its exit status (124 when it did not end, so kept
    // running). A hand-over takes well under a second; one that does not
    // happen costs the test ten seconds, not more.
    int StartAgain(const std::vector<std::string>& args, bool withBus = true) const {
        std::vector<std::string> command{"timeout", "10", Executable()};
        if (!withBus) command.insert(command.begin(), {"env", "-u", "DBUS_SESSION_BUS_ADDRESS"});
        command.insert(command.end(), args.begin(), args.end());
        std::string out, err;
        const int code = kwtest::ExitCode(command, &out, &err);
        EXPECT_EQ(out + err, "");
        return code;
    }

    bool Stored(const std::string& url) const {
        return kwtest::WaitFor(
            [&] { return kwtest::ReadFile(Program / "player.ini").find("LetzteAdresse=" + url + "\n") != std::string::npos; },
            20s);
    }

    bool OnBus() const {
        return kwtest::RunAndRead({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"})
                   .find(TSingleInstance::BusNameFor(Program.string() + "/")) != std::string::npos;
    }

    kwtest::IcecastEnv Icecast;
    std::unique_ptr<kwtest::PrivateSink> Sink;
    kwtest::TempFolder Temp{"kwinstance"};
    fs::path Program = [this] {
        fs::create_directory(Temp / "program");
        return Temp / "program";
    }();
    std::unique_ptr<EnvOverride> RuntimeDir, BusAddress;
    std::unique_ptr<kwtest::BackgroundProgram> Bus, Player;
    std::string FirstUrl, SecondUrl;
};

TEST_P(SingleInstance, SecondStartHandsItsStationToTheRunningPlayer) {
    kwtest::IcecastSource first(Icecast, FirstMount), second(Icecast, SecondMount);
    ASSERT_TRUE(first.Start() && second.Start());
    ASSERT_TRUE(kwtest::WaitFor(
        [&] { return kwtest::MountListed(Icecast, FirstMount) && kwtest::MountListed(Icecast, SecondMount); }, 20s))
        << "the ffmpeg sources did not come up";

    // The first start plays the playlist it was given.
    ASSERT_TRUE(kwtest::WriteFile(Program / "favoriten.txt", "Zweiter = " + SecondUrl + "\n"));
    const fs::path playlist = Temp / "sender.pls";
    ASSERT_TRUE(kwtest::WriteFile(playlist, "[playlist]\nNumberOfEntries=1\nFile1=" + FirstUrl +
                                                "\nTitle1=Erster Sender\nLength1=-1\nVersion=2\n"));
    Player = std::make_unique<kwtest::BackgroundProgram>(std::vector<std::string>{Executable(), playlist.string()});
    ASSERT_TRUE(Player->Start());
    ASSERT_TRUE(Stored(FirstUrl)) << kwtest::ReadFile(Program / "player.ini");
    EXPECT_NE(kwtest::ReadFile(Program / "player.ini").find("LetzterSender=Erster Sender\n"), std::string::npos);
    EXPECT_TRUE(kwtest::WaitFor([&] { return Sink->Sound(); }, 15s)) << "no sound at the sink";
    if (WithBus())
        EXPECT_TRUE(OnBus()) << "no bus name for the folder";
    else
        EXPECT_TRUE(fs::is_socket(Program / ".klangwerft-player.socket"));

    // A second start with an address: the running player plays it, the start ends.
    EXPECT_EQ(StartAgain({SecondUrl}), 0);
    EXPECT_TRUE(Stored(SecondUrl)) << kwtest::ReadFile(Program / "player.ini");
    EXPECT_TRUE(kwtest::WaitFor(
        [&] { return kwtest::ReadFile(Program / "player.ini").find("LetzterSender=Zweiter\n") != std::string::npos; },
        10s))
        << "a listed address is named as in the list";
    // One without arguments only brings the window forward.
    EXPECT_EQ(StartAgain({}), 0);
    // One with an unusable argument is refused before it looks for the player.
    EXPECT_EQ(kwtest::ExitCode({"timeout", "10", Executable(), "ftp://h/x"}, nullptr, nullptr), 2);
    EXPECT_FALSE(Player->WaitForExit(500)) << "the first player ended";
    EXPECT_NE(kwtest::ReadFile(Program / "player.ini").find("LetzteAdresse=" + SecondUrl + "\n"), std::string::npos);

    // Once the first player is gone, a start is the folder's player again.
    Player->Stop();
    Player = std::make_unique<kwtest::BackgroundProgram>(std::vector<std::string>{Executable(), FirstUrl});
    ASSERT_TRUE(Player->Start());
    EXPECT_TRUE(Stored(FirstUrl)) << kwtest::ReadFile(Program / "player.ini");
    EXPECT_FALSE(Player->WaitForExit(500)) << "a stale lock or name turned the player away";
}

// The lock file decides whether a start has a bus or not: one with and one
// without meet the same player, in either order. A lock path that cannot
// serve lets no player start, and says so.
TEST_P(SingleInstance, StartsWithAndWithoutABusMeetOnePlayer) {
    fs::create_symlink(Temp / "nowhere", Program / ".klangwerft-player.lock");
    std::string out, err;
    EXPECT_EQ(kwtest::ExitCode({"timeout", "10", Executable(), FirstUrl}, &out, &err), 1);
    EXPECT_NE(err.find("Die Sperrdatei"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(Temp / "nowhere"));
    fs::remove(Program / ".klangwerft-player.lock");
    if (!WithBus()) return;  // both orders need the bus

    for (const bool firstWithBus : {false, true}) {
        SCOPED_TRACE(firstWithBus ? "first with the bus" : "first without");
        std::vector<std::string> first{Executable(), FirstUrl};
        if (!firstWithBus) first.insert(first.begin(), {"env", "-u", "DBUS_SESSION_BUS_ADDRESS"});
        Player = std::make_unique<kwtest::BackgroundProgram>(first);
        ASSERT_TRUE(Player->Start());
        ASSERT_TRUE(Stored(FirstUrl)) << kwtest::ReadFile(Program / "player.ini");
        EXPECT_EQ(StartAgain({SecondUrl}, !firstWithBus), 0);
        EXPECT_TRUE(Stored(SecondUrl)) << kwtest::ReadFile(Program / "player.ini");
        EXPECT_FALSE(Player->WaitForExit(200)) << "the first player ended";
        Player->Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, SingleInstance, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SessionBus" : "LockFile"; });

}  // namespace
