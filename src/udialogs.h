// Modal message boxes. Tests replace them with answers of their own.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

// Plain message box with an OK button.
void ShowMessage(const std::string& text);
// Confirmation box with Yes and No; true for Yes.
bool AskYesNo(const std::string& text);

struct TMessageBoxHooks {
    std::function<void(const std::string&)> Message;
    std::function<bool(const std::string&)> YesNo;
};
// Test seam: route the boxes to these functions (empty hooks = real boxes).
void SetMessageBoxHooks(TMessageBoxHooks hooks);

// The box as ShowMessage and AskYesNo run it, with German button labels
// whatever the locale; the caller runs and destroys it.
GtkWidget* NewMessageBox(GtkMessageType type, bool yesNo, const std::string& text);
