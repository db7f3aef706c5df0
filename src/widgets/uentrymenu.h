// The right-click menu of text fields in German and in the window's dark
// colours, whatever language GTK's own menu would speak. GUI thread only.
#pragma once

#include <gtk/gtk.h>

// Replaces the entry's (or spin button's) context menu items with
// Ausschneiden, Kopieren, Einfügen, Löschen and Alles auswählen.
void UseGermanEntryMenu(GtkWidget* entry);
