// The command line: klangwerft-player [ADDRESS | FILE.pls | FILE.m3u | FILE.m3u8],
// --import FILE, --export FILE, --help and --version. Playlist files are read here, in the process that
// was started, so a running player only ever receives a station.
#pragma once

#include <string>
#include <vector>

#include "ucore_stations.h"

// Addresses longer than this are refused, on the command line and from
// another start of the player.
constexpr size_t MaxAddressBytes = 8 * 1024;
// A playlist file larger than this is no playlist.
constexpr int64_t MaxPlaylistBytes = 1024 * 1024;

enum TCommandKind { ckRun, ckHelp, ckVersion, ckError, ckImport, ckExport };

struct TCommandLine {
    TCommandKind Kind = ckRun;
    TStation Station;   // to play at once; empty Url: nothing given
    std::string Error;  // German, for standard error (ckError)
    std::string File;   // the station list to read (ckImport) or write (ckExport)
};

// `args` without the program name.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);
// The first stream address of a .pls/.m3u/.m3u8 file with its title, if any.
bool ReadPlaylistFile(const std::string& path, TStation& station, std::string& error);
// http or https, at most MaxAddressBytes, nothing but visible ASCII.
bool IsPlayableAddress(const std::string& address);
std::string UsageText();
std::string VersionText();
