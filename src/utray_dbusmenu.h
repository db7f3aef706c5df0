// A GtkMenu exported over com.canonical.dbusmenu, as a StatusNotifierItem's
// host shows it: labels, enabled and visible flags, check and radio marks,
// separators and submenus. The menu is built anew from the caller's builder
// whenever the state changes; a host's click activates the item at the same
// place of the menu, as a click in the menu itself would.
// Thread: GUI only (GDBus calls arrive on the main context).
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TDbusMenu {
public:
    // The menu as it is now; it stays the builder's (which destroys the
    // previous one when it builds the next).
    using TBuild = std::function<GtkWidget*()>;

    // Exports the menu at `path` on `bus`, empty until the first Changed();
    // Exported() tells whether that worked.
    TDbusMenu(GDBusConnection* bus, const char* path, TBuild build);
    ~TDbusMenu();
    TDbusMenu(const TDbusMenu&) = delete;
    TDbusMenu& operator=(const TDbusMenu&) = delete;

    bool Exported() const { return Registration != 0; }
    // The state changed: the menu is built again when the main loop is idle
    // (never inside an item's own handler), and hosts hear of it.
    void Changed();

private:
    friend struct TDbusMenuCalls;
    void Rebuild();
    void Release();
    void Publish();
    int IdOf(GtkWidget* item) const;
    GVariant* Layout(int id, int depth) const;
    GVariant* Properties(int id) const;
    bool Click(int id);

    GDBusConnection* Bus;
    std::string Path;
    guint Registration = 0;
    guint PendingRebuild = 0;  // idle source of Changed()
    TBuild Build;
    uint32_t Revision = 0;
    GtkWidget* Root = nullptr;      // held
    std::vector<GtkWidget*> Items;  // id - 1 → item of the menu built last, depth first; held
};
