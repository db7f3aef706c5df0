// The titles heard: kept across a restart in verlauf.txt, bounded, and a
// hostile file loses only what cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_folder.h"
#include "utitle_history.h"

namespace {

using kwtest::TempFolder;

const std::string GoodLine = "2026-12-18 14:05:09\tAlpha\thttp://127.0.0.1:9/a\tBand - Lied\n";

class TitleHistory : public ::testing::Test {
protected:
    std::string Path() const { return (Folder / HistoryFileName).string(); }
    TempFolder Folder{"kwhistory"};
};

TEST_F(TitleHistory, KeptAcrossARestartNewestFirstAndAtMost500) {
    const TDateTime start = EncodeDateTime(2026, 12, 18, 10, 0, 0);
    {
        // A long run first, kept nowhere: the oldest titles give way.
        TTitleHistory earlier("");
        for (int i = 0; i < 505; ++i)
            earlier.Add(start + i * OneMinute, i % 2 ? "Beta" : "Alpha", "http://127.0.0.1:9/a",
                        "Band - Lied " + std::to_string(i));
        EXPECT_EQ(earlier.Entries().size(), TTitleHistory::MaxEntries);
        std::ofstream(Path()) << HistoryFileText(earlier.Entries());
        TTitleHistory history(Path());
        EXPECT_EQ(history.Entries().size(), TTitleHistory::MaxEntries);
        EXPECT_EQ(history.Entries().back().Title, "Band - Lied 5");
        EXPECT_EQ(history.Entries().front().Title, "Band - Lied 504");
        // The newest title again on its station (a reconnect) is no new entry;
        // on another station it is.
        EXPECT_EQ(history.Add(start, "Alpha", "", "Band - Lied 504"), 0u);
        EXPECT_NE(history.Add(start, "Gamma", "", "Band - Lied 504"), 0u);
        // Nothing in a title or name can break its line.
        EXPECT_NE(history.Add(start, "Del\ttA\nX", "http://x/\r\n", "Titel\tmit\nUmbruch\x01"), 0u);
    }
    const TTitleHistory again(Path());
    const THistoryList& entries = again.Entries();
    ASSERT_EQ(entries.size(), TTitleHistory::MaxEntries);
    EXPECT_EQ(entries[0].Title, "Titel mit Umbruch");
    EXPECT_EQ(entries[0].Station, "Del tA X");
    EXPECT_EQ(entries[1].Station, "Gamma");
    EXPECT_EQ(entries[2].Title, "Band - Lied 504");
    EXPECT_EQ(entries[2].Station, "Alpha");
    EXPECT_EQ(entries[2].StationUrl, "http://127.0.0.1:9/a");
    EXPECT_NEAR(entries[2].Time, start + 504 * OneMinute, OneSecond / 2);
    EXPECT_EQ(entries.back().Title, "Band - Lied 7");  // the oldest went
    // Rewritten atomically: no temporary file is left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Folder.Path())) ++files;
    EXPECT_EQ(files, 1u);
}

// Each file keeps its readable lines, in their order, and nothing else breaks.
TEST_F(TitleHistory, AHostileFileLosesOnlyItsUnreadableLines) {
    struct TCase {
        const char* Name;
        std::string Text;
        size_t Entries;
    };
    std::string many;
    for (int i = 0; i < 2000; ++i) many += GoodLine;
    const TCase cases[] = {
        {"garbage", std::string("\0\xFF\xFE garbage\n\t\t\t\n", 16) + GoodLine + "\x80\x81\t\t\t\n", 1},
        {"a line of a megabyte", GoodLine + std::string(1 << 20, 'x') + "\t\t\t\n" + GoodLine, 2},
        {"bad dates and fields",
         "2026-13-40 25:61:61\tA\tu\tT\n2026-12-18 14:05:09\tA\tu\n" + GoodLine +
             "2026-12-18 14:05:09\tA\tu\tT\textra\n2026-12-18 14:05:09\tA\tu\t   \n",
         1},
        {"invalid UTF-8", "2026-12-18 14:05:09\tA\xE4\tu\tT\n" + GoodLine, 1},
        {"a byte-order mark and CR LF", "\xEF\xBB\xBF# Kommentar\r\n2026-12-18 14:05:09\tA\tu\tT\r\n", 1},
        {"more lines than kept", many, TTitleHistory::MaxEntries},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(Path(), std::ios::binary | std::ios::trunc) << c.Text;
        TTitleHistory history(Path());
        EXPECT_EQ(history.Entries().size(), c.Entries);
        // It goes on as usual: the next title is added and kept.
        history.Add(Now(), "Alpha", "", "Neu");
        EXPECT_EQ(TTitleHistory(Path()).Entries().front().Title, "Neu");
    }
    // A huge file is read only as far as its entries can reach.
    std::filesystem::resize_file(Path(), 1LL << 32);
    EXPECT_LE(TTitleHistory(Path()).Entries().size(), TTitleHistory::MaxEntries);
    // Something that is no file reads as an empty history.
    std::filesystem::remove(Path());
    std::filesystem::create_directory(Path());
    EXPECT_TRUE(TTitleHistory(Path()).Entries().empty());
}

}  // namespace
