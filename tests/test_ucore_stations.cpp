// Station list file, station arrays and the favourites file.
#include <filesystem>

#include "ucore_tempdir.h"
#include "ucore_stations.h"
#include "ucore_text.h"

namespace {

// Puts a whole list into one string, so that a single comparison covers number, order, name,
// address and bitrate. An empty list gives an empty string; the logo is left out and needs its own
// check.
std::string Describe(const TStationArray& stations) {
    std::string out;
    for (const TStation& s : stations) out += "[" + s.Name + "|" + s.Url + "|" + s.Bitrate + "]";
    return out;
}

class StationList : public TempAppFolder {
protected:
    std::string Load(const std::string& xml) {
        WriteRaw("stations.xml", xml);
        // The stale entry shows whether a load replaces the caller's array or merely appends to
        // it.
        TStationArray stations{{"stale", "x", ""}};
        LoadStations(AppFolder, stations);
        return Describe(stations);
    }
};

TEST_F(StationList, ReadsStationsLeniently) {
    // Tags must match exactly, so <Station> and <station id="1"> open nothing, and a station
    // without its closing tag is dropped. A blank address drops the station, while a missing name
    // is filled with the host of the address. XML comments are not recognised, so a station inside
    // one is read.
    const std::pair<std::string, std::string> cases[] = {
        {"<?xml version=\"1.0\"?>\n<stations>\n<station>\n<Name>Jazz &amp; Soul</Name>\n"
         "<Url> https://jazz.example.org/live </Url>\n<Bitrate>128</Bitrate>\n</station>\n</stations>\n",
         "[Jazz & Soul|https://jazz.example.org/live|128]"},
        {"<station><Url>http://host.example.org:8000/a</Url></station>",
         "[host.example.org|http://host.example.org:8000/a|]"},
        {"<station><Name>Blank</Name><Url>   </Url></station><station><Url>u://b</Url></station>",
         "[b|u://b|]"},
        {"<Station><Url>u://a</Url></Station><station id=\"1\"><Url>u://b</Url></station>", ""},
        {"<station><Url>u://a</Url></station><station><Url>u://b</Url>", "[a|u://a|]"},
        {"<station><Name>One</Name><Url>u://same</Url></station>"
         "<station><Name>Two</Name><Url>u://same</Url></station>",
         "[One|u://same|][Two|u://same|]"},
        {"<station><Name>A &amp;lt; B</Name><Url>u://a</Url></station>", "[A &lt; B|u://a|]"},
        {"<station><Name>\r\nTwo\r\nLines\r\n</Name><Url>u://a</Url></station>", "[Two\nLines|u://a|]"},
        {"<!-- <station><Url>u://c</Url></station> -->", "[c|u://c|]"},
        // A second opening tag before the close joins the first station.
        {"<station><Name>N1</Name><station><Url>u://d</Url></station>", "[N1|u://d|]"},
        // An address longer than any real one is dropped with its station.
        {"<station><Name>Long</Name><Url>u://" + std::string(MaxAddressLength, 'x') +
             "</Url></station><station><Url>u://e</Url></station>",
         "[e|u://e|]"},
    };
    // Two stations with the same address both survive here, as repeats are dealt with by
    // MergeStations. Entities are decoded once: "&amp;lt;" becomes "&lt;" and not "<".
    for (const auto& [xml, expected] : cases) EXPECT_EQ(Load(xml), expected) << xml;
}

TEST_F(StationList, MissingFileAndLatin1File) {
    TStationArray stations{{"stale", "x", ""}};
    LoadStations(AppFolder, stations);
    // Without a stations.xml the load still empties the array.
    EXPECT_TRUE(stations.empty());

    EXPECT_EQ(Load("<station>\n<Name>S\xFC" "dwest</Name>\n<Url>u://s</Url>\n</station>\n"),
              "[S\xC3\xBC" "dwest|u://s|]");
}

TEST(StationArrays, MergeKeepsFirstOccurrence) {
    const TStationArray favourites = {{"Fav", "u://1", ""}, {"Fav dup", "u://1", ""}, {"F2", "u://2", ""}};
    const TStationArray list = {{"List", "u://2", "128"}, {"L3", "u://3", "64"}, {"L3b", "u://3", ""}};
    const TStationArray merged = MergeStations(favourites, list);
    EXPECT_EQ(Describe(merged), "[Fav|u://1|][F2|u://2|][L3|u://3|64]");
    // Either side alone loses only its own repeats.
    EXPECT_EQ(Describe(MergeStations(favourites, {})), "[Fav|u://1|][F2|u://2|]");
    EXPECT_EQ(Describe(MergeStations({}, list)), "[List|u://2|128][L3|u://3|64]");
    EXPECT_TRUE(ContainsUrl(merged, "u://3"));
    EXPECT_FALSE(ContainsUrl(merged, "U://3"));
    TStationArray one;
    AddStationUnique(one, {"a", "u://a", ""});
    // The second call changes nothing: the address is already there, and the different name does
    // not count.
    AddStationUnique(one, {"b", "u://a", ""});
    EXPECT_EQ(Describe(one), "[a|u://a|]");
}

TEST(FavouriteLine, ParseStationLine) {
    struct Case {
        std::string line;
        bool isStation;
        std::string name, url;
    };
    const Case cases[] = {
        {"Radio Eins = https://r1.example.org/live.mp3  # my comment", true, "Radio Eins",
         "https://r1.example.org/live.mp3"},
        {"  https://only.example.org:8000/x  ", true, "only.example.org", "https://only.example.org:8000/x"},
        {"Loud | HTTPS://Caps.Example.org/A", true, "Loud", "HTTPS://Caps.Example.org/A"},
        {"Tabbed\thttp://t.example.org/a\t128", true, "Tabbed", "http://t.example.org/a"},
        {"Name == | =  http://n.example.org", true, "Name", "http://n.example.org"},
        {"See http://a.example.org = https://b.example.org", true, "See", "http://a.example.org"},
        {"; old = http://old.example.org", false, "", ""},
        {"# comment http://x.example.org", false, "", ""},
        {"", false, "", ""},
        {"no address here", false, "", ""},
        {"ftp://files.example.org", false, "", ""},
        // Found by fuzzing: control characters end an address as blanks do,
        // else a rewrite of the line cuts them off.
        {"https://h\x01\x02 \x03/x", true, "h", "https://h"},  // controls end the address
        {"|x|||\x01\x02|| http://a", true, "|x", "http://a"},  // every separator goes
        {"Max = http://" + std::string(MaxAddressLength - 7, 'm'), true, "Max",
         "http://" + std::string(MaxAddressLength - 7, 'm')},
        {"Long = http://" + std::string(MaxAddressLength - 6, 'l'), false, "", ""},
    };
    for (const auto& c : cases) {
        // A new station for each row keeps values of an earlier line from passing as the result of
        // this one.
        TStation station;
        ASSERT_EQ(ParseStationLine(c.line, station), c.isStation) << c.line;
        // For a rejected line just the return value counts; what the station then holds is not
        // checked.
        if (!c.isStation) continue;
        EXPECT_EQ(station.Name, c.name) << c.line;
        EXPECT_EQ(station.Url, c.url) << c.line;
        // The 128 after the address in the tabbed line is not taken as a bitrate.
        EXPECT_EQ(station.Bitrate, "") << c.line;
    }
}

// Builds a little-endian file with its byte order mark: the low byte of each unit goes first, so
// "S" (0053) becomes 53 00.
std::string Utf16Le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

class Favourites : public TempAppFolder {
protected:
    TStationArray Load() {
        // As with the station list, the stale entry must be gone after the load.
        TStationArray favourites{{"stale", "x", ""}};
        LoadFavourites(AppFolder, favourites);
        return favourites;
    }
};

TEST_F(Favourites, DefaultFileHasTwoPresetStations) {
    // No favoriten.txt exists yet, so this load has to write the default file as well as return
    // its stations.
    const TStationArray favourites = Load();
    ASSERT_EQ(favourites.size(), 2u);
    // rfind with start position 0 can match at the very beginning alone, so this tests for a
    // prefix.
    for (const TStation& s : favourites) EXPECT_EQ(s.Url.rfind("https://", 0), 0u) << s.Url;
    const std::string text = ReadRaw("favoriten.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
    EXPECT_EQ(text.rfind("# Klangwerft Player - Favoriten\n#\n# Eine Zeile pro Sender:    Name = Adresse\n", 0), 0u);
    EXPECT_NE(text.find("\n# Nach dem Speichern im Player auf \"Favoriten\" klicken, um die Liste neu zu laden.\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n\n# Weitere Beispiele (# am Anfang entfernen):\n# Mein Lieblingssender = https://"),
              std::string::npos);
    // "/stream.mp3" and the line end are 12 characters, so the file has to end with a complete
    // line.
    EXPECT_EQ(text.substr(text.size() - 12), "/stream.mp3\n");

    // Deleting the file brings the defaults back at the next load.
    std::filesystem::remove(Path("favoriten.txt"));
    EXPECT_EQ(Load().size(), 2u);
}

TEST_F(Favourites, LinkToExistingFileCountsAsExisting) {
    WriteRaw("mine.txt", "Mine = http://mine.example.org\n");
    std::filesystem::create_symlink("mine.txt", Path("favoriten.txt"));
    // If the link did not count as an existing file, the load would bring the two presets instead
    // of this one station.
    EXPECT_EQ(Describe(Load()), "[Mine|http://mine.example.org|]");
    AddFavourite(AppFolder, "Other", "http://other.example.org");
    EXPECT_TRUE(std::filesystem::is_symlink(Path("favoriten.txt")));
    EXPECT_EQ(ReadRaw("mine.txt"), "Mine = http://mine.example.org\nOther = http://other.example.org\n");
}

TEST_F(Favourites, AddAndRemoveKeepOtherLines) {
    WriteRaw("favoriten.txt", "# mine\r\n\r\nA = http://a.example.org\r\nA again http://a.example.org\r\n"
                              "B = http://b.example.org\r\n; C = http://a.example.org\r\n");
    // CR and LF each become a blank and the blank at the end is trimmed, which gives "Two  Lines"
    // with two blanks.
    AddFavourite(AppFolder, "Two\r\nLines ", "http://c.example.org");
    // A blank name is replaced by the host, without the port 8000.
    AddFavourite(AppFolder, "  ", "https://host.example.org:8000/x");
    EXPECT_EQ(Describe(Load()),
              "[A|http://a.example.org|][A again|http://a.example.org|][B|http://b.example.org|]"
              "[Two  Lines|http://c.example.org|][host.example.org|https://host.example.org:8000/x|]");

    // Both lines with this address go, whatever their name or separator. The line starting with
    // ";" holds the same address but is a comment, so it stays.
    RemoveFavourite(AppFolder, "http://a.example.org");
    // An address that is not in the file removes nothing.
    RemoveFavourite(AppFolder, "http://nothing.example.org");
    EXPECT_EQ(ReadRaw("favoriten.txt"),
              "# mine\n\nB = http://b.example.org\n; C = http://a.example.org\n"
              "Two  Lines = http://c.example.org\n"
              "host.example.org = https://host.example.org:8000/x\n");
}

// A logo's address rides after the station's address, where a reader that
// knows nothing of it stops reading the line; only a web address that stays
// one word is written, and read.
TEST_F(Favourites, LogoAddressFollowsTheStationsAddress) {
    WriteRaw("favoriten.txt", "Hand = http://h.example.org/live # mine logo=https://h.example.org/h.png\n"
                              "Fremd = http://f.example.org/live logo=file:///etc/passwd\n");
    // The blank in "a b.png" would end the address early and ftp is no web address, so these two
    // stations are written without a logo.
    ASSERT_TRUE(AddFavourites(AppFolder, {{"Logo", "http://s.example.org/live", "", "https://s.example.org/l.png"},
                                          {"Blank", "http://b.example.org/live", "", "https://b.example.org/a b.png"},
                                          {"Ftp", "http://t.example.org/live", "", "ftp://t.example.org/l.png"}}));
    EXPECT_EQ(ReadRaw("favoriten.txt"),
              "Hand = http://h.example.org/live # mine logo=https://h.example.org/h.png\n"
              "Fremd = http://f.example.org/live logo=file:///etc/passwd\n"
              "Logo = http://s.example.org/live  logo=https://s.example.org/l.png\n"
              "Blank = http://b.example.org/live\nFtp = http://t.example.org/live\n");
    const TStationArray read = Load();
    ASSERT_EQ(read.size(), 5u);
    // The first logo is found although comment text stands before it. The file: address is not
    // taken as a logo, yet its line stays in the file unchanged.
    const std::string logos[] = {"https://h.example.org/h.png", "", "https://s.example.org/l.png", "", ""};
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].Logo, logos[i]) << read[i].Name;
    // The blank before "logo=" ends the station's address, so the logo does not become part of it.
    EXPECT_EQ(read[2].Url, "http://s.example.org/live");
    RemoveFavourite(AppFolder, "http://s.example.org/live");
    EXPECT_EQ(Load().size(), 4u);
}

// "#1 Hits = ..." would be a comment: the favourite was lost.
TEST_F(Favourites, NameThatLooksLikeACommentKeepsTheFavourite) {
    // An empty file counts as existing; with a missing one the preset stations would get into the
    // list.
    WriteRaw("favoriten.txt", "");
    AddFavourite(AppFolder, "#1 Hits", "http://hits.example.org");
    // Nothing is left of this name once the comment signs and blanks at its start are gone, so the
    // host is used.
    AddFavourite(AppFolder, "; #", "http://semi.example.org");
    EXPECT_EQ(Describe(Load()), "[1 Hits|http://hits.example.org|][semi.example.org|http://semi.example.org|]");
}

// A name is written so that the reader finds the favourite's own address:
// a name holding an address once redirected the favourite there.
TEST_F(Favourites, HostileNamesKeepTheirAddress) {
    // The two-byte letter in the address shows whether the line is still read as UTF-8. Read as
    // ISO-8859-1, C3 A4 would turn into four bytes and the address would no longer match.
    const std::string good = "http://good.example.org/s\xC3\xA4nger?good=1";
    // A blank put in after "http:" or "https:" stops the reader from finding an address inside the
    // name, in any case of letters. Comment signs, control characters and byte order marks go from
    // the start of the name and separators from its end, while those in the middle stay, as in "A
    // | B = C".
    const std::pair<std::string, std::string> cases[] = {
        {"Evil http://127.0.0.1:9201/s?mode=evil evil", "Evil http: //127.0.0.1:9201/s?mode=evil evil"},
        {"HTTPS://evil.example.org/", "HTTPS: //evil.example.org/"},
        {"x hTtP:///evil", "x hTtP: ///evil"},
        {"#\x01# http://evil.example.org", "http: //evil.example.org"},
        {"\xEF\xBB\xBF# https://evil.example.org", "https: //evil.example.org"},
        // Not UTF-8: the reader would take the whole line, address too, as ISO-8859-1.
        {"S\xE4nger http://evil.example.org", "S\xC3\xA4nger http: //evil.example.org"},
        {"Tab\thttp://e.example.org\r\nhttp://f.example.org", "Tab http: //e.example.org  http: //f.example.org"},
        {"Jazz = ", "Jazz"},
        {"A | B = C", "A | B = C"},
    };
    for (const auto& [name, shown] : cases) {
        WriteRaw("favoriten.txt", "");
        AddFavourite(AppFolder, name, good);
        const TStationArray favourites = Load();
        // Both a lost favourite and an extra one made from the name would show in this count.
        ASSERT_EQ(favourites.size(), 1u) << name << "\n" << ReadRaw("favoriten.txt");
        EXPECT_EQ(favourites[0].Url, good) << name;
        EXPECT_EQ(favourites[0].Name, shown) << name;
        // Removal looks for the address as the reader sees it, so it works just when the line
        // still parses to the address that was added.
        RemoveFavourite(AppFolder, good);
        EXPECT_TRUE(Load().empty()) << name;
    }
}

TEST_F(Favourites, AddressWithLineBreakStaysOnOneLine) {
    WriteRaw("favoriten.txt", "");
    // The line break becomes a blank. The reader ends the address there, so the rest of the text
    // stays on the line but makes no second station.
    AddFavourite(AppFolder, "X", "http://x.example.org/a\nInjected = http://evil.example.org");
    EXPECT_EQ(Load().size(), 1u);
    EXPECT_EQ(ReadRaw("favoriten.txt"), "X = http://x.example.org/a Injected = http://evil.example.org\n");
}

TEST_F(Favourites, RewriteKeepsEncoding) {
    struct Case {
        std::string name, original, expected;
    };
    // A byte order mark and UTF-16 survive the rewrite, while an ISO-8859-1 line comes back as
    // UTF-8. CRLF becomes LF in UTF-16 too.
    const Case cases[] = {
        {"utf8 mark", "\xEF\xBB\xBFS\xC3\xBC" "d = http://s.example.org\n",
         "\xEF\xBB\xBFS\xC3\xBC" "d = http://s.example.org\nN = http://n.example.org\n"},
        {"utf16le", Utf16Le(u"S=http://s\r\n"),
         Utf16Le(u"S=http://s\nN = http://n.example.org\n")},
        {"latin1", "S\xFC" "d = http://s.example.org\n",
         "S\xC3\xBC" "d = http://s.example.org\nN = http://n.example.org\n"},
    };
    for (const auto& c : cases) {
        WriteRaw("favoriten.txt", c.original);
        AddFavourite(AppFolder, "N", "http://n.example.org");
        EXPECT_EQ(ReadRaw("favoriten.txt"), c.expected) << c.name;
        // Reading again shows that the added line is in the same encoding as the old one; mixed
        // encodings would spoil one of the two stations.
        EXPECT_EQ(Load().size(), 2u) << c.name;
    }
}

TEST_F(Favourites, UnreadableFileIsLeftAlone) {
    std::filesystem::create_directory(Path("favoriten.txt"));
    // The stale entry is cleared even though nothing can be read, and no presets take its place.
    EXPECT_TRUE(Load().empty());
    // Neither call may put a file in place of the folder.
    AddFavourite(AppFolder, "N", "http://n.example.org");
    RemoveFavourite(AppFolder, "http://n.example.org");
    EXPECT_TRUE(std::filesystem::is_directory(Path("favoriten.txt")));
}

}  // namespace
