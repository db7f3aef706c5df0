// Where the player keeps the user's files: beside a program folder the user
// may write, in the XDG folders beside an installed one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_folder.h"
#include "ufolders.h"

namespace fs = std::filesystem;

namespace {

// FoldersFor is given the program folder, whether it is writable, and these XDG places, and the
// first tests compare the paths it returns without touching the disk. The later tests use
// temporary folders to check the writability decision and the folders really created. Only the
// data place ends in a slash, yet the expected paths have exactly one at each joint.
const TXdgPlaces Places{"/home/u/.config", "/home/u/.local/share/", "/home/u/Musik", "/home/u/.cache"};

TEST(Folders, WritableProgramFolderKeepsEverythingBesideTheProgram) {
    const TFolders f = FoldersFor("/opt/kw/", true, Places);
    EXPECT_FALSE(f.Installed);
    // Program, user and data files share one folder here, and none of the XDG places may show up
    // in the result.
    for (const std::string& folder : {f.Program, f.User, f.Data}) EXPECT_EQ(folder, "/opt/kw/");
    EXPECT_EQ(f.Recordings, "/opt/kw/AUFNAHME");
    EXPECT_EQ(f.Buffers, "/opt/kw/AUFNAHME");
    EXPECT_EQ(f.Cache, "/opt/kw/cache/");
}

TEST(Folders, InstalledProgramFolderSendsTheUsersFilesToTheXdgFolders) {
    const TFolders f = FoldersFor("/usr/lib/klangwerft-player/", false, Places);
    EXPECT_TRUE(f.Installed);
    EXPECT_EQ(f.Program, "/usr/lib/klangwerft-player/");
    EXPECT_EQ(f.User, "/home/u/.config/klangwerft-player/");
    EXPECT_EQ(f.Data, "/home/u/.local/share/klangwerft-player/");
    EXPECT_EQ(f.Recordings, "/home/u/Musik/Klangwerft");
    // Buffers part from the recordings here: they go below the data folder and stay out of the
    // user's music.
    EXPECT_EQ(f.Buffers, "/home/u/.local/share/klangwerft-player/Puffer");
    EXPECT_EQ(f.Cache, "/home/u/.cache/klangwerft-player/");
}

TEST(Folders, WritabilityFollowsTheUserAndNeverCountsUsr) {
    kwtest::TempFolder temp("kwfolders");
    EXPECT_TRUE(IsWritableProgramFolder(temp.Folder()));
    ASSERT_EQ(chmod(temp.Path().c_str(), 0555), 0);
    // Root may write anything: the owner's write bit decides, as for the data files.
    EXPECT_FALSE(IsWritableProgramFolder(temp.Folder()));
    ASSERT_EQ(chmod(temp.Path().c_str(), 0755), 0);
    // The parent is writable again, so only the missing folder itself can be the reason for the
    // refusal.
    EXPECT_FALSE(IsWritableProgramFolder(temp.Folder() + "missing/"));
    EXPECT_FALSE(IsWritableProgramFolder("/usr/lib/"));
    // /usr/local is not ruled out the way /usr/lib is; there the answer is whatever access() says
    // on this machine.
    EXPECT_EQ(IsWritableProgramFolder("/usr/local/"), access("/usr/local/", W_OK) == 0);
}

TEST(Folders, InstalledUserFoldersAreMadePrivately) {
    kwtest::TempFolder temp("kwfolders");
    // Neither config nor data exists yet below the temporary folder, so CreateUserFolders has to
    // make the parents as well.
    const TFolders f = FoldersFor("/usr/lib/klangwerft-player/", false,
                                  {temp.Path().string() + "/config", temp.Path().string() + "/data", "/nowhere"});
    ASSERT_TRUE(CreateUserFolders(f));
    for (const std::string& folder : {f.User, f.Data}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        // The mask drops the file type bits and leaves the permissions: owner only.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(CreateUserFolders(TFolders("/nowhere/")));  // a portable folder exists already
}

}  // namespace
