// The recording's mode and format, chosen from the record button's context
// menu and from the tray menu; kept in player.ini.
#include <iterator>

#include "ucontrols.h"
#include "umain.h"
#include "umain_recordmenu.h"
#include "utermine.h"

namespace {

// Builds the radio items for a recording's split and format, and pops up menus that destroy
// themselves after closing. Each table row pairs a label with a function that returns the options
// with one field changed and a test for whether the options already match. AddGroup turns a table
// into one radio group, and a ticked item sends its result through SetRecordOptions. Since a row
// changes a copy of the options read at that moment, choosing a format keeps the split, and the
// other way round.
struct TChoice {
    const char* Label;
    TRecordOptions (*Apply)(TRecordOptions);
    bool (*Chosen)(const TRecordOptions&);
};

// The lambdas capture nothing and so convert to the plain function pointers of TChoice. The row
// count comes from std::size, so a new row needs no change elsewhere.
const TChoice SplitChoices[] = {
    {"Ganze Sendung",
     [](TRecordOptions o) { o.Split = TRecordSplit::Session; return o; },
     [](const TRecordOptions& o) { return o.Split == TRecordSplit::Session; }},
    {"Ein Titel je Datei",
     [](TRecordOptions o) { o.Split = TRecordSplit::PerTitle; return o; },
     [](const TRecordOptions& o) { return o.Split == TRecordSplit::PerTitle; }},
};

const TChoice FormatChoices[] = {
    {"MP3 (lame)",
     [](TRecordOptions o) { o.Format = TRecordFormat::Lame; return o; },
     [](const TRecordOptions& o) { return o.Format == TRecordFormat::Lame; }},
    {"Original (ohne Umwandlung)",
     [](TRecordOptions o) { o.Format = TRecordFormat::Original; return o; },
     [](const TRecordOptions& o) { return o.Format == TRecordFormat::Original; }},
};

// An item's choice for its window; GTK clears Window when the window goes,
// and a choice made after that is dropped.
struct TChoiceItem {
    TMainForm* Form;
    const TChoice* Choice;
    GtkWidget* Window;

    // Registers the address of the member itself, so the object must stay where it was created;
    // copying is deleted for that reason.
    TChoiceItem(TMainForm& form, const TChoice& choice) : Form(&form), Choice(&choice), Window(form.Window()) {
        if (Window) g_object_add_weak_pointer(G_OBJECT(Window), reinterpret_cast<gpointer*>(&Window));
    }
    // Without this, GObject would later write null into freed memory. A null Window means the
    // registration has already been used up.
    ~TChoiceItem() {
        if (Window) g_object_remove_weak_pointer(G_OBJECT(Window), reinterpret_cast<gpointer*>(&Window));
    }
    TChoiceItem(const TChoiceItem&) = delete;
    TChoiceItem& operator=(const TChoiceItem&) = delete;
};

void AddGroup(GtkWidget* menu, TMainForm& form, const TChoice* choices, size_t count) {
    GSList* group = nullptr;
    for (size_t i = 0; i < count; ++i) {
        GtkWidget* item = gtk_radio_menu_item_new_with_label(group, choices[i].Label);
        // Fetched anew after each item because the group's list head changes as items join; the
        // null at the start opens a new group.
        group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
        // GTK keeps one item of a group ticked, so the first stays ticked until a later one is
        // activated.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), choices[i].Chosen(form.Recording().Options()));
        // The TChoiceItem belongs to the signal connection, whose destroy function deletes it when
        // the handler goes with the item.
        g_signal_connect_data(
            item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* self, gpointer data) {
                // Both the item losing the tick and the one gaining it emit "toggled". The loser
                // is ignored, also during building, when ticking the second item unticks the
                // first, whose handler is already connected.
                if (!gtk_check_menu_item_get_active(self)) return;
                const auto* chosen = static_cast<TChoiceItem*>(data);
                if (chosen->Window)
                    chosen->Form->SetRecordOptions(chosen->Choice->Apply(chosen->Form->Recording().Options()));
            }),
            new TChoiceItem(form, choices[i]), +[](gpointer data, GClosure*) { delete static_cast<TChoiceItem*>(data); },
            GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }
}

}  // namespace

void AddRecordOptionItems(GtkWidget* menu, TMainForm& form) {
    AddGroup(menu, form, SplitChoices, std::size(SplitChoices));
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
    gtk_widget_show(separator);
    AddGroup(menu, form, FormatChoices, std::size(FormatChoices));
    AddLookbackItems(menu, form);
}

void TMainForm::SetRecordOptions(const TRecordOptions& options) {
    FRecording.SetOptions(options);
    // A dialog that does not exist yet misses nothing, since ScheduleClick sets the format each
    // time it opens the dialog.
    if (FScheduleDialog) FScheduleDialog->ShowRecordFormat(options.Format == TRecordFormat::Original);
}

void TMainForm::PopupRecordMenu(guint button, guint32 time) {
    GtkWidget* menu = gtk_menu_new();
    AddRecordOptionItems(menu, *this);
    PopupPassingMenu(menu, button, time);
}

// Takes over the menu: callers must neither destroy it nor use it after it closes.
void PopupPassingMenu(GtkWidget* menu, guint button, guint32 time) {
    UseDarkMenu(menu);
    // The menu goes when it closes; "deactivate" comes before an item's
    // "activate", so it is destroyed from the main loop afterwards.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(+[](gpointer widget) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(widget));
                             // FALSE removes the idle source after one run, so the widget is
                             // destroyed once.
                             return FALSE;
                         }, shell);
                     }),
                     nullptr);
    // Without a position function GTK opens the menu at the pointer; button and time are those of
    // the event that asked for it.
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, button, time);
}
