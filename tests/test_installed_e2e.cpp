// A real player started from an installed-like program folder (read only for
// the user): its files come from there, the user's files go to the XDG
// folders of a scratch home, recordings to the music folder named in
// user-dirs.dirs, and the program folder stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "icecast_source.h"
#include "private_sink.h"
#include "programs.h"
#include "temp_folder.h"
#include "wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const Mount = "/installed.mp3";
const char* const ProgramFiles[] = {"klangwerft-player", "libbass.so", "libbassenc.so", "libkwdecode.so",
                                    "stations.xml", "player.ico"};

std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

bool AnyFileIn(const fs::path& folder, const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0 && entry.file_size(error) > 0) return true;
    return false;
}

// The current minute as the schedule writes it: yyyymmddhhnn.
std::string ScheduleMinute() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M", &local);
    return text;
}

class InstalledPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        const auto icecast = kwtest::IcecastFromEnv();
        ASSERT_TRUE(icecast && std::getenv("PULSE_SERVER") && std::getenv("DISPLAY"))
            << "needs Icecast, PulseAudio and X: run through scripts/with-test-env.sh";
        Icecast = *icecast;
        Sink = std::make_unique<kwtest::PrivateSink>();  // the player inherits PULSE_SINK
        ASSERT_TRUE(Sink->Loaded());
        fs::create_directories(Program);
        for (const char* name : ProgramFiles) fs::copy_file(fs::path(KW_BIN_DIR) / name, Program / name);
        ASSERT_EQ(chmod(Program.c_str(), 0555), 0);
        fs::create_directories(Config);
        ASSERT_TRUE(kwtest::WriteFile(Config / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"));
    }
    void TearDown() override {
        Player.reset();
        chmod(Program.c_str(), 0755);  // so the scratch folder can go
    }

    std::vector<std::string> Command(const std::vector<std::string>& args) const {
        // Without a session bus the single-instance socket shows where it lives.
        std::vector<std::string> command{"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_RUNTIME_DIR",
                                         "HOME=" + Home.Path().string(), "XDG_CONFIG_HOME=" + Config.string(),
                                         "XDG_DATA_HOME=" + (Home / "data").string(), (Program / "klangwerft-player").string()};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    kwtest::IcecastEnv Icecast;
    std::unique_ptr<kwtest::PrivateSink> Sink;
    kwtest::TempFolder Home{"kwinstalled"};
    fs::path Program = Home / "usr-lib";
    fs::path Config = Home / "config";
    fs::path User = Config / "klangwerft-player";
    fs::path Data = Home / "data/klangwerft-player";
    std::unique_ptr<kwtest::BackgroundProgram> Player;
};

TEST_F(InstalledPlayer, KeepsTheUsersFilesInTheXdgFoldersAndLeavesTheProgramFolderAlone) {
    kwtest::IcecastSource source(Icecast, Mount);
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(kwtest::WaitFor([&] { return kwtest::MountListed(Icecast, Mount); }, 20s)) << "no source";
    const std::string url = Icecast.MountUrl(Mount);
    const std::set<std::string> before = Listing(Program);

    // Settings and schedule the user had: play at start with a look-back, and
    // a timer recording running now.
    fs::create_directories(User);
    ASSERT_TRUE(kwtest::WriteFile(User / "player.ini", "[Player]\nAutoStart=1\nTitelEinblenden=0\nRueckblick=5\n"
                                                       "LetzterSender=Installiert\nLetzteAdresse=" + url + "\n"));
    ASSERT_TRUE(kwtest::WriteFile(User / "termine.txt", ScheduleMinute() + "|2|0|0|Installiert|" + url + "\n"));

    Player = std::make_unique<kwtest::BackgroundProgram>(Command({}));
    ASSERT_TRUE(Player->Start());
    EXPECT_TRUE(kwtest::WaitFor([&] { return Sink->Sound(); }, 20s)) << "no sound: player.ini not read from the XDG folder";
    EXPECT_TRUE(kwtest::WaitFor([&] { return fs::is_regular_file(User / "favoriten.txt"); }, 10s));
    EXPECT_TRUE(fs::is_socket(User / ".klangwerft-player.socket"));
    EXPECT_TRUE(kwtest::WaitFor([&] { return AnyFileIn(Data / "Puffer" / ".puffer", "Timeshift_"); }, 20s))
        << "no look-back buffer in the data folder";
    EXPECT_TRUE(kwtest::WaitFor([&] { return AnyFileIn(Home / "Musik/Klangwerft", "Installiert_"); }, 30s))
        << "no recording in the music folder";

    // A second start finds the running player through the same folders.
    EXPECT_EQ(kwtest::ExitCode(Command({url}), nullptr, nullptr), 0);
    EXPECT_FALSE(Player->WaitForExit(500)) << "the first player ended";

    Player.reset();
    EXPECT_EQ(Listing(Program), before) << "the player wrote into its program folder";
    EXPECT_FALSE(fs::exists(Program / "AUFNAHME"));
}

}  // namespace
