// The Debian package as `make package` makes it: its files, its
// dependencies, and what lintian, appstreamcli, desktop-file-validate and man
// say about it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "programs.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Checks the finished Debian package from outside. One test has cpack build it in a scratch
// folder, unpacks it and compares its contents, dependency fields and validator reports with fixed
// expectations. Tool output goes through two helpers, one making a sorted set of lines, the other
// picking report lines by severity letter. The second test builds no package; it holds the built
// program's help text against the manual page sources. The set below must match exactly, so a file
// added to or dropped from the package needs the same change here.
const std::set<std::string> PackageFiles = {
    "./usr/bin/klangwerft-player",
    "./usr/lib/klangwerft-player/klangwerft-player",
    "./usr/lib/klangwerft-player/libbass.so",
    "./usr/lib/klangwerft-player/libbassenc.so",
    "./usr/lib/klangwerft-player/libkwdecode.so",
    "./usr/lib/klangwerft-player/player.ico",
    "./usr/lib/klangwerft-player/stations.xml",
    "./usr/share/applications/klangwerft-player.desktop",
    "./usr/share/doc/klangwerft-player/changelog.gz",
    "./usr/share/doc/klangwerft-player/copyright",
    "./usr/share/icons/hicolor/16x16/apps/klangwerft-player.png",
    "./usr/share/icons/hicolor/24x24/apps/klangwerft-player.png",
    "./usr/share/icons/hicolor/32x32/apps/klangwerft-player.png",
    "./usr/share/icons/hicolor/48x48/apps/klangwerft-player.png",
    "./usr/share/icons/hicolor/64x64/apps/klangwerft-player.png",
    "./usr/share/icons/hicolor/128x128/apps/klangwerft-player.png",
    "./usr/share/icons/hicolor/256x256/apps/klangwerft-player.png",
    "./usr/share/man/de/man1/klangwerft-player.1.gz",
    "./usr/share/man/man1/klangwerft-player.1.gz",
    "./usr/share/metainfo/de.klangwerft.player.metainfo.xml",
};

std::set<std::string> Lines(const std::string& text) {
    // The set sorts the lines and folds duplicates into one, so callers can compare content but
    // not order or count.
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

// Lines of lintian's or appstreamcli's report of the given kinds ("E", "W").
std::string Tagged(const std::string& report, const std::string& kinds) {
    // "E: x" passes with kinds "EW", "I: x" does not. Every hit ends in a newline, so an empty
    // result means no line of those kinds.
    std::string found;
    for (const std::string& line : Lines(report))
        if (line.size() > 1 && line[1] == ':' && kinds.find(line[0]) != std::string::npos) found += line + "\n";
    return found;
}

// `make package`'s cpack run into a scratch folder, the package unpacked beside it.
struct BuiltPackage {
    // A constructor cannot return a result, so failure is left in Made and Log; a test must check
    // Made before using Deb or Root().
    BuiltPackage() {
        std::string out, err;
        Made = kwtest::ExitCode({"cpack", "--config", std::string(KW_BUILD_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B",
                                 Temp.Path().string()},
                                &out, &err) == 0;
        Log = out + err;
        for (const auto& entry : fs::directory_iterator(Temp.Path()))
            if (entry.path().extension() == ".deb") Deb = entry.path().string();
        // Short-circuiting skips the unpacking when cpack failed or left no .deb, and Made is then
        // false.
        Made = Made && !Deb.empty() && kwtest::RunProgram({"dpkg-deb", "-x", Deb, Root().string()});
    }
    fs::path Root() const { return Temp.Path() / "root"; }

    // Must stay a member with its own initializer: the constructor body already hands its path to
    // cpack.
    kwtest::TempFolder Temp{"kwpackage"};
    bool Made = false;
    std::string Deb, Log;
};

TEST(Package, BuildsWithItsFilesAndDependenciesAndPassesLintianAndTheValidators) {
    const BuiltPackage package;
    ASSERT_TRUE(package.Made) << package.Log;
        const fs::path root = package.Root();
    std::set<std::string> files;
    for (const std::string& line : Lines(kwtest::RunAndRead({"dpkg-deb", "-c", package.Deb}))) {
        // A listing line has mode, owner, size and date before the path, which starts at the first
        // "./". Folders end in a slash and are skipped. A link reads "./usr/bin/klangwerft-player
        // -> ../lib/..." and is cut at the arrow; without an arrow, find gives npos and the whole
        // path stays.
        const std::string path = line.substr(line.find("./"));
        if (path.back() != '/') files.insert(path.substr(0, path.find(" -> ")));
    }
    EXPECT_EQ(files, PackageFiles);
    // The relative target, seen from usr/bin, leads to usr/lib, so it also holds inside the
    // unpacked tree.
    EXPECT_EQ(fs::read_symlink(root / "usr/bin/klangwerft-player"), "../lib/klangwerft-player/klangwerft-player");

    const std::string depends = kwtest::RunAndRead({"dpkg-deb", "-f", package.Deb, "Depends"});
    const std::string recommends = kwtest::RunAndRead({"dpkg-deb", "-f", package.Deb, "Recommends"});
    // A substring match, so version limits and suffixed names such as libcurl4t64 pass as well.
    for (const char* library : {"libgtk2.0-0", "libcurl4", "libpulse0", "libmpg123-0", "libc6"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    // FFmpeg only for the decoding library that loads when a stream needs it.
    EXPECT_EQ(depends.find("libav"), std::string::npos) << depends;
    // In this loop the name package is the library string and hides the BuiltPackage; package.Deb
    // is reachable again after it.
    for (const char* package : {"lame", "libnotify-bin", "libavformat", "libavcodec"})
        EXPECT_NE(recommends.find(package), std::string::npos) << package << " in " << recommends;

    std::string out, err;
    EXPECT_EQ(kwtest::ExitCode({"lintian", "--pedantic", "--fail-on", "error,warning", package.Deb}, &out, &err), 0)
        << out << err;
    EXPECT_EQ(Tagged(out, "EW"), "") << out << err;

    out.clear();
    EXPECT_EQ(kwtest::ExitCode({"appstreamcli", "validate", "--no-net", "--pedantic",
                                (root / "usr/share/metainfo/de.klangwerft.player.metainfo.xml").string()},
                               &out, &err),
              0)
        << out << err;
    // AppStream 0.16 does not know <developer> yet, which 1.0 asks for.
    EXPECT_EQ(Tagged(out, "EWP"), "") << out;
    // With no info lines the loop checks nothing, so a validator that knows the tag passes too.
    for (const std::string& line : Lines(Tagged(out, "I")))
        EXPECT_NE(line.find("unknown-tag developer"), std::string::npos) << line;

    out.clear();
    EXPECT_EQ(kwtest::ExitCode({"desktop-file-validate", (root / "usr/share/applications/klangwerft-player.desktop").string()},
                               &out, &err),
              0);
    // The validator can print warnings and still exit with 0, so its output has to be empty as
    // well.
    EXPECT_EQ(out + err, "");
    const std::string entry = kwtest::ReadFile(root / "usr/share/applications/klangwerft-player.desktop");
    // The newlines on both sides make this match a whole line, not the tail of a key like TryExec.
    EXPECT_NE(entry.find("\nExec=klangwerft-player %U\n"), std::string::npos) << entry;

    // As lintian renders manual pages: every groff warning counts.
    for (const char* page : {"usr/share/man/man1/klangwerft-player.1.gz", "usr/share/man/de/man1/klangwerft-player.1.gz"}) {
        out.clear();
        // Emptied for each page, so the check of err below cannot trip over text from an earlier
        // command.
        err.clear();
        EXPECT_EQ(kwtest::ExitCode({"env", "LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80", "man", "--warnings", "-E",
                                    "UTF-8", "-l", "-Tutf8", "-Z", (root / page).string()},
                                   &out, &err),
                  0)
            << page;
        // groff warnings go to stderr without having to change the exit status, hence this second
        // check.
        EXPECT_EQ(err, "") << page;
    }
}

// --help and the manual page name the same options, exit statuses and variable.
TEST(Package, HelpAndManualPageSayTheSameThings) {
    const std::string help = kwtest::RunAndRead({std::string(KW_BIN_DIR) + "/klangwerft-player", "--help"});
    const std::string page = kwtest::ReadFile(fs::path(KW_SOURCE_DIR) / "docs/man/klangwerft-player.1");
    const std::string german = kwtest::ReadFile(fs::path(KW_SOURCE_DIR) / "docs/man/klangwerft-player.de.1");
    // These are roff sources, where a hyphen in an option is written "\-"; the help text further
    // down is searched for plain hyphens.
    for (const std::string& text : {page, german}) {
        for (const char* option : {"\\-h", "\\-\\-help", "\\-\\-version", "KLANGWERFT_LOG", "XDG_CONFIG_HOME",
                                   "XDG_DATA_HOME", ".pls", ".m3u8"})
            EXPECT_NE(text.find(option), std::string::npos) << option;
        for (const char* status : {"\n.B 0\n", "\n.B 1\n", "\n.B 2\n"}) EXPECT_NE(text.find(status), std::string::npos);
    }
    for (const char* said : {"-h, --help", "--version", "KLANGWERFT_LOG", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "0 bei Erfolg", "1 wenn", "2 bei", "DATEI.m3u8"})
        EXPECT_NE(help.find(said), std::string::npos) << said;
    const std::string parts = "net,hls,engine,decode,output,player,api,enc";
    EXPECT_NE(help.find(parts), std::string::npos);
    // .RB sets its arguments alternately in roman and bold without gaps, so this renders as "(net,
    // hls, engine, ...)". It must keep the names and order of parts above.
    const std::string listed = ".RB ( net \", \" hls \", \" engine \", \" decode \", \" output \", \" player \", "
                               "\" api \", \" enc )";
    for (const std::string& text : {page, german}) EXPECT_NE(text.find(listed), std::string::npos);
}

}  // namespace
