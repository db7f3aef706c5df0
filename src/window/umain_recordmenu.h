// Menu items for the recording's mode and format (radio items, the current
// choice ticked; umain_recordmenu.cpp) and the look-back's length; used by
// the record button's context menu and the tray.
#pragma once

#include <gtk/gtk.h>

class TMainForm;
void AddRecordOptionItems(GtkWidget* menu, TMainForm& form);
// The look-back length ("Rückblick") as a submenu (umain_lookback.cpp).
void AddLookbackItems(GtkWidget* menu, TMainForm& form);
