// The player's folder check (cmake/check_layers.cmake over src/layers.cmake, run by the build): the
// tree as it is passes; a copy with one planted include against the folders
// (GTK in a folder without a window, the window's header in the core, a
// folder not declared, a "../") fails and names the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "programs.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

const fs::path PlayerSource = fs::path(KW_SOURCE_DIR) / "src";
const fs::path CheckScript = fs::path(KW_SOURCE_DIR) / "cmake" / "check_layers.cmake";

int CheckFolders(const fs::path& src, std::string* report) {
    return kwtest::ExitCode({KW_CMAKE_COMMAND, "-DROOT=" + src.string(), "-DTABLE=" + (src / "layers.cmake").string(),
                             "-DLAYERS=KW_PLAYER_LAYERS", "-DDEPS=KW_PLAYER_DEPS_", "-DNO_GTK=KW_PLAYER_WITHOUT_GTK",
                             "-DHEADER_HOMES=ON", "-DKIND=folder", "-P", CheckScript.string()},
                            report, report);
}

// A fresh copy of the player's folder in `temp` with `line` added to `file`.
fs::path PlantedCopy(const kwtest::TempFolder& temp, const char* file, const char* line) {
    const fs::path copy = temp / "src";
    fs::remove_all(copy);
    fs::copy(PlayerSource, copy, fs::copy_options::recursive);
    std::ofstream(copy / file, std::ios::app) << "\n" << line << "\n";
    return copy;
}

TEST(PlayerFolders, TheTreePassesTheCheck) {
    std::string report;
    EXPECT_EQ(CheckFolders(PlayerSource, &report), 0) << report;
}

TEST(PlayerFolders, APlantedIncludeAgainstTheFoldersFails) {
    const struct {
        const char* File;
        const char* Include;
        const char* Report;
    } cases[] = {
        {"core/uplayer_core.cpp", "#include <gtk/gtk.h>", "src/core/uplayer_core.cpp: <gtk/gtk.h>: the folder core builds without GTK"},
        {"base/ucore.cpp", "  #  include <gdk/gdkkeysyms.h>", "the folder base builds without GTK"},
        {"core/uplayer_core.cpp", "#include \"umain.h\"", "src/core/uplayer_core.cpp: \"umain.h\" is in window"},
        {"recording/urecorder.h", "#include \"ucontrols.h\"", "which the folder recording does not declare"},
        {"directory/uradiobrowser.cpp", "#include \"uplayer_core.h\"", "is in core, which the folder directory does not declare"},
        {"desktop/utray.cpp", "#include \"../window/umain.h\"", "src/desktop/utray.cpp: \"../window/umain.h\" reaches out"},
    };
    kwtest::TempFolder temp("kwfolders");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Include);
        std::string report;
        EXPECT_NE(CheckFolders(PlantedCopy(temp, c.File, c.Include), &report), 0);
        EXPECT_NE(report.find(c.Report), std::string::npos) << report;
    }
    // GLib is allowed in the core; the window may use GTK and the core.
    const struct {
        const char* File;
        const char* Include;
    } allowed[] = {{"core/ustate.cpp", "#include <glib.h>"}, {"window/umain_lists.cpp", "#include \"uplayer_core.h\""}};
    for (const auto& a : allowed) {
        std::string report;
        EXPECT_EQ(CheckFolders(PlantedCopy(temp, a.File, a.Include), &report), 0) << report;
    }
}

}  // namespace
