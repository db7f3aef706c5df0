// Tray icon tooltip and menu; see utray.h.
#include "utray.h"

#include <functional>

#include "ucontrols.h"
#include "uplayer_core.h"
#include "utray_sni.h"

namespace {

// Adds an item that runs `command` on the form when chosen.
void AddItem(GtkWidget* menu, const char* label, bool enabled, std::function<void()> command) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_widget_set_sensitive(item, enabled);
    // The item outlives this call, so the command moves to the heap; the closure's destroy notify
    // deletes it with the item, which also frees the commands of a menu that gets replaced.
    auto* held = new std::function<void()>(std::move(command));
    g_signal_connect_data(
        item, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer command) { (*static_cast<std::function<void()>*>(command))(); }), held,
        +[](gpointer command, GClosure*) { delete static_cast<std::function<void()>*>(command); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
}

}  // namespace

// Empty parts are left out together with their line break: a station without a title gives two
// lines, neither of them set gives just the player's name.
std::string TrayTooltip(const TPlayerState& state) {
    std::string text = "Klangwerft Player";
    if (!state.StationName.empty()) text += "\n" + state.StationName;
    if (!state.Title.empty()) text += "\n" + state.Title;
    return text;
}

// Without an icon the constructor stops at once: no signal, no notifier item and no state
// listener, so later tooltip calls show nothing.
TTrayMenu::TTrayMenu(TPlayerCore& core, GtkStatusIcon* icon, TTrayWindow window)
    : Core(core), Icon(icon), Window(std::move(window)) {
    if (!Icon) return;
    g_object_ref(Icon);
    g_signal_connect(Icon, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon*, guint button, guint time, gpointer self) {
                         static_cast<TTrayMenu*>(self)->Popup(button, time);
                     }),
                     this);
    // The first hook builds the menu on demand; the last one hides the status icon while the item
    // is shown, so the user does not see two icons.
    Item = std::make_unique<TStatusNotifierItem>(
        Core.Folders().Program + "player.ico",
        TStatusNotifierItem::THooks{[this] { return BuildMenu(); }, Window.Show,
                                    [this](bool shown) { gtk_status_icon_set_visible(Icon, !shown); }});
    Core.StateNotifier().Listen([this](const TPlayerState& state) { ShowTooltip(state); });
}

void TTrayMenu::ShowTooltip(const TPlayerState& state) {
    std::string tooltip = TrayTooltip(state);
    if (!ExtraTooltip.empty()) tooltip += "\n" + ExtraTooltip;
    if (Icon) gtk_status_icon_set_tooltip_text(Icon, tooltip.c_str());
    if (Item) {
        Item->SetTooltip(tooltip);
        Item->StateChanged();
    }
}

void TTrayMenu::SetExtraTooltip(const std::string& text) {
    if (text == ExtraTooltip) return;
    ExtraTooltip = text;
    ShowTooltip(Core.State());
}

TTrayMenu::~TTrayMenu() {
    // Goes first because its hooks reach Icon and Menu through this. The signal handler is then
    // disconnected before the reference is dropped, since another owner may keep the icon alive.
    Item.reset();
    if (Icon) {
        g_signal_handlers_disconnect_by_data(Icon, this);
        g_object_unref(Icon);
    }
    if (Menu) gtk_widget_destroy(Menu);
}

// Each call destroys the previous menu and reads the state afresh, so the labels fit the moment of
// opening. The result stays owned by Menu and is valid only until the next call or the destructor.
GtkWidget* TTrayMenu::BuildMenu() {
    if (Menu) gtk_widget_destroy(Menu);
    Menu = gtk_menu_new();
    const TPlayerState state = Core.State();
    TPlayerCore& core = Core;
    AddItem(Menu, state.Playback != psStopped ? "Stopp" : "Abspielen", true, [&core] { core.ToggleStartStop(); });
    // A running recording can be ended even when the channel is not live; starting one needs a
    // live channel.
    AddItem(Menu, state.Recording ? "Aufnahme beenden" : "Aufnahme starten", state.Recording || state.LiveChannel,
            Window.ToggleRecording);
    GtkWidget* options = gtk_menu_new();
    if (Window.AddRecordOptions) Window.AddRecordOptions(options);
    GtkWidget* optionsItem = gtk_menu_item_new_with_label("Aufnahmeart");
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(optionsItem), options);
    gtk_menu_shell_append(GTK_MENU_SHELL(Menu), optionsItem);
    gtk_widget_show(optionsItem);
    // Without this hook the whole entry is missing, while the recording options entry above stays,
    // with an empty submenu.
    if (Window.AddSleepChoices) {
        GtkWidget* choices = gtk_menu_new();
        Window.AddSleepChoices(choices);
        GtkWidget* sleepItem = gtk_menu_item_new_with_label("Schlummerfunktion");
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(sleepItem), choices);
        gtk_menu_shell_append(GTK_MENU_SHELL(Menu), sleepItem);
        gtk_widget_show(sleepItem);
    }
    AddItem(Menu, "Fenster zeigen", true, Window.Show);
    AddItem(Menu, "Beenden", true, Window.Close);
    UseDarkMenu(Menu);
    return Menu;
}

void TTrayMenu::Popup(guint button, guint32 time) {
    gtk_menu_popup(GTK_MENU(BuildMenu()), nullptr, nullptr, gtk_status_icon_position_menu, Icon, button, time);
}
