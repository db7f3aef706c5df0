// The player's folders, portable or installed; see ufolders.h.
#include "ufolders.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "ucore_folder.h"

namespace {

constexpr const char* AppName = "klangwerft-player";

// An empty folder turns into "/", the root of the file system, so a path that may be empty has to
// be checked before the call.
std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// A lone "/" stays as it is, while "/home/u//" becomes "/home/u".
std::string WithoutSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// New folders, parents included, are the user's alone.
bool MakeFolder(const std::string& folder) {
    // An existing folder also counts as success here, so the check below looks at what is really
    // there; with an error code it returns false instead of throwing.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

}  // namespace

// Members are set in the order the struct declares them, so Program is filled before the others
// copy it, and Recordings before Buffers. An empty Program leaves Cache empty instead of naming
// "/cache/".
TFolders::TFolders(std::string programFolder)
    : Program(std::move(programFolder)), User(Program), Data(Program), Recordings(RecordingsFolder(Program)),
      Buffers(Recordings), Cache(Program.empty() ? std::string() : WithSlash(Program) + "cache/") {}

TFolders FoldersFor(const std::string& programFolder, bool programFolderWritable, const TXdgPlaces& places) {
    if (programFolderWritable) return TFolders(programFolder);
    TFolders folders;
    folders.Program = programFolder;
    folders.User = WithSlash(WithoutSlash(places.ConfigHome) + "/" + AppName);
    folders.Data = WithSlash(WithoutSlash(places.DataHome) + "/" + AppName);
    folders.Recordings = WithoutSlash(places.Music) + "/Klangwerft";
    // Data already ends in "/": a DataHome of "/home/u/.local/share" gives
    // "/home/u/.local/share/klangwerft-player/Puffer".
    folders.Buffers = folders.Data + "Puffer";
    folders.Cache = places.CacheHome.empty() ? folders.Data + "cache/"
                                             : WithSlash(WithoutSlash(places.CacheHome) + "/" + AppName);
    folders.Installed = true;
    return folders;
}

bool IsWritableProgramFolder(const std::string& folder) {
    // /usr belongs to the package manager; /usr/local is the administrator's own.
    if (folder.rfind("/usr/", 0) == 0 && folder.rfind("/usr/local/", 0) != 0) return false;
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (access(folder.c_str(), W_OK | X_OK) != 0) return false;
    // For root, access() grants writing whatever the mode says, so the owner's write bit decides:
    // 0755 passes, 0555 does not.
    return geteuid() != 0 || (st.st_mode & S_IWUSR) != 0;
}

TXdgPlaces UserXdgPlaces() {
    TXdgPlaces places;
    places.ConfigHome = WithoutSlash(g_get_user_config_dir());
    places.DataHome = WithoutSlash(g_get_user_data_dir());
    places.CacheHome = WithoutSlash(g_get_user_cache_dir());
    const char* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
    // GLib returns null when no music folder is set up.
    places.Music = WithoutSlash(music && *music ? music : g_get_home_dir());
    return places;
}

TFolders RunningFolders() {
    const std::string program = ExecutableFolder();
    const bool writable = IsWritableProgramFolder(program);
    return writable ? TFolders(program) : FoldersFor(program, false, UserXdgPlaces());
}

bool CreateUserFolders(const TFolders& folders) {
    // Only User and Data are made here; Recordings, Buffers and Cache may still be missing
    // afterwards.
    if (!folders.Installed) return true;
    return MakeFolder(folders.User) && MakeFolder(folders.Data);
}
