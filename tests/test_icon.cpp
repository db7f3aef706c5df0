// The program icon read at the sizes a desktop shows: the images chosen
// from the shipped .ico, and damaged files that give none.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "uicon.h"

namespace {

std::string ShippedIcon() { return std::string(KW_BIN_DIR) + "/player.ico"; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string WriteTemp(const std::string& data) {
    char pattern[] = "/tmp/kwicon.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    std::ofstream(pattern, std::ios::binary | std::ios::trunc) << data;
    return pattern;
}

TEST(Icon, ShippedIconGivesEachAskedSizeOnce) {
    const std::vector<TPixbufPtr> icons = LoadIconSizes(ShippedIcon(), {16, 24, 32, 48});
    ASSERT_EQ(icons.size(), 4u);
    const int expected[] = {16, 24, 32, 48};
    for (size_t i = 0; i < icons.size(); ++i) {
        EXPECT_EQ(gdk_pixbuf_get_width(icons[i].get()), expected[i]);
        EXPECT_EQ(gdk_pixbuf_get_height(icons[i].get()), expected[i]);
    }
    // Between the file's sizes the next larger one, beyond them the largest, each once.
    const std::vector<TPixbufPtr> between = LoadIconSizes(ShippedIcon(), {20, 22, 1000});
    ASSERT_EQ(between.size(), 2u);
    EXPECT_EQ(gdk_pixbuf_get_width(between[0].get()), 24);
    EXPECT_EQ(gdk_pixbuf_get_width(between[1].get()), 256);
}

TEST(Icon, DamagedFilesGiveNoImage) {
    const std::string good = ReadAll(ShippedIcon());
    ASSERT_GT(good.size(), 22u);
    std::string pointsOutside = good;
    pointsOutside[6 + 12] = char(0xFF);  // the first image's offset far past the end
    pointsOutside[6 + 15] = char(0x7F);
    std::string manyEntries = good.substr(0, 6);
    manyEntries[4] = char(0xFF);  // 65535 entries in a 6-byte file
    manyEntries[5] = char(0xFF);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not an icon", "\x89PNG\r\n\x1a\n and more"},
        {"header only, many entries", manyEntries},
        {"cut inside the directory", good.substr(0, 20)},
        {"cut inside the first image", good.substr(0, 200)},
    };
    for (const auto& [what, data] : cases) {
        const std::string path = WriteTemp(data);
        EXPECT_TRUE(LoadIconSizes(path, {16, 48}).empty()) << what;
        std::remove(path.c_str());
    }
    // One entry pointing outside: the others are still read.
    const std::string path = WriteTemp(pointsOutside);
    const std::vector<TPixbufPtr> rest = LoadIconSizes(path, {16});
    std::remove(path.c_str());
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(gdk_pixbuf_get_width(rest[0].get()), 24);
    EXPECT_TRUE(LoadIconSizes("/nonexistent/player.ico", {16}).empty());
}

}  // namespace
