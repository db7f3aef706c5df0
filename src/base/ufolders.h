// Where the player keeps its files. A program folder the user may write
// holds everything, as a portable copy, `make run` and `make install` have
// it. An installed program folder (one the user may not write, or one under
// /usr but not /usr/local) keeps only the program files; the user's files
// then go to the XDG folders of the user who runs the player.
// Thread: found once at start, then read only.
#pragma once

#include <string>

struct TFolders {
    // A portable program folder: everything lives in `programFolder`.
    // Implicit: most callers (and every test) hand over one folder.
    TFolders(std::string programFolder);
    TFolders() = default;

    std::string Program;     // executable, engine libraries, stations.xml, player.ico, lame
    std::string User;        // favoriten.txt, player.ini, termine.txt, the single-instance lock
    std::string Data;        // suche.txt
    std::string Recordings;  // recordings (no trailing "/")
    std::string Buffers;     // holds the hidden folder of the timeshift and look-back buffers (no trailing "/")
    std::string Cache;       // what can be fetched again (station logos); created when first written
    bool Installed = false;
};

// The user's XDG places, absolute paths without a trailing "/".
struct TXdgPlaces {
    std::string ConfigHome;  // $XDG_CONFIG_HOME, else ~/.config
    std::string DataHome;    // $XDG_DATA_HOME, else ~/.local/share
    std::string Music;       // XDG_MUSIC_DIR of user-dirs.dirs, else the home folder
    std::string CacheHome = {};  // $XDG_CACHE_HOME, else ~/.cache; empty: the data folder's cache
};

// The folders for a program folder (trailing "/") and its writability.
TFolders FoldersFor(const std::string& programFolder, bool programFolderWritable, const TXdgPlaces& places);
// True when the player may keep the user's files beside the program: the
// folder lies outside /usr (or in /usr/local) and the user may write it
// (root only where the owner's write bit is set, as for the data files).
bool IsWritableProgramFolder(const std::string& folder);
// The calling user's XDG places, as GLib reads them from the environment and
// user-dirs.dirs.
TXdgPlaces UserXdgPlaces();
// The folders of the running executable.
TFolders RunningFolders();
// Creates the user's folders of an installed player (mode 0700 where new);
// false when one cannot be made. A portable folder exists already.
bool CreateUserFolders(const TFolders& folders);
