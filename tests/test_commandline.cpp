// The command line of the real executable (help, version, unusable
// arguments) and the playlist files it may name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "programs.h"
#include "temp_folder.h"
#include "ucommandline.h"

namespace {

struct PlaylistCase {
    const char* Label;
    const char* File;
    const char* Content;
    const char* Url;   // empty: refused
    const char* Name;
};

TEST(PlaylistFile, FirstStreamAddressAndItsTitle) {
    const PlaylistCase cases[] = {
        {"pls with title", "a.pls", "[playlist]\nNumberOfEntries=1\nFile1=http://h:8000/s\nTitle1=Jazz Radio\n",
         "http://h:8000/s", "Jazz Radio"},
        {"pls keys in any case, CR LF, other schemes skipped", "b.PLS",
         "[Playlist]\r\nfile1=rtsp://h/x\r\nfile2=https://h/y\r\ntitle2=Zwei\r\ntitle1=Eins\r\n", "https://h/y",
         "Zwei"},
        {"m3u with EXTINF", "c.m3u", "#EXTM3U\n#EXTINF:-1,Klassik \xC3\x9C\n\nhttp://h/k\n", "http://h/k",
         "Klassik \xC3\x9C"},
        {"m3u8 master playlist", "d.m3u8",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\nhttps://h/live/index.m3u8\n", "https://h/live/index.m3u8", ""},
        {"plain list of paths", "e.m3u", "/home/a/b.mp3\nmusik.mp3\n", "", ""},
        {"HLS media playlist of segments", "f.m3u8",
         "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nhttp://h/seg1.ts\n", "", ""},
        {"empty pls", "g.pls", "[playlist]\nNumberOfEntries=0\n", "", ""},
    };
    kwtest::TempFolder folder("kwplaylist");
    for (const PlaylistCase& c : cases) {
        SCOPED_TRACE(c.Label);
        ASSERT_TRUE(kwtest::WriteFile(folder / c.File, c.Content));
        TStation station;
        std::string error;
        const bool found = ReadPlaylistFile((folder / c.File).string(), station, error);
        EXPECT_EQ(found, *c.Url != 0) << error;
        if (!found) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(station.Url, c.Url);
        EXPECT_EQ(station.Name, c.Name);
    }
}

struct CommandCase {
    const char* Label;
    std::vector<std::string> Args;
    int Exit;
    const char* Out;  // the start of standard output
    const char* Err;  // a part of standard error
};

TEST(CommandLine, HelpVersionAndUnusableArguments) {
    kwtest::TempFolder folder("kwcommand");
    kwtest::WriteFile(folder / "leer.m3u", "#EXTM3U\n# nichts\n");
    kwtest::WriteFile(folder / "liste.txt", "http://h/s\n");
    const std::string longAddress = "http://127.0.0.1/" + std::string(MaxAddressBytes, 'a');
    std::string hugePls = "[playlist]\nNumberOfEntries=100001\n";
    for (int i = 1; i <= 100001; ++i) hugePls += "File" + std::to_string(i) + "=http://h.example/s\n";
    kwtest::WriteFile(folder / "riesig.pls", hugePls);
    // A name that would colour the terminal and forge a second line of the player.
    const std::string forged = (folder / "evil\x1b[31mrot\n klangwerft-player: forged.pls").string();
    const CommandCase cases[] = {
        {"help", {"--help"}, 0, "Aufruf: klangwerft-player [ADRESSE | DATEI.pls | DATEI.m3u | DATEI.m3u8]\n", ""},
        {"short help", {"-h"}, 0, "Aufruf: klangwerft-player", ""},
        {"version", {"--version"}, 0, "klangwerft-player 1.0.0\n", ""},
        {"unknown option", {"--lautstaerke=5"}, 2, "", "klangwerft-player: Unbekannte Option"},
        {"other scheme", {"ftp://h/s.mp3"}, 2, "", "weder eine Adresse"},
        {"address without host", {"http:///s"}, 2, "", "keine gültige Adresse"},
        {"address over 8 KB", {longAddress}, 2, "", "zu lang"},
        {"missing playlist", {(folder / "fehlt.pls").string()}, 2, "", "gibt es nicht"},
        {"playlist without address", {(folder / "leer.m3u").string()}, 2, "", "keine Senderadresse"},
        {"not a playlist", {(folder / "liste.txt").string()}, 2, "", "weder eine Adresse"},
        {"a folder", {folder.Path().string() + "/.pls"}, 2, "", "gibt es nicht"},
        {"two addresses", {"http://h/a", "http://h/b"}, 2, "", "nur eine Adresse"},
        {"playlist over 1 MB", {(folder / "riesig.pls").string()}, 2, "", "ist zu groß für eine Wiedergabeliste"},
        {"escape sequence and newline in a file name", {forged}, 2, "", "evil?[31mrot? klangwerft-player: forged.pls"},
        {"import without a file", {"--import"}, 2, "", "braucht genau eine Datei"},
        {"import and an address", {"--import", "a.m3u", "http://h/s"}, 2, "", "braucht genau eine Datei"},
        {"import of a missing file", {"--import", (folder / "fehlt.opml").string()}, 4, "", "gibt es nicht"},
        {"import of no station list", {"--import", (folder / "liste.txt").string()}, 4, "", "keine Senderliste"},
        {"export to an unknown ending", {"--export", (folder / "aus.txt").string()}, 4, "", "keine bekannte Endung"},
        {"credentials in an unusable address", {"http://hoerer:geheim@h.example/\xC3\xA4?token=zugang"}, 2, "",
         "„http://***@h.example/\xC3\xA4?token=***“ ist keine gültige Adresse."},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // A run that does not end would start a player: the timeout ends it.
        std::vector<std::string> command{"timeout", "30", std::string(KW_BIN_DIR) + "/klangwerft-player"};
        command.insert(command.end(), c.Args.begin(), c.Args.end());
        std::string out, err;
        EXPECT_EQ(kwtest::ExitCode(command, &out, &err), c.Exit) << out << err;
        EXPECT_EQ(out.rfind(c.Out, 0), 0u) << out;
        EXPECT_NE(err.find(c.Err), std::string::npos) << err;
        EXPECT_LE(err.size(), 1024u) << "the message repeats the whole argument";
        EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
        for (const char* secret : {"geheim", "zugang"}) EXPECT_EQ(err.find(secret), std::string::npos) << err;
        EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 2) << err;
        if (c.Exit == 0) EXPECT_EQ(err, "");
    }
}

}  // namespace
