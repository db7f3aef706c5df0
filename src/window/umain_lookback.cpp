// The look-back ("Rückblick") in the window: its menu, its setting and the
// recording that starts at the running title's start. The buffer itself is
// the player core's (uplayer_lookback.cpp). Runs on the GUI thread.
#include <cstdio>
#include <string>
#include <utility>

#include "ulookback.h"
#include "umain.h"
#include "umain_recordmenu.h"
#include "ulog.h"

namespace {

constexpr int32_t MinuteChoices[] = {0, 5, 15, 30, 60};

std::string ChoiceLabel(int32_t minutes) {
    return minutes == 0 ? std::string("Aus") : std::to_string(minutes) + " Minuten";
}

// An item's length for its window; GTK clears Window when the window goes,
// and a choice made after that is dropped.
struct TLookbackItem {
    TMainForm* Form;
    int32_t Minutes;
    GtkWidget* Window;

    TLookbackItem(TMainForm& form, int32_t minutes) : Form(&form), Minutes(minutes), Window(form.Window) {
        if (Window) g_object_add_weak_pointer(G_OBJECT(Window), reinterpret_cast<gpointer*>(&Window));
    }
    ~TLookbackItem() {
        if (Window) g_object_remove_weak_pointer(G_OBJECT(Window), reinterpret_cast<gpointer*>(&Window));
    }
    TLookbackItem(const TLookbackItem&) = delete;
    TLookbackItem& operator=(const TLookbackItem&) = delete;
};

void AddChoice(GtkWidget* menu, GSList*& group, TMainForm& form, int32_t minutes) {
    GtkWidget* item = gtk_radio_menu_item_new_with_label(group, ChoiceLabel(minutes).c_str());
    group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), form.Core.TimeshiftPlayer().LookbackMinutes() == minutes);
    g_signal_connect_data(
        item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* self, gpointer data) {
            if (!gtk_check_menu_item_get_active(self)) return;
            const auto* chosen = static_cast<TLookbackItem*>(data);
            if (chosen->Window) chosen->Form->SetLookbackMinutes(chosen->Minutes);
        }),
        new TLookbackItem(form, minutes), +[](gpointer data, GClosure*) { delete static_cast<TLookbackItem*>(data); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
}

}  // namespace

void AddLookbackItems(GtkWidget* menu, TMainForm& form) {
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
    gtk_widget_show(separator);
    GtkWidget* parent = gtk_menu_item_new_with_label("Rückblick");
    GtkWidget* choices = gtk_menu_new();
    GSList* group = nullptr;
    bool listed = false;
    for (int32_t minutes : MinuteChoices) {
        AddChoice(choices, group, form, minutes);
        listed = listed || minutes == form.Core.TimeshiftPlayer().LookbackMinutes();
    }
    // A length set in player.ini by hand is offered as it is.
    if (!listed) AddChoice(choices, group, form, form.Core.TimeshiftPlayer().LookbackMinutes());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(parent), choices);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), parent);
    gtk_widget_show(parent);
}

void TMainForm::SetLookbackMinutes(int32_t minutes) {
    Core.SetLookbackMinutes(minutes);  // bounded there
    if (!SaveLookbackMinutes(AppFolder, Core.TimeshiftPlayer().LookbackMinutes()))
        PLAYER_LOG("lookback", "player.ini not written");
}

void TMainForm::LookbackRecordArgs(TRecordRequest& request) {
    if (Recording.Options().Format == TRecordFormat::Lame) {
        request.LameStart = Core.LookbackLameStart();
        request.FromTitleStart = bool(request.LameStart);
        return;
    }
    if (!Recording.RawSink()) return;
    TRawStart start = Core.LookbackRawStart(*Recording.RawSink());
    if (!start) return;
    request.RawStart = std::move(start);
    request.FromTitleStart = true;
}
