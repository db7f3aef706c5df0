// Owner-drawn list box: drawing area + scroll bar; draws the visible rows only.
#include "ulistbox.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "ucontrols.h"

namespace {

// State of one list box, owned by the outer box under ListKey and handed to the signal handlers as
// a plain pointer. ItemIndex is -1 or an existing row; ListBoxSetItems resets it because an old
// index could lie past the new rows. RowHeight is at least 1, as it is used as a divisor. The
// scroll position is held only in Adjustment.
struct TListBox {
    std::vector<std::string> Items;
    int ItemIndex = -1;
    int RowHeight = 1;
    GtkWidget* Area = nullptr;
    GtkWidget* ScrollBar = nullptr;
    GtkAdjustment* Adjustment = nullptr;
    TListBoxEvents Events;
};

const char* const ListKey = "kw-listbox";

// The widget must be the box that CreateListBox returned, not its drawing area; the callers use
// the result without a null check.
TListBox* Data(GtkWidget* list) {
    return static_cast<TListBox*>(g_object_get_data(G_OBJECT(list), ListKey));
}

int ClientHeight(TListBox* d) {
    GtkAllocation a;
    gtk_widget_get_allocation(d->Area, &a);
    return std::max(a.height, 1);
}

int Offset(TListBox* d) { return int(gtk_adjustment_get_value(d->Adjustment)); }

// Brings the adjustment in line with the rows and the visible height.
void UpdateScrollRange(TListBox* d) {
    // With 100 rows of 20 pixels and 300 visible, total is 2000 and the largest offset 1700. An
    // offset beyond that, for example after the area has grown, is pulled back so that no gap
    // opens below the last row.
    int page = ClientHeight(d);
    int total = int(d->Items.size()) * d->RowHeight;
    int maxOffset = std::max(0, total - page);
    double value = std::clamp(gtk_adjustment_get_value(d->Adjustment), 0.0, double(maxOffset));
    // The upper bound is at least one page, so a short list leaves a scroll range of zero.
    gtk_adjustment_configure(d->Adjustment, value, 0, std::max(total, page), d->RowHeight, page,
                             page);
    gtk_widget_set_visible(d->ScrollBar, total > page);
}

void ScrollIntoView(TListBox* d, int index) {
    if (index < 0) return;
    // Moves by the least that shows the whole row. With rows of 20 pixels, 300 visible and offset
    // 0, row 30 starts at 600 and needs offset 600 + 20 - 300 = 320; a row already in full view
    // changes nothing.
    int top = index * d->RowHeight, page = ClientHeight(d);
    int offset = Offset(d);
    if (top < offset)
        offset = top;
    else if (top + d->RowHeight > offset + page)
        offset = top + d->RowHeight - page;
    gtk_adjustment_set_value(d->Adjustment, offset);
}

void Select(TListBox* d, int index, bool scrollIntoView = true) {
    int count = int(d->Items.size());
    if (count == 0) return;
    // The callers may pass an index beyond either end: Up on row 0 asks for -1 and stays on row 0.
    index = std::clamp(index, 0, count - 1);
    if (index != d->ItemIndex) {
        d->ItemIndex = index;
        gtk_widget_queue_draw(d->Area);
    }
    // Also done when the selection stays the same, so a key press brings back a selected row that
    // was scrolled out of view.
    if (scrollIntoView) ScrollIntoView(d, index);
}

gboolean OnExpose(GtkWidget* w, GdkEventExpose* ev, gpointer data) {
    auto* d = static_cast<TListBox*>(data);
    cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(w));
    gdk_cairo_region(cr, ev->region);
    cairo_clip(cr);
    GdkRectangle area = ev->area;
    FillRect(cr, area.x, area.y, area.x + area.width, area.y + area.height, ColWindow);
    if (d->Events.DrawItem && !d->Items.empty()) {
        int offset = Offset(d);
        // Only rows touching the exposed area are drawn. With rows of 20 pixels, offset 30 and an
        // area from y 50 with height 40, first is 80 / 20 = 4 and last is 119 / 20 = 5. The -1
        // below keeps out a row that starts just past the area.
        int first = (area.y + offset) / d->RowHeight;
        int last = (area.y + area.height - 1 + offset) / d->RowHeight;
        last = std::min(last, int(d->Items.size()) - 1);
        for (int i = std::max(first, 0); i <= last; ++i) {
            // Whatever clip, colour or transform DrawItem sets is undone before the next row.
            cairo_save(cr);
            d->Events.DrawItem(cr, i, i * d->RowHeight - offset, i == d->ItemIndex);
            cairo_restore(cr);
        }
    }
    cairo_destroy(cr);
    return TRUE;
}

gboolean OnButton(GtkWidget* w, GdkEventButton* ev, gpointer data) {
    auto* d = static_cast<TListBox*>(data);
    // Handles press and release. GTK also sends double clicks through button-press-event, but with
    // another type, so they are swallowed here without effect.
    if (ev->type == GDK_BUTTON_PRESS) {
        gtk_widget_grab_focus(w);
        if (ev->button == 1) {
            int index = (int(ev->y) + Offset(d)) / d->RowHeight;
            // A click below the last row takes the focus but leaves the selection as it was.
            if (ev->y >= 0 && index < int(d->Items.size())) Select(d, index);
        }
    } else if (ev->type == GDK_BUTTON_RELEASE && d->Events.MouseUp) {
        d->Events.MouseUp(int(ev->button), int(ev->x), int(ev->y));
    }
    return TRUE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* ev, gpointer data) {
    auto* d = static_cast<TListBox*>(data);
    int step = 3 * d->RowHeight;
    if (ev->direction == GDK_SCROLL_UP) step = -step;
    else if (ev->direction != GDK_SCROLL_DOWN) return FALSE;
    // The last useful offset is upper minus one page; a larger one would show empty space under
    // the rows.
    double upper = gtk_adjustment_get_upper(d->Adjustment) - gtk_adjustment_get_page_size(d->Adjustment);
    gtk_adjustment_set_value(d->Adjustment,
                             std::clamp(double(Offset(d) + step), 0.0, std::max(upper, 0.0)));
    return TRUE;
}

gboolean OnKey(GtkWidget*, GdkEventKey* ev, gpointer data) {
    auto* d = static_cast<TListBox*>(data);
    unsigned key = ev->keyval;
    if (key == GDK_Return || key == GDK_KP_Enter) key = 13;
    // The handler gets the key by reference and may set it to 0 to stop the list from acting on
    // it. Row count and page size are read afterwards, so they are current even if the handler
    // replaced the rows.
    if (d->Events.KeyDown) d->Events.KeyDown(key);
    if (key == 0) return TRUE;
    int rows = std::max(1, ClientHeight(d) / d->RowHeight);
    int count = int(d->Items.size());
    switch (key) {
    case GDK_Up: case GDK_KP_Up: Select(d, d->ItemIndex < 0 ? 0 : d->ItemIndex - 1); return TRUE;
    case GDK_Down: case GDK_KP_Down: Select(d, d->ItemIndex + 1); return TRUE;
    case GDK_Page_Up: case GDK_KP_Page_Up: Select(d, d->ItemIndex - rows); return TRUE;
    // Without a selection, counting starts at row 0, not at -1.
    case GDK_Page_Down: case GDK_KP_Page_Down: Select(d, std::max(d->ItemIndex, 0) + rows); return TRUE;
    case GDK_Home: case GDK_KP_Home: Select(d, 0); return TRUE;
    case GDK_End: case GDK_KP_End: Select(d, count - 1); return TRUE;
    // Other keys are passed on to GTK, so that Tab, for instance, can still move the focus. Enter
    // counts as handled.
    default: return key == 13;
    }
}

void OnAllocate(GtkWidget*, GtkAllocation*, gpointer data) { UpdateScrollRange(static_cast<TListBox*>(data)); }

void OnValueChanged(GtkAdjustment*, gpointer data) {
    gtk_widget_queue_draw(static_cast<TListBox*>(data)->Area);
}

}  // namespace

GtkWidget* CreateListBox(int rowHeight, TListBoxEvents events) {
    auto* d = new TListBox;
    // Guards the divisions by RowHeight against zero.
    d->RowHeight = std::max(rowHeight, 1);
    d->Events = std::move(events);
    // Placeholder range; the first size-allocate sets the real one through UpdateScrollRange.
    d->Adjustment = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 1, d->RowHeight, 1, 1));
    d->Area = gtk_drawing_area_new();
    // A drawing area takes no focus by default, and without focus it would get no key presses.
    gtk_widget_set_can_focus(d->Area, TRUE);
    gtk_widget_add_events(d->Area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_KEY_PRESS_MASK | GDK_SCROLL_MASK);
    d->ScrollBar = gtk_vscrollbar_new(d->Adjustment);
    GtkWidget* box = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), d->Area, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), d->ScrollBar, FALSE, FALSE, 0);
    UseDarkPalette(box);  // the scroll bar beside the dark rows
    // The scroll bar is not shown here: UpdateScrollRange decides that by the number of rows.
    gtk_widget_show(d->Area);
    gtk_widget_show(box);
    g_object_set_data_full(G_OBJECT(box), ListKey, d, [](gpointer p) { delete static_cast<TListBox*>(p); });
    g_signal_connect(d->Area, "expose-event", G_CALLBACK(OnExpose), d);
    g_signal_connect(d->Area, "button-press-event", G_CALLBACK(OnButton), d);
    g_signal_connect(d->Area, "button-release-event", G_CALLBACK(OnButton), d);
    g_signal_connect(d->Area, "scroll-event", G_CALLBACK(OnScroll), d);
    g_signal_connect(d->Area, "key-press-event", G_CALLBACK(OnKey), d);
    g_signal_connect(d->Area, "size-allocate", G_CALLBACK(OnAllocate), d);
    g_signal_connect(d->Adjustment, "value-changed", G_CALLBACK(OnValueChanged), d);
    return box;
}

void ListBoxSetItems(GtkWidget* list, std::vector<std::string> items) {
    TListBox* d = Data(list);
    d->Items = std::move(items);
    d->ItemIndex = -1;
    // Goes before the new range is worked out, because UpdateScrollRange keeps the current offset
    // where it can.
    gtk_adjustment_set_value(d->Adjustment, 0);
    UpdateScrollRange(d);
    gtk_widget_queue_draw(d->Area);
}

int ListBoxCount(GtkWidget* list) { return int(Data(list)->Items.size()); }

std::string ListBoxItem(GtkWidget* list, int index) {
    TListBox* d = Data(list);
    // An index out of range gives an empty string, just as an empty row does.
    if (index < 0 || index >= int(d->Items.size())) return {};
    return d->Items[size_t(index)];
}

int ListBoxItemIndex(GtkWidget* list) { return Data(list)->ItemIndex; }

void ListBoxSetItemIndex(GtkWidget* list, int index, bool scrollIntoView) {
    TListBox* d = Data(list);
    // Handled apart from Select, which would turn -1 into row 0. The scroll position stays.
    if (index < 0) {
        d->ItemIndex = -1;
        gtk_widget_queue_draw(d->Area);
        return;
    }
    Select(d, index, scrollIntoView);
}

int ListBoxItemAtPos(GtkWidget* list, int x, int y) {
    TListBox* d = Data(list);
    GtkAllocation a;
    gtk_widget_get_allocation(d->Area, &a);
    if (x < 0 || y < 0 || x >= a.width || y >= a.height) return -1;
    // With rows of 20 pixels and offset 30, y 45 is 75 / 20 = row 3.
    int index = (y + Offset(d)) / d->RowHeight;
    return index < int(d->Items.size()) ? index : -1;
}

int ListBoxTopOffset(GtkWidget* list) { return Offset(Data(list)); }

void ListBoxScrollTo(GtkWidget* list, int offset) {
    TListBox* d = Data(list);
    // The range is refreshed first, so that the offset is limited by the current rows and height.
    UpdateScrollRange(d);
    double upper = gtk_adjustment_get_upper(d->Adjustment) - gtk_adjustment_get_page_size(d->Adjustment);
    gtk_adjustment_set_value(d->Adjustment, std::clamp(double(offset), 0.0, std::max(upper, 0.0)));
}

int ListBoxClientWidth(GtkWidget* list) {
    GtkAllocation a;
    // The width of the rows alone, without the scroll bar beside them.
    gtk_widget_get_allocation(Data(list)->Area, &a);
    return a.width;
}

int ListBoxRowHeight(GtkWidget* list) { return Data(list)->RowHeight; }

GtkWidget* ListBoxArea(GtkWidget* list) { return Data(list)->Area; }

GtkWidget* ListBoxScrollBar(GtkWidget* list) { return Data(list)->ScrollBar; }

void ListBoxInvalidate(GtkWidget* list) { gtk_widget_queue_draw(Data(list)->Area); }
