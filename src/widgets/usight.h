// Whether any of a top-level window can be seen: it is mapped, neither
// iconified nor withdrawn (hidden, e.g. to the tray), and not fully covered
// by other windows. Told by the window's own events (map, window state,
// visibility), so a window that cannot be seen need not draw at all.
#pragma once

#include <gtk/gtk.h>

#include <functional>

class TWindowSight {
public:
    // `changed` runs on the GUI thread whenever Seen() changes.
    TWindowSight(GtkWidget* window, std::function<void(bool seen)> changed);
    ~TWindowSight();
    TWindowSight(const TWindowSight&) = delete;
    TWindowSight& operator=(const TWindowSight&) = delete;

    bool Seen() const { return Mapped && !Minimised && !Covered; }

private:
    static gboolean OnMap(GtkWidget*, GdkEvent* event, gpointer self);
    static gboolean OnState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean OnVisibility(GtkWidget*, GdkEventVisibility* event, gpointer self);
    void Update(bool mapped, bool minimised, bool covered);

    GtkWidget* Window;
    std::function<void(bool)> Changed;
    bool Mapped = false;     // the X server has mapped the window
    bool Minimised = false;  // iconified or withdrawn
    bool Covered = false;    // fully obscured
};
