// Settings file player.ini.
#include <filesystem>

#include "ucore_tempdir.h"
#include "ucore_settings.h"
#include "ucore_text.h"

namespace {

// The initial values are the opposite of what a missing file gives (80, true, true), so a member
// that Load left unfilled would fail the defaults test.
struct Loaded {
    int32_t volume = -1;
    bool autoStart = false;
    bool titles = false;
    std::string name, address;
};

// Both helpers work on player.ini in the test's temporary AppFolder and keep no copy in memory, so
// a Save followed by a Load is a real round trip through the file.
class Settings : public TempAppFolder {
protected:
    // The braces fill Loaded in the order of its members. The two switches share a type, as do the
    // two strings, so swapping members there would compile and mix up the values.
    Loaded Load() {
        const TSettings settings = LoadSettings(AppFolder);
        return {settings.Volume, settings.AutoStart, settings.TitelEinblenden, settings.LastStation.Name,
                settings.LastStation.Url};
    }
    void Save(int32_t volume, bool autoStart, bool titles, const std::string& name, const std::string& address) {
        TSettings settings;
        settings.Volume = volume;
        settings.AutoStart = autoStart;
        settings.TitelEinblenden = titles;
        settings.LastStation = {name, address, ""};
        // Nothing is asserted here because one test saves onto a folder and expects no change;
        // callers look at the file or load it again.
        SaveSettings(AppFolder, settings);
    }
};

TEST_F(Settings, MissingFileGivesDefaults) {
    const Loaded s = Load();
    EXPECT_EQ(s.volume, 80);
    EXPECT_TRUE(s.autoStart);
    EXPECT_TRUE(s.titles);
    EXPECT_EQ(s.name, "");
    EXPECT_EQ(s.address, "");
}

TEST_F(Settings, ReadsValuesLeniently) {
    struct Case {
        std::string file;
        int32_t volume;
        bool autoStart, titles;
        std::string name;
    };
    const Case cases[] = {
        {"[Player]\nLautstaerke=250\n", 100, true, true, ""},
        {"[Player]\nLautstaerke=-5\n", 0, true, true, ""},
        {"[Player]\nLautstaerke=laut\nAutoStart=false\nTitelEinblenden=0\n", 80, true, false, ""},
        {"[Player]\nLautstaerke=99999999999\nAutoStart=2\n", 80, true, true, ""},
        {"[player]\r\n  autostart = 0 \r\nLAUTSTAERKE=+42\r\n", 42, false, true, ""},
        {"[Player]\nAutoStart=1 x\nLetzterSender = Radio = Eins \n", 80, true, true, "Radio = Eins"},
        {"[Other]\nLautstaerke=10\n[Player]\n;AutoStart=0\n#AutoStart=0\n", 80, true, true, ""},
        {"Lautstaerke=10\n[ Player ]\nLautstaerke=20\nLautstaerke=30\n", 20, true, true, ""},
        {"\xEF\xBB\xBF[Player]\nLetzterSender=S\xFC" "d\n", 80, true, true, "S\xC3\xBC" "d"},
    };
    for (const auto& c : cases) {
        // Each row replaces the whole file, so no key carries over from the row before.
        WriteRaw("player.ini", c.file);
        const Loaded s = Load();
        // Numbers out of range are clamped (250 gives 100, -5 gives 0), while text, or a number
        // too big for 32 bits, leaves the default 80. Of two Lautstaerke lines in [Player] the
        // first counts, 20 and not 30; the one before the section header is ignored.
        EXPECT_EQ(s.volume, c.volume) << c.file;
        // Of the values tried, just a 0, with blanks around it allowed, switches off; "false", "2"
        // and "1 x" leave the default of true.
        EXPECT_EQ(s.autoStart, c.autoStart) << c.file;
        EXPECT_EQ(s.titles, c.titles) << c.file;
        // The line is split at its first equals sign and the value trimmed, so "Radio = Eins"
        // keeps its own sign. The byte FC is not valid UTF-8 and is read as ISO-8859-1, which
        // gives C3 BC.
        EXPECT_EQ(s.name, c.name) << c.file;
    }
}

TEST_F(Settings, LookbackMinutesAreBoundedAndKeptBesideTheOtherKeys) {
    const struct {
        const char* File;
        int32_t Minutes;
    } cases[] = {
        {"", 0}, {"[Player]\nRueckblick=15\n", 15}, {"[Player]\nRueckblick=9999\n", MaxLookbackMinutes},
        {"[Player]\nRueckblick=-5\n", 0}, {"[Player]\nRueckblick=viel\n", 0},
    };
    for (const auto& c : cases) {
        WriteRaw("player.ini", c.File);
        // 9999 comes down to the maximum and -5 goes up to 0; a word gives 0, the same as a
        // missing key.
        EXPECT_EQ(LoadLookbackMinutes(AppFolder), c.Minutes) << c.File;
    }
    WriteRaw("player.ini", "[Player]\nLautstaerke=33\n");
    ASSERT_TRUE(SaveLookbackMinutes(AppFolder, 30));
    EXPECT_EQ(LoadLookbackMinutes(AppFolder), 30);
    EXPECT_EQ(Load().volume, 33);
}

// One read gathers every key of the player, the recorder's and the
// look-back's included; a save writes only the player's own.
TEST_F(Settings, OneReadGathersEveryKey) {
    WriteRaw("player.ini", "[Player]\nAufnahmeModus=1\nAufnahmeFormat=1\nRueckblick=9999\n"
                           "Verzeichnis=http://127.0.0.1:9\nLetzterSender=A\n");
    const TSettings settings = LoadSettings(AppFolder);
    EXPECT_EQ(settings.RecordOptions.Split, TRecordSplit::PerTitle);
    EXPECT_EQ(settings.RecordOptions.Format, TRecordFormat::Original);
    EXPECT_EQ(settings.LookbackMinutes, MaxLookbackMinutes);
    EXPECT_EQ(settings.DirectoryServer, "http://127.0.0.1:9");
    // The loaded look-back was capped, yet the file below still says 9999, because this save
    // leaves that line alone.
    SaveSettings(AppFolder, settings);
    // LetzterSender stays where it stood, and the player's missing keys are added at the end with
    // their default values, an empty LetzteAdresse included.
    EXPECT_EQ(ReadRaw("player.ini"),
              "[Player]\nAufnahmeModus=1\nAufnahmeFormat=1\nRueckblick=9999\nVerzeichnis=http://127.0.0.1:9\n"
              "LetzterSender=A\nLautstaerke=80\nAutoStart=1\nTitelEinblenden=1\nLetzteAdresse=\n");
}

TEST_F(Settings, FreshFileAndRoundTrip) {
    Save(65, true, true, "Jazz Radio", "https://jazz.example.org/live");
    EXPECT_EQ(ReadRaw("player.ini"),
              "[Player]\nLautstaerke=65\nAutoStart=1\nTitelEinblenden=1\n"
              "LetzterSender=Jazz Radio\nLetzteAdresse=https://jazz.example.org/live\n");

    Save(130, false, false, "Other", "");  // the volume is stored as given
    const Loaded s = Load();
    // The limit is applied on reading: 130 is in the file, as the last check shows, and comes back
    // as 100.
    EXPECT_EQ(s.volume, 100);
    EXPECT_FALSE(s.autoStart);
    EXPECT_FALSE(s.titles);
    EXPECT_EQ(s.name, "Other");
    EXPECT_EQ(s.address, "");
    EXPECT_NE(ReadRaw("player.ini").find("Lautstaerke=130\n"), std::string::npos);
}

// An address too long to be a station's is neither read nor written.
TEST_F(Settings, OverlongAddressIsDropped) {
    const std::string longest = "http://" + std::string(MaxAddressLength - 7, 'a');
    for (const auto& [address, kept] : {std::pair{longest, true}, std::pair{longest + "a", false}}) {
        WriteRaw("player.ini", "[Player]\nLetzteAdresse=" + address + "\n");
        EXPECT_EQ(Load().address, kept ? address : "") << address.size();
        Save(80, true, true, "Lang", address);
        // The file still holds the address written raw above, so in the overlong case the save
        // also has to take it out.
        EXPECT_EQ(ReadRaw("player.ini").find("LetzteAdresse=" + address) != std::string::npos, kept)
            << address.size();
    }
}

TEST_F(Settings, RewriteKeepsForeignLines) {
    WriteRaw("player.ini",
             "; my comment\r\n[Window]\r\nLeft=10\r\n\r\n[player]\r\nlautstaerke=5\r\nExtra=yes\r\n\r\n"
             "[Last]\r\nKey=1\r\n");
    // The new keys must go in before the blank line that ends [player]; after it they would belong
    // to [Last]. The old volume line is replaced in place, and CRLF becomes LF.
    Save(70, true, true, "N", "u://a");
    EXPECT_EQ(ReadRaw("player.ini"),
              "; my comment\n[Window]\nLeft=10\n\n[player]\nLautstaerke=70\nExtra=yes\n"
              "AutoStart=1\nTitelEinblenden=1\nLetzterSender=N\nLetzteAdresse=u://a\n\n"
              "[Last]\nKey=1\n");
}

TEST_F(Settings, ValuesCannotPlantKeys) {
    // Written unchanged, the line breaks would start key lines of their own. Each CR and each LF
    // becomes one blank, hence the two blanks in the address.
    Save(50, true, true, "Evil\nAutoStart=0", "u://x\r\nLautstaerke=1");
    const Loaded s = Load();
    EXPECT_EQ(s.volume, 50);
    EXPECT_TRUE(s.autoStart);
    EXPECT_EQ(s.name, "Evil AutoStart=0");
    EXPECT_EQ(s.address, "u://x  Lautstaerke=1");
}

TEST_F(Settings, UnreadableFileGivesDefaultsAndIsNotReplaced) {
    // A folder of that name can be neither read as a settings file nor replaced by one.
    std::filesystem::create_directory(Path("player.ini"));
    EXPECT_EQ(Load().volume, 80);
    Save(10, false, true, "", "");
    EXPECT_TRUE(std::filesystem::is_directory(Path("player.ini")));
}

TEST_F(Settings, LinkedFileStaysLinked) {
    WriteRaw("real.ini", "[Player]\nLautstaerke=33\n");
    std::filesystem::create_symlink("real.ini", Path("player.ini"));
    EXPECT_EQ(Load().volume, 33);
    Save(44, true, true, "", "");
    // Renaming a new file over the link itself would leave a plain file here and the old volume in
    // real.ini.
    EXPECT_TRUE(std::filesystem::is_symlink(Path("player.ini")));
    EXPECT_EQ(Load().volume, 44);
}

}  // namespace
