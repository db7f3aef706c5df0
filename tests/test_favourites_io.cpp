// Favourites out to M3U, PLS, XSPF and OPML and back in; hostile files.
#include <filesystem>

#include "ucommandline.h"
#include "ufavourites_io.h"
#include "ucore_tempdir.h"

namespace {

std::string Describe(const TStationArray& stations) {
    std::string out;
    for (const TStation& s : stations) out += "[" + s.Name + "|" + s.Url + "]";
    return out;
}

// The round trip changes nothing but this extension between its passes, so the extension is what
// picks the format.
const char* const Extensions[] = {".m3u", ".pls", ".xspf", ".opml"};

class FavouritesIo : public TempAppFolder {
protected:
    // The favourites file holds exactly `lines`.
    void Favourites(const std::string& lines) { WriteRaw("favoriten.txt", lines); }
    // Reads the file anew on each call, so comparisons see what an import really stored and not
    // what its report claims.
    std::string LoadedFavourites() const {
        TStationArray favourites;
        LoadFavourites(AppFolder, favourites);
        return Describe(favourites);
    }
};

// Names with the characters each format must escape survive the way out and back.
TEST_F(FavouritesIo, EachFormatRoundTrips) {
    // The last two names contain "=" themselves, and "Title2" looks like a PLS key; both would
    // expose a reader or writer that splits at the wrong place.
    const std::string original =
        "Jazz & Soul <live> = https://jazz.example.org/live?a=1&b=2\n"
        "Radio \"Eins\", Berlin = http://eins.example.org:8000/stream\n"
        "Kl\xC3\xA4nge = Title2 = https://klaenge.example.org/x.mp3\n"
        "O'Neil \xE2\x80\x93 =Wave= = https://wave.example.org/\n";
    for (const char* ext : Extensions) {
        SCOPED_TRACE(ext);
        Favourites(original);
        // The expected value comes from the loader itself: the test demands that the round trip
        // changes nothing, without fixing how a line is split into name and address.
        const std::string before = LoadedFavourites();
        const std::string file = Path(std::string("liste") + ext);
        std::string error;
        size_t count = 0;
        ASSERT_TRUE(ExportFavourites(AppFolder, file, error, count)) << error;
        EXPECT_EQ(count, 4u);
        // Empties the list before the import; otherwise all four addresses would be skipped as
        // already present and the comparison would pass without anything having been read.
        Favourites("# leer\n");
        const TImportReport report = ImportFavourites(AppFolder, file);
        ASSERT_TRUE(report.Ok) << report.Text();
        EXPECT_TRUE(report.Skipped.empty()) << report.Text();
        EXPECT_EQ(LoadedFavourites(), before);
    }
}

// The directory's ids go out with the M3U in #EXTINF and come back in beside
// the favourites; favoriten.txt keeps its format.
TEST_F(FavouritesIo, M3uCarriesTheDirectorysStationIdsBothWays) {
    Favourites("Eins = https://one.example.org/\nZwei = https://two.example.org/\n");
    // Of three ids only the first may reach the M3U: the second belongs to an address that is no
    // favourite, the third holds a space and a line break that would tear the #EXTINF line apart.
    ASSERT_TRUE(RememberStationIds(AppFolder, {{"https://one.example.org/", "9617a958-0601-11e8-ae97-9cb654cdbb9a"},
                                               {"https://gone.example.org/", "abc"},
                                               {"https://two.example.org/", "bad id\n"}}));
    const std::string file = Path("ids.m3u");
    std::string error;
    size_t count = 0;
    ASSERT_TRUE(ExportFavourites(AppFolder, file, error, count)) << error;
    // Compared byte for byte: Zwei must get a plain "#EXTINF:-1," with no empty attribute left
    // behind for its refused id.
    EXPECT_EQ(ReadRaw("ids.m3u"), "#EXTM3U\n"
                                  "#EXTINF:-1 radio-browser-uuid=\"9617a958-0601-11e8-ae97-9cb654cdbb9a\",Eins\n"
                                  "https://one.example.org/\n"
                                  "#EXTINF:-1,Zwei\nhttps://two.example.org/\n");

    // With the stored ids gone, whatever LoadStationIds finds after the import can only have come
    // out of the M3U.
    std::filesystem::remove(Path("sender-ids.txt"));
    Favourites("# leer\n");
    const TImportReport report = ImportFavourites(AppFolder, file);
    ASSERT_TRUE(report.Ok) << report.Text();
    EXPECT_TRUE(report.Skipped.empty()) << report.Text();
    EXPECT_EQ(LoadedFavourites(), "[Eins|https://one.example.org/][Zwei|https://two.example.org/]");
    const TStationIds ids = LoadStationIds(AppFolder);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.at("https://one.example.org/"), "9617a958-0601-11e8-ae97-9cb654cdbb9a");
    EXPECT_EQ(ReadRaw("favoriten.txt").find("uuid"), std::string::npos) << "favoriten.txt keeps its format";
    EXPECT_NE(ReadRaw("favoriten.txt").find("Eins = https://one.example.org/"), std::string::npos);

    // An id in a file from elsewhere that is no id is not taken.
    WriteRaw("bad.m3u", "#EXTM3U\n#EXTINF:-1 radio-browser-uuid=\"../x y\",Drei\nhttps://three.example.org/\n");
    // A bad id does not fail the import; the id alone is dropped.
    EXPECT_TRUE(ImportFavourites(AppFolder, Path("bad.m3u")).Ok);
    EXPECT_EQ(LoadStationIds(AppFolder).count("https://three.example.org/"), 0u);
}

// Import keeps the file's order, takes no address twice and says what it left out.
TEST_F(FavouritesIo, ImportMergesAndReports) {
    Favourites("Alt = https://old.example.org/\n");
    // Five entries, of which Zwei and Eins are new. "Alt doppelt" repeats a favourite, "Zwei
    // nochmal" repeats an address from this same file, and "Datei" is no web address. The comma
    // inside the quoted tvg-logo must not be taken for the one that starts the name.
    WriteRaw("in.m3u",
             "#EXTM3U\n#EXTINF:-1 tvg-logo=\"a,b\",Zwei\nhttps://two.example.org/\n"
             "#EXTINF:-1,Alt doppelt\nhttps://old.example.org/\n"
             "#EXTINF:-1,Eins\nhttps://one.example.org/\n"
             "#EXTINF:-1,Zwei nochmal\nhttps://two.example.org/\n"
             "#EXTINF:-1,Datei\nfile:///etc/passwd\n");
    const TImportReport report = ImportFavourites(AppFolder, Path("in.m3u"));
    ASSERT_TRUE(report.Ok) << report.Error;
    EXPECT_EQ(LoadedFavourites(),
              "[Alt|https://old.example.org/][Zwei|https://two.example.org/][Eins|https://one.example.org/]");
    EXPECT_EQ(report.Taken.size(), 2u);
    ASSERT_EQ(report.Skipped.size(), 3u);
    // The refused address stands last in the file but first in Skipped, so these indices do not
    // follow the file's order.
    EXPECT_EQ(report.Skipped[0].Why, "keine gültige http- oder https-Adresse");
    EXPECT_EQ(report.Skipped[1].Why, "schon unter den Favoriten");
    EXPECT_NE(report.Text().find("2 Sender übernommen, 3 übersprungen"), std::string::npos) << report.Text();
    // Nothing new the second time; the file stays as it was.
    const std::string file = ReadRaw("favoriten.txt");
    // Now every usable address is already a favourite, the two taken a moment ago included.
    EXPECT_TRUE(ImportFavourites(AppFolder, Path("in.m3u")).Taken.empty());
    EXPECT_EQ(ReadRaw("favoriten.txt"), file);
}

// Hostile or broken files: bounded, refused with a reason, the favourites untouched.
TEST_F(FavouritesIo, HostileFilesAreBounded) {
    std::string many = "[playlist]\n";
    // Ten entries more than an import may take, numbered from 1 as PLS does; the viele.pls case
    // expects exactly MaxImportStations of them.
    for (size_t i = 1; i <= MaxImportStations + 10; ++i)
        many += "File" + std::to_string(i) + "=https://s" + std::to_string(i) + ".example.org/\n";
    // Ok and Taken are separate because a readable file may still yield nothing: lang.m3u holds
    // one address longer than MaxAddressBytes, so it gives true and 0. The explicit length in
    // binaer.xspf keeps the leading NUL, which would otherwise end the string at once.
    struct TCase {
        const char* Name;
        std::string Bytes;
        bool Ok;
        size_t Taken;
    } cases[] = {
        {"gross.m3u", std::string(MaxPlaylistBytes + 1, '#'), false, 0},
        {"leer.pls", "", false, 0},
        {"binaer.xspf", std::string("\0\xFF<track><location>\x01\x02", 20), false, 0},
        {"offen.xspf", "<playlist><trackList><track><location>https://a.example.org/</location>", false, 0},
        {"offen.opml", "<opml><body><outline text=\"A\" URL=\"https://a.example.org/", false, 0},
        {"lang.m3u", "https://a.example.org/" + std::string(MaxAddressBytes, 'x') + "\n", true, 0},
        {"schema.opml", "<outline text=\"J\" URL=\"javascript:alert(1)\"/><outline text=\"B\" URL=\"https://b.example.org/\"/>",
         true, 1},
        {"viele.pls", many, true, MaxImportStations},
        {"name.pls", "File1=https://c.example.org/\nTitle1=" + std::string(5000, 'n') + "\x1B[31m\n", true, 1},
        {"ordner.m3u", "", false, 0},  // a folder, made below
        {"fremd.txt", "https://d.example.org/\n", false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Back to one favourite for every case, so the count at the end is 1 plus what this case
        // took, and exactly 1 after a refused file.
        Favourites("Alt = https://old.example.org/\n");
        if (std::string(c.Name) == "ordner.m3u") std::filesystem::create_directory(Path(c.Name));
        else WriteRaw(c.Name, c.Bytes);
        const TImportReport report = ImportFavourites(AppFolder, Path(c.Name));
        EXPECT_EQ(report.Ok, c.Ok) << report.Text();
        EXPECT_EQ(report.Taken.size(), c.Taken);
        EXPECT_FALSE(report.Text().empty());
        // For name.pls this means that the title of more than 5000 bytes was cut, not that its
        // station was refused.
        for (const TStation& s : report.Taken) EXPECT_LE(s.Name.size(), 256u);
        TStationArray favourites;
        LoadFavourites(AppFolder, favourites);
        EXPECT_EQ(favourites.size(), 1 + c.Taken);
    }
}

TEST_F(FavouritesIo, CommandLineNamesImportAndExport) {
    const TCommandLine import = ParseCommandLine({"--import", "liste.opml"});
    EXPECT_EQ(import.Kind, ckImport);
    EXPECT_EQ(import.File, "liste.opml");
    EXPECT_EQ(ParseCommandLine({"--export", "x.xspf"}).Kind, ckExport);
    // Without a file name there is nothing to write to, and a station address beside --import is
    // refused rather than ignored.
    EXPECT_EQ(ParseCommandLine({"--export"}).Kind, ckError);
    EXPECT_EQ(ParseCommandLine({"--import", "a.m3u", "https://a.example.org/"}).Kind, ckError);
}

}  // namespace
