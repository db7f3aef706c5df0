// Modal GTK message boxes with the player's title, replaceable by tests.
#include "udialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <deque>

#include "ucontrols.h"

namespace {

const char* const DialogParentKey = "kw-dialog-parent";

// The window marked by MarkAsDialogParent, if it is still there.
GtkWindow* DialogParent() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* parent = nullptr;
    for (GList* item = windows; item != nullptr && parent == nullptr; item = item->next)
        if (g_object_get_data(G_OBJECT(item->data), DialogParentKey) != nullptr) parent = GTK_WINDOW(item->data);
    g_list_free(windows);
    return parent;
}

}  // namespace

void MarkAsDialogParent(GtkWidget* window) {
    g_object_set_data(G_OBJECT(window), DialogParentKey, GINT_TO_POINTER(1));
}

GtkWidget* NewMessageBox(GtkMessageType type, bool yesNo, const std::string& text) {
    GtkWindow* parent = DialogParent();
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    // Labels of our own: GTK's stock buttons follow the system's language.
    if (yesNo)
        gtk_dialog_add_buttons(GTK_DIALOG(box), "Nein", GTK_RESPONSE_NO, "Ja", GTK_RESPONSE_YES, nullptr);
    else
        gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), yesNo ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(box), "Klangwerft Player");
    UseDarkPalette(box);  // like the window it belongs to
    gtk_window_set_position(GTK_WINDOW(box), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    return box;
}

namespace {

// Process-wide on purpose: modal boxes run in GTK's one main loop, whoever
// asks for them, and these hooks are the tests' seam for them. GUI thread only.
TMessageBoxHooks Hooks;

// Runs a modal box over the main window (if any) and returns its response.
int RunBox(GtkMessageType type, bool yesNo, const std::string& text) {
    GtkWidget* box = NewMessageBox(type, yesNo, text);
    int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return response;
}

void ShowMessageNow(const std::string& text) {
    if (Hooks.Message) {
        Hooks.Message(text);
        return;
    }
    RunBox(GTK_MESSAGE_INFO, false, text);
}

// Messages waiting to be shown. GUI thread only.
struct TMessageQueue {
    std::deque<std::string> Waiting;
    std::string OnScreen;
    bool Showing = false;
    guint Source = 0;
    TDeferredMessages* InnermostDeferral = nullptr;  // messages go to the queue while one lives
};

TMessageQueue Queue;

void ScheduleNextMessage();

gboolean ShowNextMessage(gpointer) {
    Queue.Source = 0;
    if (Queue.Waiting.empty()) return G_SOURCE_REMOVE;
    Queue.OnScreen = std::move(Queue.Waiting.front());
    Queue.Waiting.pop_front();
    Queue.Showing = true;
    try {
        ShowMessageNow(Queue.OnScreen);
    } catch (...) {
        // Nothing may unwind through GLib; the message is lost.
    }
    Queue.Showing = false;
    Queue.OnScreen.clear();
    ScheduleNextMessage();
    return G_SOURCE_REMOVE;
}

// The box's own loop runs other idle sources: the next box waits until this
// one is closed.
void ScheduleNextMessage() {
    if (Queue.Source == 0 && !Queue.Showing && !Queue.Waiting.empty())
        Queue.Source = g_idle_add(ShowNextMessage, nullptr);
}

void QueueMessage(const std::string& text) {
    const bool known = (Queue.Showing && Queue.OnScreen == text) ||
                       std::find(Queue.Waiting.begin(), Queue.Waiting.end(), text) != Queue.Waiting.end();
    if (!known) Queue.Waiting.push_back(text);
    ScheduleNextMessage();
}

}  // namespace

TDeferredMessages::TDeferredMessages() : Outer(Queue.InnermostDeferral) { Queue.InnermostDeferral = this; }

TDeferredMessages::~TDeferredMessages() { Queue.InnermostDeferral = Outer; }

void ShowMessage(const std::string& text) {
    if (Queue.InnermostDeferral == nullptr) {
        ShowMessageNow(text);
        return;
    }
    Queue.InnermostDeferral->Asked.push_back(text);
    QueueMessage(text);
}

bool AskYesNo(const std::string& text) {
    if (Hooks.YesNo) return Hooks.YesNo(text);
    return RunBox(GTK_MESSAGE_QUESTION, true, text) == GTK_RESPONSE_YES;
}

void SetMessageBoxHooks(TMessageBoxHooks hooks) { Hooks = std::move(hooks); }
