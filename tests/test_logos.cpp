// Station logos: fetched from a server on loopback within their limits,
// decoded, kept in a bounded cache and shown in the window; whatever fails
// ends in the station's tile.
#include <gtest/gtest.h>

#include <utime.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "directory_server.h"
#include "form_fixture.h"
#include "logo_images.h"
#include "pixels.h"
#include "process_memory.h"
#include "ucontrols.h"
#include "temp_folder.h"
#include "ulistbox.h"
#include "ulogocache.h"
#include "ulogofetch.h"
#include "ulogoimage.h"
#include "ustationlogos.h"
#include "wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reply = kwtest::DirectoryServer::Reply;

namespace {

constexpr uint32_t Red = 0xD01010, Blue = 0x1030C0, Green = 0x10A040;

// A web server for logos: fixed answers by path, 404 for the rest.
class LogoSite {
public:
    explicit LogoSite(std::map<std::string, Reply> routes)
        : Routes(std::move(routes)), Server([this](const std::string& target) {
              const auto found = Routes.find(target);
              return found == Routes.end() ? Reply{404, "nicht da"} : found->second;
          }) {}
    std::string Url(const std::string& path) const { return Server.Base() + path; }
    const std::map<std::string, Reply> Routes;
    kwtest::DirectoryServer Server;
};

// The colour of a picture's middle pixel (0xRRGGBB).
uint32_t MiddleColour(const GdkPixbuf* image) {
    const int n = gdk_pixbuf_get_n_channels(image);
    const guchar* p = gdk_pixbuf_read_pixels(image) + (gdk_pixbuf_get_height(image) / 2) * gdk_pixbuf_get_rowstride(image) +
                      (gdk_pixbuf_get_width(image) / 2) * n;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Runs the main loop (where the logos' results arrive) until `done` holds.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return kwtest::WaitFor(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return done();
        },
        limit);
}

class Logos : public ::testing::Test {
protected:
    kwtest::TempFolder Temp{"kwlogos"};
    std::string LogoFolder() const { return Temp.Folder() + "logos/"; }
};

// Every source a station may name, good and hostile, at once: each fetch is
// bounded (bytes, pixels, time, schemes) and what fails ends in the tile.
TEST_F(Logos, EachSourceEndsInItsLogoOrTheTile) {
    std::string tenMegabytes = kwtest::SolidPng(8, 8, Red);
    tenMegabytes.resize(10 * 1024 * 1024, '\x7F');
    const std::string bomb = kwtest::HugeBlankPng(20000);
    ASSERT_LT(bomb.size(), 256u * 1024) << "the bomb must pass the byte limit";
    const LogoSite site({
        {"/logo.png", {200, kwtest::SolidPng(64, 48, Red)}},
        {"/home/", {200, "<!DOCTYPE html><html><head><link rel=\"icon\" href=\"/small.png\">"
                         "<LINK REL='apple-touch-icon' HREF='touch.png'></head></html>"}},
        {"/home/touch.png", {200, kwtest::SolidPng(180, 180, Blue)}},
        {"/small.png", {200, kwtest::SolidPng(16, 16, Red)}},
        {"/plain/", {200, "<html><body>Kein Symbol</body></html>"}},
        {"/favicon.ico", {200, kwtest::SolidPng(32, 32, Green)}},
        {"/big.png", {200, tenMegabytes}},
        {"/bomb.png", {200, bomb}},
        {"/wide.png", {200, kwtest::SolidPng(600, 20, Red)}},
        {"/slow.png", {200, "", true}},
        {"/garbage.png", {200, std::string("\x89PNG\r\n\x1A\n", 8) + std::string(5000, '\x42')}},
        {"/text", {200, "Dies ist kein Bild."}},
    });
    struct Case {
        std::string Name, Source;
        uint32_t Colour;  // 0: the tile
        int Width;
    };
    const std::vector<Case> cases = {
        {"Gut", site.Url("/logo.png"), Red, 64},
        {"Startseite", site.Url("/home/"), Blue, LogoKeptPixels},  // the touch icon, scaled down
        {"Ohne Verweis", site.Url("/plain/"), Green, 32},          // the site's /favicon.ico
        {"Zehn Megabyte", site.Url("/big.png"), 0, 0},
        {"Bombe", site.Url("/bomb.png"), 0, 0},
        {"Zu breit", site.Url("/wide.png"), 0, 0},
        {"Langsam", site.Url("/slow.png"), 0, 0},
        {"Müll", site.Url("/garbage.png"), 0, 0},
        {"Text", site.Url("/text"), 0, 0},
        {"Fehlt", site.Url("/missing.png"), 0, 0},
        {"Datei", "file:///etc/hostname", 0, 0},
    };
    int changes = 0;
    TStationLogos logos(Temp.Folder(), [&] { ++changes; });
    std::vector<TStation> stations;
    for (size_t i = 0; i < cases.size(); ++i)
        stations.push_back({cases[i].Name, "http://127.0.0.1:9/station" + std::to_string(i), "", cases[i].Source});
    kwtest::PeakMemory memory;
    for (const TStation& s : stations) EXPECT_EQ(logos.Picture(s), nullptr) << "nothing before it arrived";
    // Five seconds a logo, three at a time, and room for a loaded machine.
    ASSERT_TRUE(PumpUntil([&] {
        return std::all_of(stations.begin(), stations.end(), [&](const TStation& s) { return logos.Settled(s); });
    }, 40s));
    EXPECT_LT(memory.GrowthKb(), 200 * 1024) << "an image was decoded beyond its limits";
    EXPECT_GT(changes, 0);
    const TLogoCache cache(LogoFolder());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const GdkPixbuf* picture = logos.Picture(stations[i]);
        const std::string file = logos.DesktopFile(stations[i]);
        ASSERT_FALSE(file.empty()) << c.Name;
        EXPECT_EQ(kwtest::ReadFile(file).substr(0, 4), "\x89PNG") << c.Name;
        if (c.Colour == 0) {
            EXPECT_EQ(picture, nullptr) << c.Name;
            EXPECT_NE(file, cache.PathFor(c.Source)) << c.Name << ": the tile stands for it";
            const TPixbufPtr tile = LoadLogoFile(file);
            ASSERT_TRUE(tile) << c.Name;
            const int side = gdk_pixbuf_get_width(tile.get());
            const guchar* p = gdk_pixbuf_read_pixels(tile.get()) + (side / 8) * gdk_pixbuf_get_rowstride(tile.get()) +
                              (side / 2) * gdk_pixbuf_get_n_channels(tile.get());
            EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], LogoTileColour(c.Name)) << c.Name;
            continue;
        }
        ASSERT_NE(picture, nullptr) << c.Name;
        EXPECT_EQ(MiddleColour(picture), c.Colour) << c.Name;
        EXPECT_EQ(gdk_pixbuf_get_width(picture), c.Width) << c.Name;
        EXPECT_EQ(file, cache.PathFor(c.Source)) << c.Name;
    }
    EXPECT_EQ(site.Server.Count("/slow.png"), 1) << "a failed logo is not asked for again";
}

// A newer source for a station replaces the running fetch, whose late result
// is dropped; the hung transfer is given up.
TEST_F(Logos, NewerRequestSupersedesTheRunningOne) {
    const LogoSite site({{"/slow.png", {200, "", true}}, {"/logo.png", {200, kwtest::SolidPng(20, 20, Red)}}});
    TStationLogos logos(Temp.Folder(), {});
    TStation station{"S", "http://127.0.0.1:9/s", "", site.Url("/slow.png")};
    EXPECT_EQ(logos.Picture(station), nullptr);
    ASSERT_TRUE(kwtest::WaitFor([&] { return site.Server.Hanging() == 1; }, 10s));
    station.Logo = site.Url("/logo.png");
    EXPECT_EQ(logos.Picture(station), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return logos.Settled(station); }, 20s));
    ASSERT_NE(logos.Picture(station), nullptr);
    EXPECT_EQ(MiddleColour(logos.Picture(station)), Red);
    EXPECT_TRUE(kwtest::WaitFor([&] { return site.Server.Hanging() == 0; }, 10s)) << "the old fetch still runs";
    PumpUntil([] { return false; }, 200ms);  // the old result, if any, arrives and is dropped
    EXPECT_EQ(MiddleColour(logos.Picture(station)), Red);
}

// Scrolling past many rows asks for many logos: the waiting ones are
// bounded, the oldest go first and are told as dropped, so they are asked
// for again when they are drawn again.
TEST_F(Logos, WaitingRequestsAreBoundedOldestFirst) {
    const LogoSite site({{"/slow.png", {200, "", true}}});
    std::mutex lock;
    std::vector<std::string> dropped;
    TLogoFetcher fetcher(TLogoCache(LogoFolder()), {}, [&](TLogoResult r) {
        std::lock_guard guard(lock);
        if (r.Dropped) dropped.push_back(r.Key);
    });
    const size_t asked = TLogoFetcher::MaxWaiting + 2 * TLogoFetcher::Workers;
    for (size_t i = 0; i < asked; ++i) fetcher.Request("station" + std::to_string(i), site.Url("/slow.png"));
    std::lock_guard guard(lock);
    // The workers took up to three before the waiting line filled up.
    EXPECT_GE(dropped.size(), asked - TLogoFetcher::MaxWaiting - TLogoFetcher::Workers);
    EXPECT_LE(dropped.size(), asked - TLogoFetcher::MaxWaiting);
    for (const std::string& key : dropped)
        EXPECT_LT(std::stoul(key.substr(7)), 3u * TLogoFetcher::Workers) << key << " is no old request";
}

// The cache keeps one file per address, named by its hash, and stays below
// its limit by removing the file used longest ago.
TEST_F(Logos, CacheDropsTheLeastRecentlyUsedBeyondItsLimit) {
    const TLogoCache cache(LogoFolder(), 10 * 1024);
    const std::string png(3 * 1024, 'p');
    const auto age = [](const std::string& path, int seconds) {
        const time_t when = time(nullptr) - seconds;
        const utimbuf times{when, when};
        utime(path.c_str(), &times);
    };
    const std::string a = cache.Store("https://a.example.org/a.png", png);
    age(a, 400);
    const std::string b = cache.Store("https://b.example.org/b.png", png);
    age(b, 300);
    const std::string c = cache.Store("https://c.example.org/c.png", png);
    age(c, 200);
    EXPECT_EQ(cache.Find("https://a.example.org/a.png"), a);  // used now: the newest
    const std::string d = cache.Store("https://d.example.org/d.png", png);
    for (const std::string& kept : {a, c, d}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(cache.Find("https://b.example.org/b.png"), "");
    for (const auto& entry : fs::directory_iterator(LogoFolder())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.size(), 44u) << name << ": a hash and .png, nothing else";
        EXPECT_EQ(name.find("example"), std::string::npos) << name;
    }
    EXPECT_EQ(cache.Store("https://e.example.org/e.png", std::string(11 * 1024, 'p')), "") << "larger than the cache";
}

TEST(PageIcon, TheBestIconAPageNames) {
    const std::string page = "https://radio.example.org/sender/start.html";
    struct Case {
        std::string Html, Icon;
    };
    const Case cases[] = {
        {"<link rel=\"icon\" href=\"/favicon.png\">", "https://radio.example.org/favicon.png"},
        {"<link rel='shortcut icon' href='img/i.ico'>", "https://radio.example.org/sender/img/i.ico"},
        {"<LINK HREF=//cdn.example.org/i.png REL=ICON>", "https://cdn.example.org/i.png"},
        {"<link rel=icon href=a.png><link rel=apple-touch-icon href=b.png>", "https://radio.example.org/sender/b.png"},
        {"<link rel=\"stylesheet\" href=\"s.css\"><link rel=\"iconic\" href=\"x.png\">", ""},
        {"<link rel=\"icon\" href=\"data:image/png;base64,AAAA\">", ""},
        {"<link rel=\"icon\" href=\"javascript:alert(1)\">", ""},
        {"<link rel=\"icon\" href=\"ftp://f.example.org/i.png\">", ""},
        {"<link rel=\"icon\" href=\"/no-end.png\"", ""},
        {std::string(70 * 1024, ' ') + "<link rel=icon href=/late.png>", ""},  // beyond the page's head
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FindPageIcon(c.Html, page), c.Icon) << c.Html.substr(0, 80);
}

// The lists and the now-playing panel show the logo; a station without one
// shows its tile.
class LogosInTheWindow : public FormFixture {
protected:
    LogosInTheWindow() { AutoCreateForm = false; }
};

TEST_F(LogosInTheWindow, RowsAndPanelShowTheLogoOrTheTile) {
    const LogoSite site({{"/logo.png", {200, kwtest::SolidPng(40, 40, Red)}}});
    WriteProgramFile("favoriten.txt", "Mit Logo = http://127.0.0.1:9/a  logo=" + site.Url("/logo.png") +
                                          "\nOhne = http://127.0.0.1:9/b\n");
    CreateForm();
    ASSERT_TRUE(Form);
    ASSERT_EQ(Form->Core().Lists().Shown().size(), 2u);
    const TStation withLogo = Form->Core().Lists().Shown()[0], without = Form->Core().Lists().Shown()[1];
    Pump();  // the rows are drawn: the logo is asked for
    ASSERT_TRUE(PumpUntil([&] { return Form->StationLogos().Settled(withLogo); }, 20000));
    const int rowHeight = ListBoxRowHeight(Form->StationList()), width = ListBoxClientWidth(Form->StationList());
    // The middle of the row's logo square.
    const int x = Scale96(14) + (rowHeight - 2 * Scale96(4)) / 2, y = rowHeight / 2;
    auto row = [&](int index) {
        return kwtest::PixelAfter(width, rowHeight, x, y,
                                  [&](cairo_t* cr) { Form->DrawStationItem(cr, index, 0, false); });
    };
    EXPECT_EQ(row(0), Red);
    // The tile's colour above its initial.
    EXPECT_EQ(kwtest::PixelAfter(width, rowHeight, x, Scale96(4) + (rowHeight - 2 * Scale96(4)) / 8,
                                 [&](cairo_t* cr) { Form->DrawStationItem(cr, 1, 0, false); }),
              LogoTileColour(without.Name));

    Form->Core().PlayRow(0);
    GtkAllocation a;
    gtk_widget_get_allocation(Form->PanelLogo(), &a);
    EXPECT_GT(a.width, rowHeight) << "larger than in the list";
    EXPECT_EQ(kwtest::PixelAfter(a.width, a.height, a.width / 2, a.height / 2,
                                 [&](cairo_t* cr) { Form->PaintPanelLogo(cr); }),
              Red);
    // A recording of it gets the logo as its files' cover; a station with only its tile gets none.
    const std::string cover = Form->Core().LiveRecordRequest(rkInstant).CoverFile;
    EXPECT_FALSE(cover.empty());
    EXPECT_EQ(cover, Form->StationLogos().DesktopFile(withLogo));
    Form->Core().PlayRow(1);
    EXPECT_EQ(Form->Core().LiveRecordRequest(rkInstant).CoverFile, "");
}

}  // namespace
