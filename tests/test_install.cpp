// The program folder and the desktop menu entry: `make install` / `make
// uninstall` and `make program` run scripts/program-folder.sh, driven here
// against a scratch home. The user's own files are never touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "programs.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Runs the install script as a separate program and judges it by the files it leaves in the
// scratch home. One test follows a full cycle of install, reinstall over existing user files and
// uninstall; the other moves user files out of an old build folder, then repeats the move with a
// conflict. The two name lists split the program folder into what an uninstall must remove and
// what must survive it, so no name may stand in both.
const char* const ProgramFiles[] = {"klangwerft-player", "libbass.so", "libbassenc.so", "libkwdecode.so",
                                    "stations.xml", "player.ico"};
const char* const UserFiles[] = {"favoriten.txt", "player.ini", "termine.txt", "AUFNAHME/Sender.mp3"};

class InstallTest : public ::testing::Test {
protected:
    // The first argument picks the action and the folders follow in an order of their own: install
    // takes build folder, prefix and data home, uninstall takes prefix and data home, rescue takes
    // the destination before the source.
    bool Script(const std::vector<std::string>& args) {
        std::vector<std::string> command{std::string(KW_SOURCE_DIR) + "/scripts/program-folder.sh"};
        command.insert(command.end(), args.begin(), args.end());
        return kwtest::RunProgram(command);
    }
    // Each file holds its own name, so a file that was replaced or swapped with another shows up
    // in ExpectUserFilesKept: player.ini must still read "mine: player.ini".
    void WriteUserFiles() {
        fs::create_directories(Prefix / "AUFNAHME");
        for (const char* name : UserFiles) ASSERT_TRUE(kwtest::WriteFile(Prefix / name, std::string("mine: ") + name));
    }
    void ExpectUserFilesKept() {
        for (const char* name : UserFiles)
            EXPECT_EQ(kwtest::ReadFile(Prefix / name), std::string("mine: ") + name) << name;
    }

    // Stays declared before the paths below, because members are initialised in declaration order
    // and those paths are built from it.
    kwtest::TempFolder Home{"kwinstall"};
    // A space in the folder: the menu entry must quote it.
    fs::path Prefix = Home / "Klangwerft Player";
    fs::path DataHome = Home / "share";
    fs::path Entry = DataHome / "applications/klangwerft-player.desktop";
};

TEST_F(InstallTest, InstallsProgramFilesAndAValidMenuEntryAndUninstallKeepsTheUsersFiles) {
    ASSERT_TRUE(Script({"install", KW_BUILD_DIR, Prefix.string(), DataHome.string()}));
    for (const char* name : ProgramFiles) EXPECT_TRUE(fs::is_regular_file(Prefix / name)) << name;
    EXPECT_TRUE(fs::is_regular_file(DataHome / "icons/hicolor/128x128/apps/klangwerft-player.png"));

    std::string out, err;
    EXPECT_EQ(kwtest::ExitCode({"desktop-file-validate", Entry.string()}, &out, &err), 0) << out << err;
    // The validator can print warnings and still exit with 0, so its output has to be empty as
    // well.
    EXPECT_EQ(out + err, "");
    const std::string entry = kwtest::ReadFile(Entry);
    // The quotes close before %U, since a field code must stand outside a quoted argument.
    EXPECT_NE(entry.find("Exec=\"" + (Prefix / "klangwerft-player").string() + "\" %U\n"), std::string::npos) << entry;
    for (const char* line : {"Icon=klangwerft-player\n", "Categories=Audio;AudioVideo;Player;\n",
                             "StartupWMClass=klangwerft-player\n", "Name=Klangwerft Player\n",
                             "MimeType=audio/x-scpls;audio/x-mpegurl;audio/mpegurl;application/vnd.apple.mpegurl;\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    // The desktop database now knows the player for playlists.
    const std::string mime = kwtest::ReadFile(DataHome / "applications/mimeinfo.cache");
    EXPECT_NE(mime.find("audio/x-scpls=klangwerft-player.desktop;"), std::string::npos) << mime;

    // Installing again updates the program files and keeps the user's.
    WriteUserFiles();
    // With known wrong content in place, the comparison after the second install proves the file
    // was replaced, not just present.
    ASSERT_TRUE(kwtest::WriteFile(Prefix / "stations.xml", "stale"));
    ASSERT_TRUE(Script({"install", KW_BUILD_DIR, Prefix.string(), DataHome.string()}));
    EXPECT_EQ(kwtest::ReadFile(Prefix / "stations.xml"), kwtest::ReadFile(fs::path(KW_BIN_DIR) / "stations.xml"));
    ExpectUserFilesKept();

    ASSERT_TRUE(Script({"uninstall", Prefix.string(), DataHome.string()}));
    for (const char* name : ProgramFiles) EXPECT_FALSE(fs::exists(Prefix / name)) << name;
    EXPECT_FALSE(fs::exists(Entry));
    ExpectUserFilesKept();
}

TEST_F(InstallTest, CleanMovesTheUsersFilesOutOfAnOldBuildFolderAndNeverOverwrites) {
    const fs::path oldBuild = Home / "build";
    fs::create_directories(oldBuild / "AUFNAHME");
    ASSERT_TRUE(kwtest::WriteFile(oldBuild / "player.ini", "old settings"));
    ASSERT_TRUE(kwtest::WriteFile(oldBuild / "AUFNAHME/Sender.mp3", "old recording"));
    // Prefix does not exist yet here, so the move also has to create it and its AUFNAHME
    // subfolder.
    ASSERT_TRUE(Script({"rescue", Prefix.string(), oldBuild.string()}));
    EXPECT_EQ(kwtest::ReadFile(Prefix / "player.ini"), "old settings");
    EXPECT_EQ(kwtest::ReadFile(Prefix / "AUFNAHME/Sender.mp3"), "old recording");
    EXPECT_FALSE(fs::exists(oldBuild / "player.ini"));

    // The same file in both places: nothing moves and the caller stops.
    ASSERT_TRUE(kwtest::WriteFile(oldBuild / "player.ini", "older settings"));
    EXPECT_FALSE(Script({"rescue", Prefix.string(), oldBuild.string()}));
    // The two texts differ, "old settings" and "older settings", so these checks tell which copy
    // is in which place.
    EXPECT_EQ(kwtest::ReadFile(Prefix / "player.ini"), "old settings");
    EXPECT_EQ(kwtest::ReadFile(oldBuild / "player.ini"), "older settings");
}

}  // namespace
