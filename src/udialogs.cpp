// Modal GTK message boxes with the player's title, replaceable by tests.
#include "udialogs.h"

#include <gtk/gtk.h>

#include "umain.h"

GtkWidget* NewMessageBox(GtkMessageType type, bool yesNo, const std::string& text) {
    GtkWindow* parent = nullptr;
    if (MainForm && MainForm->Window) parent = GTK_WINDOW(MainForm->Window);
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    // Labels of our own: GTK's stock buttons follow the system's language.
    if (yesNo)
        gtk_dialog_add_buttons(GTK_DIALOG(box), "Nein", GTK_RESPONSE_NO, "Ja", GTK_RESPONSE_YES, nullptr);
    else
        gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), yesNo ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(box), "Klangwerft Player");
    gtk_window_set_position(GTK_WINDOW(box), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    return box;
}

namespace {

TMessageBoxHooks Hooks;

// Runs a modal box over the main window (if any) and returns its response.
int RunBox(GtkMessageType type, bool yesNo, const std::string& text) {
    GtkWidget* box = NewMessageBox(type, yesNo, text);
    int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return response;
}

}  // namespace

void ShowMessage(const std::string& text) {
    if (Hooks.Message) {
        Hooks.Message(text);
        return;
    }
    RunBox(GTK_MESSAGE_INFO, false, text);
}

bool AskYesNo(const std::string& text) {
    if (Hooks.YesNo) return Hooks.YesNo(text);
    return RunBox(GTK_MESSAGE_QUESTION, true, text) == GTK_RESPONSE_YES;
}

void SetMessageBoxHooks(TMessageBoxHooks hooks) { Hooks = std::move(hooks); }
