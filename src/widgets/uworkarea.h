// The part of the screen a window may use: the monitor it is on (or the
// pointer's, before it is shown) less the desktop's panels, as the window
// manager announces them in _NET_WORKAREA.
//
// Thread: GUI thread only.
#pragma once

#include <gtk/gtk.h>

// In root-window pixels. Without a window manager it is the whole monitor.
GdkRectangle ScreenWorkArea(GtkWidget* window);
