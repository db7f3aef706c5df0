// Modal GTK message boxes with the player's title, replaceable by tests.
#include "udialogs.h"

#include <gtk/gtk.h>

#include "umain.h"

namespace {

TMessageBoxHooks Hooks;

// Runs a modal box over the main window (if any) and returns its response.
int RunBox(GtkMessageType type, GtkButtonsType buttons, const std::string& text) {
    GtkWindow* parent = nullptr;
    if (MainForm && MainForm->Window) parent = GTK_WINDOW(MainForm->Window);
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s",
                                            text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Klangwerft Player");
    gtk_window_set_position(GTK_WINDOW(box), parent ? GTK_WIN_POS_CENTER_ON_PARENT
                                                    : GTK_WIN_POS_CENTER);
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
    RunBox(GTK_MESSAGE_INFO, GTK_BUTTONS_OK, text);
}

bool AskYesNo(const std::string& text) {
    if (Hooks.YesNo) return Hooks.YesNo(text);
    return RunBox(GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, text) == GTK_RESPONSE_YES;
}

void SetMessageBoxHooks(TMessageBoxHooks hooks) { Hooks = std::move(hooks); }
