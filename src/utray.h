// The notification-area icon's tooltip (the player, the station, the running
// title) and its right-click menu: "Abspielen"/"Stopp", "Aufnahme starten"/
// "Aufnahme beenden", "Fenster zeigen", "Beenden". The menu runs the window's
// own commands.
// Thread: GUI only.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "ustate.h"

class TMainForm;

std::string TrayTooltip(const TPlayerState& state);

class TTrayMenu {
public:
    explicit TTrayMenu(TMainForm& form);
    ~TTrayMenu();
    TTrayMenu(const TTrayMenu&) = delete;
    TTrayMenu& operator=(const TTrayMenu&) = delete;

    // The menu for the current state (made anew for every right click).
    GtkWidget* BuildMenu();

private:
    void Popup(guint button, guint32 time);

    TMainForm& Form;
    GtkWidget* Menu = nullptr;
};
