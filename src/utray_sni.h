// The tray icon as a StatusNotifierItem, the tray of KDE Plasma, of GNOME
// with the AppIndicator extension and of most panels today, where XEmbed
// icons are gone. Where an org.kde.StatusNotifierWatcher is on the session
// bus, the item registers with it and offers the player's icon, tooltip,
// click and menu (over com.canonical.dbusmenu); Shown(true) then hides the
// XEmbed icon. Without a watcher, or when it goes away or refuses the item,
// Shown(false) keeps or brings back the XEmbed icon.
// Thread: GUI only (GDBus calls and replies arrive on the main context).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "utray_dbusmenu.h"

class TStatusNotifierItem {
public:
    struct THooks {
        TDbusMenu::TBuild BuildMenu;
        std::function<void()> Activate;         // a click on the item, as on the XEmbed icon
        std::function<void(bool shown)> Shown;  // registered with a watcher, or no longer
    };

    // `iconFile`: the .ico whose images hosts without the themed icon show.
    TStatusNotifierItem(const std::string& iconFile, THooks hooks);
    ~TStatusNotifierItem();
    TStatusNotifierItem(const TStatusNotifierItem&) = delete;
    TStatusNotifierItem& operator=(const TStatusNotifierItem&) = delete;

    // The tooltip's first line is its title, the rest its text.
    void SetTooltip(const std::string& text);
    // The player's state changed: the menu follows.
    void StateChanged();
    bool Registered() const { return IsRegistered; }

private:
    friend struct TSniCalls;
    void BusAcquired(GDBusConnection* connection);
    void WatcherAppeared();
    void WatcherVanished();
    void Registering(bool done);
    GVariant* Property(const std::string& name) const;

    THooks Hooks;
    std::string BusName;
    std::string TooltipTitle = "Klangwerft Player", TooltipText;
    GVariant* Pixmaps = nullptr;  // a(iiay), ARGB in network byte order
    std::string IconName;         // empty where the icon theme lacks ours (a portable copy)
    GDBusConnection* Connection = nullptr;
    GCancellable* Cancel = nullptr;  // the registration call in flight
    guint OwnerId = 0, WatchId = 0, ItemId = 0;
    std::unique_ptr<TDbusMenu> Menu;
    bool IsRegistered = false;
};
