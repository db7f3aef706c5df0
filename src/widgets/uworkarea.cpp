// _NET_WORKAREA of the current desktop, cut to one monitor.
#include "uworkarea.h"

#include <algorithm>

namespace {

// One 32-bit cardinal property of the root window; -1 when absent.
long RootCardinal(GdkWindow* root, const char* name, int index) {
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(root, gdk_atom_intern(name, FALSE), gdk_atom_intern("CARDINAL", FALSE), 0, 1024,
                          FALSE, &type, &format, &length, &data))
        return -1;
    // GDK hands 32-bit items out as longs.
    const long* items = reinterpret_cast<const long*>(data);
    // `length` counts bytes: with 8-byte longs, index 5 needs 48 of them. A property too short for
    // the index gives -1, like an absent one.
    const long value = format == 32 && index >= 0 && size_t(length) >= (size_t(index) + 1) * sizeof(long)
                           ? items[index]
                           : -1;
    g_free(data);
    return value;
}

// Before the window is realized it has no GdkWindow to locate, so the pointer's position picks the
// monitor.
GdkRectangle MonitorArea(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    int monitor = 0;
    if (GdkWindow* own = gtk_widget_get_window(window)) {
        monitor = gdk_screen_get_monitor_at_window(screen, own);
    } else {
        int x = 0, y = 0;
        gdk_display_get_pointer(gdk_screen_get_display(screen), nullptr, &x, &y, nullptr);
        monitor = gdk_screen_get_monitor_at_point(screen, x, y);
    }
    GdkRectangle area;
    gdk_screen_get_monitor_geometry(screen, monitor, &area);
    return area;
}

}  // namespace

// The property holds x, y, width and height for each desktop in turn, so desktop 2 uses items 8 to
// 11.
GdkRectangle ScreenWorkArea(GtkWidget* window) {
    GdkRectangle area = MonitorArea(window);
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window));
    // An absent desktop number comes back as -1 and counts as desktop 0.
    const long desktop = std::max(RootCardinal(root, "_NET_CURRENT_DESKTOP", 0), 0L);
    const long x = RootCardinal(root, "_NET_WORKAREA", int(desktop) * 4);
    const long y = RootCardinal(root, "_NET_WORKAREA", int(desktop) * 4 + 1);
    const long width = RootCardinal(root, "_NET_WORKAREA", int(desktop) * 4 + 2);
    const long height = RootCardinal(root, "_NET_WORKAREA", int(desktop) * 4 + 3);
    if (x < 0 || y < 0 || width <= 0 || height <= 0) return area;
    GdkRectangle workArea{int(x), int(y), int(width), int(height)}, both;
    // The work area can span several monitors: 3840 × 1050 at (0, 0) cut to a 1920 × 1080 monitor
    // at (1920, 0) leaves 1920 × 1050 there. Without an overlap the whole monitor is returned.
    return gdk_rectangle_intersect(&area, &workArea, &both) ? both : area;
}
