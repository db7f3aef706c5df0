// The notification-area icon's tooltip (the player, the station, the running
// title) and its right-click menu: "Abspielen"/"Stopp", "Aufnahme starten"/
// "Aufnahme beenden", "Fenster zeigen", "Beenden". It reads the player core's
// state; the menu runs the core's commands and the window's own. The same
// icon, tooltip, click and menu go out as a StatusNotifierItem where the
// desktop has a watcher for them; the XEmbed icon then hides.
// Thread: GUI only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "ustate.h"

class TPlayerCore;
class TStatusNotifierItem;

// What the tray asks of the window it belongs to.
struct TTrayWindow {
    std::function<void()> ToggleRecording;
    std::function<void(GtkWidget* menu)> AddRecordOptions;  // the "Aufnahmeart" items
    std::function<void()> Show;
    std::function<void()> Close;  // as the close button does
};

std::string TrayTooltip(const TPlayerState& state);

class TTrayMenu {
public:
    TTrayMenu(TPlayerCore& core, GtkStatusIcon* icon, TTrayWindow window);
    ~TTrayMenu();
    TTrayMenu(const TTrayMenu&) = delete;
    TTrayMenu& operator=(const TTrayMenu&) = delete;

    // The menu for the current state (made anew for every right click).
    GtkWidget* BuildMenu();

private:
    void Popup(guint button, guint32 time);

    TPlayerCore& Core;
    GtkStatusIcon* Icon;  // owned by the window, which outlives the menu
    TTrayWindow Window;
    GtkWidget* Menu = nullptr;
    std::unique_ptr<TStatusNotifierItem> Item;  // uses BuildMenu: goes first
};
