// GTK fills a text field's context menu with its own items (in the system's
// language, with input methods and Unicode control characters); they are
// replaced here each time the menu is built.
#include "uentrymenu.h"

#include "ucontrols.h"

namespace {

// The callback travels on the item itself as object data, because the signal's one user-data slot
// already carries the entry it must act on. That lets a single captureless handler serve every
// label.
void AddItem(GtkWidget* menu, GtkEntry* entry, const char* label, bool sensitive, void (*act)(GtkEditable*)) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_widget_set_sensitive(item, sensitive);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer field) {
                         auto run = reinterpret_cast<void (*)(GtkEditable*)>(
                             g_object_get_data(G_OBJECT(self), "kw-entry-action"));
                         if (run) run(GTK_EDITABLE(field));
                     }),
                     entry);
    // Attached after the connect, yet in time: "activate" can't fire before the item is in the
    // menu and shown.
    g_object_set_data(G_OBJECT(item), "kw-entry-action", reinterpret_cast<gpointer>(act));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
}

void FillMenu(GtkEntry* entry, GtkMenu* menu, gpointer) {
    GList* old = gtk_container_get_children(GTK_CONTAINER(menu));
    // The list is a copy of the menu's children, so destroying an item, which also takes it out of
    // the menu, doesn't disturb the walk.
    for (GList* item = old; item != nullptr; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
    g_list_free(old);

    GtkEditable* editable = GTK_EDITABLE(entry);
    // True only for a non-empty selection; a bare cursor leaves cut, copy and delete greyed.
    const bool selected = gtk_editable_get_selection_bounds(editable, nullptr, nullptr);
    const bool writable = gtk_editable_get_editable(editable);
    const bool hasText = gtk_entry_get_text_length(entry) > 0;
    GtkWidget* shell = GTK_WIDGET(menu);
    AddItem(shell, entry, "Ausschneiden", selected && writable, gtk_editable_cut_clipboard);
    AddItem(shell, entry, "Kopieren", selected, gtk_editable_copy_clipboard);
    // Depends on the field alone, so it stays enabled even when the clipboard holds no text.
    AddItem(shell, entry, "Einfügen", writable, gtk_editable_paste_clipboard);
    AddItem(shell, entry, "Löschen", selected && writable, gtk_editable_delete_selection);
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
    gtk_widget_show(separator);
    // An end of -1 means up to the end of the text.
    AddItem(shell, entry, "Alles auswählen", hasText,
            [](GtkEditable* field) { gtk_editable_select_region(field, 0, -1); });
    UseDarkMenu(shell);
}

}  // namespace

// `entry` must be a GtkEntry, since FillMenu receives the emitting widget as one.
void UseGermanEntryMenu(GtkWidget* entry) {
    g_signal_connect(entry, "populate-popup", G_CALLBACK(FillMenu), nullptr);
}
