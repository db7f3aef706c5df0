// The favourites tab's right-click menu: import and export of station lists.
// GUI thread only.
#include "udialogs.h"
#include "ufavourites_io.h"
#include "umain.h"

namespace {

// The form goes in as the signal's plain user data and nothing here keeps it alive, so it must
// outlive the menu. The new item's floating reference is taken over by the menu, which then owns
// it.
void AddItem(GtkWidget* menu, const char* text, void (*activate)(GtkMenuItem*, gpointer), TMainForm* form) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    g_signal_connect(item, "activate", G_CALLBACK(activate), form);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

void AddListFilters(GtkWidget* chooser) {
    GtkFileFilter* lists = gtk_file_filter_new();
    gtk_file_filter_set_name(lists, "Senderlisten (m3u, m3u8, pls, xspf, opml)");
    // The patterns are case-sensitive, which is why two endings are listed in both spellings.
    // Files with other spellings can still be reached through the second filter.
    for (const char* pattern : {"*.m3u", "*.M3U", "*.m3u8", "*.pls", "*.PLS", "*.xspf", "*.opml"})
        gtk_file_filter_add_pattern(lists, pattern);
    // The filter added first is the one the dialog starts with, so the station lists go before
    // "Alle Dateien".
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), lists);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "Alle Dateien");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
}

// The file the user chose, or empty when the dialog was cancelled.
std::string ChooseListFile(GtkWidget* parent, bool save) {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        save ? "Favoriten exportieren" : "Favoriten importieren", GTK_WINDOW(parent),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "Abbrechen", GTK_RESPONSE_CANCEL,
        save ? "Speichern" : "Öffnen", GTK_RESPONSE_ACCEPT, nullptr);
    AddListFilters(chooser);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "favoriten.m3u");
    }
    std::string path;
    // Runs a nested main loop until the user answers. Closing the dialog gives another response
    // than ACCEPT, so the path stays empty just as with "Abbrechen".
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // The name is null when the choice has no local path; that also ends as an empty result.
        // Otherwise the string belongs to the caller, so it is copied and then freed.
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            path = file;
            g_free(file);
        }
    }
    gtk_widget_destroy(chooser);
    return path;
}

}  // namespace

void TMainForm::PopupFavouritesMenu(guint button, guint32 time) {
    GtkWidget* menu = gtk_menu_new();
    // The unary plus turns the captureless lambda into the plain function pointer AddItem takes;
    // the form therefore arrives as user data instead of being captured.
    AddItem(menu, "Favoriten importieren …",
            +[](GtkMenuItem*, gpointer form) { static_cast<TMainForm*>(form)->ImportFavouritesFile(); }, this);
    AddItem(menu, "Favoriten exportieren …",
            +[](GtkMenuItem*, gpointer form) { static_cast<TMainForm*>(form)->ExportFavouritesFile(); }, this);
    gtk_widget_show_all(menu);
    PopupPassingMenu(menu, button, time);
}

void TMainForm::ImportFavouritesFile() {
    const std::string path = ChooseListFile(FWindow, false);
    if (path.empty()) return;
    const TImportReport report = ImportFavourites(FAppFolder, path);
    // Stations are read again only if at least one was taken over; the report appears in either
    // case, so an import without result is still answered.
    if (!report.Taken.empty()) ReloadStations();
    ShowMessage(report.Text());
}

void TMainForm::ExportFavouritesFile() {
    std::string path = ChooseListFile(FWindow, true);
    if (path.empty()) return;
    TListFormat format{};
    if (!ListFormatOfPath(path, format)) path += ".m3u";  // a name without a known ending is written as M3U
    std::string error;
    size_t count = 0;
    // The export fills either the count or the error text, and its return value decides which is
    // shown. The path already carries an added ending here, so the message names the file as it
    // was written.
    if (ExportFavourites(FAppFolder, path, error, count))
        ShowMessage(std::to_string(count) + " Favoriten nach „" + path + "“ geschrieben.");
    else
        ShowMessage(error);
}
