// See usight.h.
#include "usight.h"

// The handlers get `this` as data; each replaces one of the three flags and leaves the comparing
// to Update. The reference taken here keeps the widget object valid until the destructor has
// disconnected them.
TWindowSight::TWindowSight(GtkWidget* window, std::function<void(bool seen)> changed)
    : Window(window), Changed(std::move(changed)) {
    g_object_ref(Window);
    gtk_widget_add_events(Window, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
    // Setting events replaces the window's whole mask, so the present one is read and kept.
    if (GdkWindow* own = gtk_widget_get_window(Window))  // already realized
        gdk_window_set_events(own, GdkEventMask(gdk_window_get_events(own) | GDK_VISIBILITY_NOTIFY_MASK |
                                                GDK_STRUCTURE_MASK));
    g_signal_connect(Window, "map-event", G_CALLBACK(&TWindowSight::OnMap), this);
    g_signal_connect(Window, "unmap-event", G_CALLBACK(&TWindowSight::OnMap), this);
    g_signal_connect(Window, "window-state-event", G_CALLBACK(&TWindowSight::OnState), this);
    g_signal_connect(Window, "visibility-notify-event", G_CALLBACK(&TWindowSight::OnVisibility), this);
    // A window already mapped has had its map event, so its state is read here, without calling
    // `Changed`. `Covered` stays false until a visibility event says otherwise.
    if (gtk_widget_get_mapped(Window)) {
        GdkWindow* own = gtk_widget_get_window(Window);
        Mapped = gdk_window_is_viewable(own);
        Minimised = (gdk_window_get_state(own) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
    }
}

TWindowSight::~TWindowSight() {
    g_signal_handlers_disconnect_matched(Window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_object_unref(Window);
}

gboolean TWindowSight::OnMap(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* sight = static_cast<TWindowSight*>(self);
    // A window mapped anew also gets a fresh visibility report from the server.
    sight->Update(event->type == GDK_MAP, sight->Minimised, sight->Covered);
    return FALSE;
}

// `new_window_state` is the full state after the change, so no earlier bits need remembering.
gboolean TWindowSight::OnState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* sight = static_cast<TWindowSight*>(self);
    const bool minimised =
        (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
    sight->Update(sight->Mapped, minimised, sight->Covered);
    return FALSE;
}

gboolean TWindowSight::OnVisibility(GtkWidget*, GdkEventVisibility* event, gpointer self) {
    auto* sight = static_cast<TWindowSight*>(self);
    sight->Update(sight->Mapped, sight->Minimised, event->state == GDK_VISIBILITY_FULLY_OBSCURED);
    return FALSE;
}

// `Changed` runs last, with the new flags in place, and only when the sum of them differs:
// covering a visible window reports false, iconifying it while covered reports nothing.
void TWindowSight::Update(bool mapped, bool minimised, bool covered) {
    const bool was = Seen();
    Mapped = mapped;
    Minimised = minimised;
    Covered = covered;
    if (Seen() != was && Changed) Changed(Seen());
}
