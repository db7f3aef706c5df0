// The tray as a StatusNotifierItem, with a real player on a private session
// bus and a fake org.kde.StatusNotifierWatcher in the test: the item
// registers, its tooltip and menu are the tray's, a click on "Stopp" in the
// exported menu stops playback, and the item registers again with a watcher
// that comes back.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_sni_watcher.h"
#include "icecast_source.h"
#include "private_bus.h"
#include "private_sink.h"
#include "programs.h"
#include "temp_folder.h"
#include "wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The source sends here and player.ini points here, so both must use this one name.
const char* const Mount = "/tray.mp3";
// A reply of a call on `bus`, nullptr on failure.
GVariant* Call(GDBusConnection* bus, const std::string& dest, const char* path, const char* interface,
               const char* method, GVariant* args) {
    // Blocking is fine here, unlike in a test that hosts the item itself: the player is a process
    // of its own and answers from its own loop. Floating arguments are consumed by the call; the
    // caller has to unref the reply.
    return g_dbus_connection_call_sync(bus, dest.c_str(), path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// Gives the value as GVariant text, so a string comes with its quotes: Playing reads as
// "'Playing'", and the tests compare with that.
std::string StringProperty(GDBusConnection* bus, const std::string& dest, const char* path, const char* interface,
                           const char* name) {
    GVariant* reply = Call(bus, dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
    // An empty text means that the call failed, for instance because the player is not on the bus
    // yet. The polling tests simply ask again.
    if (!reply) return {};
    GVariant* value = nullptr;
    // Unpacking the variant yields a reference of its own, so value and reply are both released
    // below.
    g_variant_get(reply, "(v)", &value);
    gchar* text = g_variant_print(value, FALSE);
    std::string result = text;
    g_free(text);
    g_variant_unref(value);
    g_variant_unref(reply);
    return result;
}

// The menu's labels by id, depth first (submenus too).
std::map<int, std::string> MenuLabels(GDBusConnection* bus, const std::string& item) {
    std::map<int, std::string> labels;
    GVariant* reply = Call(bus, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // With an empty map IdOf finds nothing and gives -1, so a wait on a label goes on after a
    // failed call.
    if (!reply) return labels;
    // The reply is the revision followed by the layout, hence child 1. The reference obtained here
    // moves into `pending` and is released in the loop like that of any other node.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    // A stack in place of recursion. Siblings come off it last one first, which does not matter,
    // since the map sorts by id.
    std::vector<GVariant*> pending{layout};
    while (!pending.empty()) {
        GVariant* node = pending.back();
        pending.pop_back();
        gint32 id = 0;
        GVariant* properties = nullptr;
        GVariantIter* children = nullptr;
        // The "@" hands over the dictionary as a new reference and "av" allocates an iterator, so
        // both must be freed for each node.
        g_variant_get(node, "(i@a{sv}av)", &id, &properties, &children);
        const char* label = nullptr;
        // "&s" only borrows the text from `properties`; the map copies it before that is released.
        // Nodes without a label, such as separators, are left out.
        if (g_variant_lookup(properties, "label", "&s", &label)) labels[id] = label;
        GVariant* child = nullptr;
        while (g_variant_iter_next(children, "v", &child)) pending.push_back(child);
        g_variant_iter_free(children);
        g_variant_unref(properties);
        g_variant_unref(node);
    }
    g_variant_unref(reply);
    return labels;
}

// With a label that occurs twice, the lowest id wins. The root has id 0 and a miss gives -1, so
// callers test for > 0.
int IdOf(const std::map<int, std::string>& labels, const std::string& label) {
    for (const auto& [id, text] : labels)
        if (text == label) return id;
    return -1;
}

// Fixture for the real player: it copies the program into a temporary folder and provides the
// sink, the bus and the watcher, while each test starts the player itself.
class TrayItem : public ::testing::Test {
protected:
    // The environment is checked first, so a run without the servers stops with a clear message.
    // The sink has to exist before a test starts the player, which takes it over from the
    // environment.
    void SetUp() override {
        const auto icecast = kwtest::IcecastFromEnv();
        ASSERT_TRUE(icecast && std::getenv("PULSE_SERVER") && std::getenv("DISPLAY"))
            << "needs Icecast, PulseAudio and X: run through scripts/with-test-env.sh";
        Icecast = *icecast;
        Sink = std::make_unique<kwtest::PrivateSink>();  // the player inherits PULSE_SINK
        ASSERT_TRUE(Sink->Loaded());
        Bus = std::make_unique<kwtest::PrivateBus>(Temp.Path());
        ASSERT_TRUE(Bus->Started()) << "dbus-daemon did not start";
        Address = Bus->Address();
        Watcher = std::make_unique<kwtest::FakeWatcher>(Address);
        ASSERT_TRUE(Watcher->Bus()) << "no connection to the private bus";
        // The player runs from a folder of its own, so the player.ini a test writes does not end
        // up in the build folder.
        fs::create_directories(Program);
        for (const char* name : {"klangwerft-player", "libbass.so", "libbassenc.so", "libkwdecode.so", "player.ico"})
            fs::copy_file(fs::path(KW_BIN_DIR) / name, Program / name);
    }
    // The player ends before the watcher and the bus it talks to. The sink and the temporary
    // folder are members and go only after this.
    void TearDown() override {
        Player.reset();
        Watcher.reset();
        Bus.reset();
    }

    std::string MprisStatus() const {
        return StringProperty(Watcher->Bus(), "org.mpris.MediaPlayer2.klangwerft", "/org/mpris/MediaPlayer2",
                              "org.mpris.MediaPlayer2.Player", "PlaybackStatus");
    }

    kwtest::IcecastEnv Icecast;
    std::unique_ptr<kwtest::PrivateSink> Sink;
    kwtest::TempFolder Temp{"kwtray"};
    // Built from Temp, so it must stay declared after it: members are initialized in the order of
    // their declaration.
    fs::path Program = Temp / "program";
    std::string Address;
    std::unique_ptr<kwtest::BackgroundProgram> Player;
    std::unique_ptr<kwtest::PrivateBus> Bus;
    std::unique_ptr<kwtest::FakeWatcher> Watcher;
};

TEST_F(TrayItem, RegistersWithTheWatcherAndItsMenuStopsPlayback) {
    kwtest::IcecastSource source(Icecast, Mount);
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(kwtest::WaitFor([&] { return kwtest::MountListed(Icecast, Mount); }, 20s)) << "no source";
    // With AutoStart=1 and a last station set, the player starts playing without any click.
    ASSERT_TRUE(kwtest::WriteFile(Program / "player.ini", "[Player]\nAutoStart=1\nTitelEinblenden=0\n"
                                                          "LetzterSender=Traysender\nLetzteAdresse=" +
                                                              Icecast.MountUrl(Mount) + "\n"));
    Watcher->Own(true);
    // Going through env gives the private bus to the player alone and leaves the test's own
    // environment as it is. env replaces itself with the player, so Pid() is the pid of the player
    // and fits the item's name below.
    Player = std::make_unique<kwtest::BackgroundProgram>(std::vector<std::string>{
        "env", "DBUS_SESSION_BUS_ADDRESS=" + Address, (Program / "klangwerft-player").string()});
    ASSERT_TRUE(Player->Start());

    ASSERT_TRUE(kwtest::WaitFor([&] { return !Watcher->Items().empty(); }, 20s)) << "the item did not register";
    const std::string item = Watcher->Items().front();
    EXPECT_EQ(item, "org.kde.StatusNotifierItem-" + std::to_string(Player->Pid()) + "-1");
    EXPECT_EQ(StringProperty(Watcher->Bus(), item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu"),
              "'/MenuBar'");
    // Only the printed size is looked for, not the pixels.
    EXPECT_NE(StringProperty(Watcher->Bus(), item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap")
                  .find("16, 16"),
              std::string::npos)
        << "no 16 px image for the item";

    // Playing: the tooltip names the station and the menu offers "Stopp".
    ASSERT_TRUE(kwtest::WaitFor([&] { return MprisStatus() == "'Playing'"; }, 20s)) << MprisStatus();
    EXPECT_TRUE(kwtest::WaitFor(
        [&] {
            return StringProperty(Watcher->Bus(), item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip")
                       .find("Traysender") != std::string::npos;
        },
        10s));
    std::map<int, std::string> labels;
    // The assignment inside the condition keeps the very layout in which "Stopp" was found; the
    // checks and the click below take their ids from it.
    ASSERT_TRUE(kwtest::WaitFor([&] { return IdOf(labels = MenuLabels(Watcher->Bus(), item), "Stopp") > 0; }, 10s));
    for (const char* label : {"Aufnahme starten", "Aufnahmeart", "Fenster zeigen", "Beenden"})
        EXPECT_GT(IdOf(labels, label), 0) << label;

    // The signature is id, event name, data and timestamp. The data must be wrapped as a variant,
    // and the click does not depend on its value.
    GVariant* reply = Call(Watcher->Bus(), item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", IdOf(labels, "Stopp"), "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(reply) << "the click was refused";
    g_variant_unref(reply);
    EXPECT_TRUE(kwtest::WaitFor([&] { return MprisStatus() == "'Stopped'"; }, 10s)) << MprisStatus();
    // The menu is fetched afresh on each try, since the labels read earlier describe the state
    // while playing.
    EXPECT_TRUE(kwtest::WaitFor([&] { return IdOf(MenuLabels(Watcher->Bus(), item), "Abspielen") > 0; }, 10s));

    // A watcher that goes and comes back (a panel restarting) gets the item again.
    Watcher->Own(false);
    Watcher->Own(true);
    // The first registration is still in the list, so a second entry shows that the item has
    // registered again.
    EXPECT_TRUE(kwtest::WaitFor([&] { return Watcher->Items().size() >= 2; }, 10s));
    // False means that the player was still running when the wait ran out.
    EXPECT_FALSE(Player->WaitForExit(200)) << "the player ended";
}

}  // namespace
