// Modal message boxes. Tests replace them with answers of their own.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

// Plain message box with an OK button.
void ShowMessage(const std::string& text);
// Confirmation box with Yes and No; true for Yes.
bool AskYesNo(const std::string& text);

// While one of these lives (on the GUI thread), ShowMessage only queues its
// text: a caller that must answer at once (a desktop bus method) answers
// first. Queued messages are shown from the main loop afterwards, one box at
// a time; a text already waiting or on screen is not queued again.
class TDeferredMessages {
public:
    TDeferredMessages();
    ~TDeferredMessages();
    TDeferredMessages(const TDeferredMessages&) = delete;
    TDeferredMessages& operator=(const TDeferredMessages&) = delete;
    // The messages asked for in this scope (so far), in order.
    const std::vector<std::string>& Texts() const { return Asked; }

private:
    friend void ShowMessage(const std::string& text);
    TDeferredMessages* Outer;
    std::vector<std::string> Asked;
};

struct TMessageBoxHooks {
    std::function<void(const std::string&)> Message;
    std::function<bool(const std::string&)> YesNo;
};
// Test seam: route the boxes to these functions (empty hooks = real boxes).
void SetMessageBoxHooks(TMessageBoxHooks hooks);

// Marks `window` as the one message boxes are centred over (the main window).
void MarkAsDialogParent(GtkWidget* window);

// The box as ShowMessage and AskYesNo run it, with German button labels
// whatever the locale; the caller runs and destroys it.
GtkWidget* NewMessageBox(GtkMessageType type, bool yesNo, const std::string& text);
