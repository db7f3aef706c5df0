// The StatusNotifierItem against a fake watcher on a private session bus:
// shown while a watcher holds it (the XEmbed icon hides), back to the XEmbed
// icon when the watcher goes; a click activates; the exported menu carries
// the GtkMenu's labels, marks, separators and submenus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fake_sni_watcher.h"
#include "private_bus.h"
#include "programs.h"
#include "temp_folder.h"
#include "utray_sni.h"
#include "wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the main loop until `condition` holds or `limit` is over.
template <typename Condition>
bool PumpUntil(Condition condition, std::chrono::milliseconds limit = 10s) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Once time is up, the condition is asked one last time, so something that came true
        // during the final sleep still counts. A condition that is constantly false turns the
        // function into "run the loop for this long".
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        // Dispatches all that is ready without blocking; a blocking iteration could sleep past the
        // deadline when no event comes.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
    return true;
}

// A call answered by this thread's main loop: made on another thread while
// this one pumps. The printed reply, empty on failure.
std::string CallPumping(GDBusConnection* bus, const std::string& dest, const char* path, const char* interface,
                        const char* method, GVariant* args) {
    // The arguments arrive as a floating reference, which the call would otherwise take over.
    // Sinking it gives this function a reference of its own, dropped below once the worker is
    // done.
    g_variant_ref_sink(args);
    // The item lives in this process and replies from the main loop, so a synchronous call on this
    // thread would wait for a reply that only this thread can send. The lambda copies `dest`, but
    // of the C strings only the pointers: callers pass literals.
    auto reply = std::async(std::launch::async, [=] {
        GVariant* value = g_dbus_connection_call_sync(bus, dest.c_str(), path, interface, method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        std::string text;
        if (value) {
            gchar* printed = g_variant_print(value, FALSE);
            text = printed;
            g_free(printed);
            g_variant_unref(value);
        }
        return text;
    });
    // The pump waits up to 10 s and the call gives up after 5 s, so the reply is ready here even
    // if nobody answered, and get() does not block the loop.
    PumpUntil([&] { return reply.wait_for(0s) == std::future_status::ready; });
    g_variant_unref(args);
    return reply.get();
}

// GTK widgets start hidden, hence the show. The item is handed back so that the caller can go on
// setting it up.
GtkWidget* AddItem(GtkWidget* menu, GtkWidget* item) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
    return item;
}

// Fixture with the bus, the fake watcher, the item and the menu the item asks for. The item's
// hooks write to Clicks, Shown and Builds, which the tests read after pumping the loop.
class SniItem : public ::testing::Test {
protected:
    // The order counts: the bus must run before its address can go into the environment, and the
    // address must be there before GTK starts, since GLib connects to the session bus once and
    // then shares that connection.
    void SetUp() override {
        ASSERT_TRUE(std::getenv("DISPLAY")) << "needs X: run through scripts/with-test-env.sh";
        Bus = std::make_unique<kwtest::PrivateBus>(Temp.Path());
        ASSERT_TRUE(Bus->Started()) << "dbus-daemon did not start";
        Address = Bus->Address();
        // This process's session bus is the private one (each test runs in a process of its own).
        setenv("DBUS_SESSION_BUS_ADDRESS", Address.c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        Watcher = std::make_unique<kwtest::FakeWatcher>(Address);
        ASSERT_TRUE(Watcher->Bus());
    }
    // The item goes first because its hooks point into this fixture and at Menu. The bus goes
    // last, after the item and the watcher that are connected to it.
    void TearDown() override {
        Item.reset();
        if (Menu) gtk_widget_destroy(Menu);
        Watcher.reset();
        Bus.reset();
    }

    void MakeItem() {
        Item = std::make_unique<TStatusNotifierItem>(
            std::string(KW_BIN_DIR) + "/player.ico",
            TStatusNotifierItem::THooks{[this] { return BuildMenu(); }, [this] { ++Clicks; },
                                        [this](bool shown) { Shown.push_back(shown); }});
    }
    // Builds the menu anew on each call and destroys the one before. The order of the entries is
    // part of the tests: they expect the ids 2 for the check item, 4 for "Aus", 5 for
    // "Aufnahmeart" and 6 for the radio item in the submenu.
    GtkWidget* BuildMenu() {
        ++Builds;
        if (Menu) gtk_widget_destroy(Menu);
        Menu = gtk_menu_new();
        AddItem(Menu, gtk_menu_item_new_with_label("Stopp"));
        GtkWidget* check = AddItem(Menu, gtk_check_menu_item_new_with_label("Titel_anzeigen"));
        // Set before the handler is connected, so that restoring the state does not count as a
        // toggle.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(check), Checked);
        // The new state is kept in the fixture, since the widget is gone after the next build;
        // that build reads it back from Checked.
        g_signal_connect(check, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* item, gpointer self) {
                             static_cast<SniItem*>(self)->Checked = gtk_check_menu_item_get_active(item);
                         }),
                         this);
        AddItem(Menu, gtk_separator_menu_item_new());
        GtkWidget* sub = gtk_menu_new();
        AddItem(sub, gtk_radio_menu_item_new_with_label(nullptr, "MP3 (lame)"));
        gtk_widget_set_sensitive(AddItem(Menu, gtk_menu_item_new_with_label("Aus")), FALSE);
        GtkWidget* options = AddItem(Menu, gtk_menu_item_new_with_label("Aufnahmeart"));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(options), sub);
        return Menu;
    }
    // The item belongs to this process, so its bus name carries the test's own pid.
    std::string ItemName() const { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"; }

    kwtest::TempFolder Temp{"kwsni"};
    std::string Address;
    std::unique_ptr<kwtest::PrivateBus> Bus;
    std::unique_ptr<kwtest::FakeWatcher> Watcher;
    std::unique_ptr<TStatusNotifierItem> Item;
    GtkWidget* Menu = nullptr;
    // The whole history of the calls, not just the last value, so a repeated or missing call shows
    // up too.
    std::vector<bool> Shown;
    int Clicks = 0;
    int Builds = 0;
    bool Checked = true;  // the state behind the check item
};

TEST_F(SniItem, ShownWhileAWatcherHoldsItAndBackToXembedWhenItGoes) {
    MakeItem();
    // Nothing to wait for: the loop just gets 300 ms in which a wrong call could happen.
    PumpUntil([] { return false; }, 300ms);
    EXPECT_TRUE(Shown.empty()) << "shown without a watcher";
    EXPECT_FALSE(Item->Registered());
    // Meanwhile the XEmbed icon's menu is the builder's: a change of state leaves it alone.
    Item->StateChanged();
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(Builds, 0);

    Watcher->Own(true);
    ASSERT_TRUE(PumpUntil([&] { return Shown == std::vector<bool>{true}; })) << Shown.size();
    EXPECT_EQ(Watcher->Items(), std::vector<std::string>{ItemName()});

    // The hook has to run before the reply goes out, because the count is read right after the
    // call returns.
    CallPumping(Watcher->Bus(), ItemName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                g_variant_new("(ii)", 0, 0));
    EXPECT_EQ(Clicks, 1);
    // The first line becomes the title and the rest the text, with its own line break kept:
    // "Klangwerft Player" and "Sender\nTitel".
    Item->SetTooltip("Klangwerft Player\nSender\nTitel");
    EXPECT_EQ(CallPumping(Watcher->Bus(), ItemName(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip")),
              "(<('klangwerft-player', @a(iiay) [], 'Klangwerft Player', 'Sender\\nTitel')>,)");

    Watcher->Own(false);
    EXPECT_TRUE(PumpUntil([&] { return Shown == std::vector<bool>{true, false}; })) << Shown.size();
    EXPECT_FALSE(Item->Registered());
}

TEST_F(SniItem, MenuCarriesLabelsMarksSeparatorsAndSubmenus) {
    // Here the watcher is there before the item, the reverse of the test above.
    Watcher->Own(true);
    MakeItem();
    ASSERT_TRUE(PumpUntil([&] { return Item->Registered(); }));
    // Parent 0 is the root, depth -1 asks for all levels, and the empty list of names asks for all
    // properties.
    const std::string layout = CallPumping(Watcher->Bus(), ItemName(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // Only pieces of the layout are compared. An underscore in a label marks an access key in this
    // protocol, so the one in "Titel_anzeigen" has to arrive doubled.
    for (const char* part :
         {"'label': <'Stopp'>, 'enabled': <true>", "'label': <'Titel__anzeigen'>",
          "'toggle-type': <'checkmark'>, 'toggle-state': <1>", "'type': <'separator'>",
          "'label': <'Aus'>, 'enabled': <false>", "'label': <'Aufnahmeart'>",
          "'children-display': <'submenu'>}, [<(6, {'label': <'MP3 (lame)'>",
          "'toggle-type': <'radio'>"})
        EXPECT_NE(layout.find(part), std::string::npos) << part << "\n" << layout;

    // A click on a disabled item or a submenu is refused; one on a check item toggles it.
    EXPECT_EQ(CallPumping(Watcher->Bus(), ItemName(), "/MenuBar", "com.canonical.dbusmenu", "EventGroup",
                          g_variant_new_parsed("([(4, 'clicked', <0>, uint32 0), (5, 'clicked', <0>, uint32 0),"
                                               " (2, 'clicked', <0>, uint32 0)],)")),
              "([4, 5],)");
    // Checked starts as true, so the click must lead to 0. The change may come after the reply to
    // the click, so the property is asked for until it shows.
    EXPECT_TRUE(PumpUntil([&] {
        return CallPumping(Watcher->Bus(), ItemName(), "/MenuBar", "com.canonical.dbusmenu", "GetProperty",
                           g_variant_new("(is)", 2, "toggle-state")) == "(<0>,)";
    }));
}

}  // namespace
