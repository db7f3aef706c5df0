// Owner-drawn list box with rows of fixed height: a drawing area and a
// vertical scroll bar. Only the visible rows are drawn, so long lists scroll
// smoothly. The keys Up, Down, Page Up, Page Down, Home and End move the
// selection; every key is offered to OnKeyDown first (Enter as 13).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

struct TListBoxEvents {
    // Draws row `index` with its top at `top` (client coordinates).
    std::function<void(cairo_t* cr, int index, int top, bool selected)> DrawItem;
    std::function<void(int button, int x, int y)> MouseUp;  // client coordinates
    std::function<void(unsigned& key)> KeyDown;             // set key to 0 when consumed
};

GtkWidget* CreateListBox(int rowHeight, TListBoxEvents events);

// Replaces all rows at once (one update: a single repaint); clears the
// selection and scrolls to the top.
void ListBoxSetItems(GtkWidget* list, std::vector<std::string> items);
int ListBoxCount(GtkWidget* list);
std::string ListBoxItem(GtkWidget* list, int index);
int ListBoxItemIndex(GtkWidget* list);             // -1 = none
// Selects row `index` (-1 = none) and, unless told otherwise, scrolls it into view.
void ListBoxSetItemIndex(GtkWidget* list, int index, bool scrollIntoView = true);
// Index of the row at client point (x, y), existing rows only; -1 otherwise.
int ListBoxItemAtPos(GtkWidget* list, int x, int y);
int ListBoxTopOffset(GtkWidget* list);  // pixels scrolled
void ListBoxScrollTo(GtkWidget* list, int offset);
int ListBoxClientWidth(GtkWidget* list);
int ListBoxRowHeight(GtkWidget* list);
GtkWidget* ListBoxArea(GtkWidget* list);  // the drawing area (focus, events)
GtkWidget* ListBoxScrollBar(GtkWidget* list);
void ListBoxInvalidate(GtkWidget* list);
