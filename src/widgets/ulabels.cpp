// Windowless labels and shapes painted on the parent's window.
#include "ulabels.h"

#include <algorithm>
#include <cmath>

namespace {

// What a label widget shows. CreateLabel attaches it to the widget under LabelKey, the setters
// change it through Data and queue a redraw, and PaintLabel reads it at the next expose. It owns
// Font and frees it in the destructor, so it must not be copied: two copies would free the same
// font.
struct TLabelData {
    std::string Caption;
    TColor Colour = ColText;
    PangoFontDescription* Font = nullptr;
    bool RightAligned = false;
    bool VerticallyCentred = false;
    ~TLabelData() {
        if (Font) pango_font_description_free(Font);
    }
};

// What a shape shows, attached under ShapeKey and unchanged after creation. Outline is used only
// when Rounded is set.
struct TShapeData {
    TColor Fill = 0;
    bool Rounded = false;
    TColor Outline = 0;
};

// Labels and shapes have separate keys, so Data returns null for a shape and the label functions
// then do nothing or return a default.
const char* const LabelKey = "kw-label";
const char* const ShapeKey = "kw-shape";

TLabelData* Data(GtkWidget* label) {
    return static_cast<TLabelData*>(g_object_get_data(G_OBJECT(label), LabelKey));
}

// A cairo context on the parent's window with the widget's top-left as origin,
// clipped to the exposed part of the widget.
cairo_t* BeginPaint(GtkWidget* w, GdkEventExpose* ev, int& width, int& height) {
    // Without a window of its own, the widget's allocation is in the coordinates of the parent's
    // window, which are also those of the exposed region. Both clips are therefore set before the
    // origin moves, and the drawing is limited to where they overlap. The caller destroys the
    // context.
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(w));
    gdk_cairo_region(cr, ev->region);
    cairo_clip(cr);
    cairo_rectangle(cr, a.x, a.y, a.width, a.height);
    cairo_clip(cr);
    cairo_translate(cr, a.x, a.y);
    width = a.width;
    height = a.height;
    return cr;
}

gboolean PaintLabel(GtkWidget* w, GdkEventExpose* ev, gpointer) {
    TLabelData* d = Data(w);
    if (!d || d->Caption.empty()) return FALSE;
    int width, height;
    cairo_t* cr = BeginPaint(w, ev, width, height);
    int tw = 0, th = 0;
    TextExtent(cr, d->Font, d->Caption, tw, th);
    // Text of 30 pixels in a width of 100 starts at 70. Text of 130 starts at -30, so the clip
    // cuts off its beginning, not its end.
    int x = d->RightAligned ? width - tw : 0;
    int y = d->VerticallyCentred ? (height - th) / 2 : 0;
    DrawText(cr, d->Font, d->Caption, x, y, d->Colour);
    cairo_destroy(cr);
    return FALSE;
}

gboolean PaintShape(GtkWidget* w, GdkEventExpose* ev, gpointer) {
    auto* d = static_cast<TShapeData*>(g_object_get_data(G_OBJECT(w), ShapeKey));
    int width, height;
    cairo_t* cr = BeginPaint(w, ev, width, height);
    if (!d->Rounded) {
        FillRect(cr, 0, 0, width, height, d->Fill);
    } else {
        // The half-pixel inset centres the 1 px line on whole pixels, which keeps it sharp. The
        // corner value is an integer division: 50 × 30 gives 30 / 4 = 7.
        RoundRectPath(cr, 0.5, 0.5, width - 0.5, height - 0.5, std::min(width, height) / 4);
        SetSourceColour(cr, d->Fill);
        // Keeps the path, which the outline below strokes.
        cairo_fill_preserve(cr);
        SetSourceColour(cr, d->Outline);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    return FALSE;
}

GtkWidget* CreateWindowless() {
    GtkWidget* w = gtk_drawing_area_new();
    // Must be set before the widget is realized, when GTK would otherwise create a window for it.
    gtk_widget_set_has_window(w, FALSE);
    gtk_widget_show(w);
    return w;
}

}  // namespace

GtkWidget* CreateLabel(int points, TColor colour, bool bold) {
    GtkWidget* w = CreateWindowless();
    auto* d = new TLabelData;
    d->Colour = colour;
    d->Font = SansFont(points, bold);
    // From here the widget owns the data; GLib calls the deleter when the widget is finalized.
    g_object_set_data_full(G_OBJECT(w), LabelKey, d,
                           [](gpointer p) { delete static_cast<TLabelData*>(p); });
    g_signal_connect(w, "expose-event", G_CALLBACK(PaintLabel), nullptr);
    return w;
}

GtkWidget* CreateShape(TColor fill, bool rounded, TColor outline) {
    GtkWidget* w = CreateWindowless();
    auto* d = new TShapeData{fill, rounded, outline};
    g_object_set_data_full(G_OBJECT(w), ShapeKey, d,
                           [](gpointer p) { delete static_cast<TShapeData*>(p); });
    g_signal_connect(w, "expose-event", G_CALLBACK(PaintShape), nullptr);
    return w;
}

void PlaceWidget(GtkWidget* fixed, GtkWidget* widget, int left, int top, int width, int height) {
    // This request is also what WidgetWidth and WidgetHeight read back later.
    gtk_widget_set_size_request(widget, width, height);
    gtk_fixed_put(GTK_FIXED(fixed), widget, left, top);
}

void SetLabelCaption(GtkWidget* label, const std::string& caption) {
    TLabelData* d = Data(label);
    if (!d || d->Caption == caption) return;
    d->Caption = caption;
    gtk_widget_queue_draw(label);
}

std::string LabelCaption(GtkWidget* label) {
    TLabelData* d = Data(label);
    return d ? d->Caption : std::string();
}

void SetLabelColour(GtkWidget* label, TColor colour) {
    TLabelData* d = Data(label);
    if (!d || d->Colour == colour) return;
    d->Colour = colour;
    gtk_widget_queue_draw(label);
}

TColor LabelColour(GtkWidget* label) {
    TLabelData* d = Data(label);
    // A widget that is no label gives 0, which cannot be told from a label of colour 0.
    return d ? d->Colour : 0;
}

void SetLabelAlignment(GtkWidget* label, bool rightAligned, bool verticallyCentred) {
    TLabelData* d = Data(label);
    if (!d) return;
    d->RightAligned = rightAligned;
    d->VerticallyCentred = verticallyCentred;
    gtk_widget_queue_draw(label);
}

// The description still belongs to the label: the caller must not free it or keep it longer than
// the widget.
const PangoFontDescription* LabelFont(GtkWidget* label) {
    TLabelData* d = Data(label);
    return d ? d->Font : nullptr;
}

// Reads the size requested in PlaceWidget, not the allocation, so it is right even before the
// first layout; -1 when no width was requested.
int WidgetWidth(GtkWidget* widget) {
    int w = -1;
    gtk_widget_get_size_request(widget, &w, nullptr);
    return w;
}

int WidgetHeight(GtkWidget* widget) {
    int h = -1;
    gtk_widget_get_size_request(widget, nullptr, &h);
    return h;
}

namespace {

// State of one walk over the parent's children: FindTooltipAbove sets PastShape when it meets the
// shape itself, and only children after that can become Found.
struct TTooltipSearch {
    GtkWidget* Shape;
    int X, Y;                  // in the parent's coordinates
    bool PastShape = false;
    GtkWidget* Found = nullptr;
};

void FindTooltipAbove(GtkWidget* child, gpointer data) {
    auto* search = static_cast<TTooltipSearch*>(data);
    if (child == search->Shape) {
        search->PastShape = true;
        return;
    }
    if (!search->PastShape || !gtk_widget_is_drawable(child) || !gtk_widget_get_has_tooltip(child)) return;
    GtkAllocation a;
    gtk_widget_get_allocation(child, &a);
    // The right and lower edges are outside: a child at 10 with width 20 covers 10 to 29, so
    // neighbours that touch do not both match.
    if (search->X >= a.x && search->X < a.x + a.width && search->Y >= a.y && search->Y < a.y + a.height)
        search->Found = child;  // the last one is on top
}

gboolean QueryTooltipAbove(GtkWidget* shape, gint x, gint y, gboolean, GtkTooltip* tooltip, gpointer) {
    GtkWidget* parent = gtk_widget_get_parent(shape);
    if (!parent || !GTK_IS_CONTAINER(parent)) return FALSE;
    GtkAllocation own;
    gtk_widget_get_allocation(shape, &own);
    // The signal gives the pointer relative to the shape, but the children's allocations are
    // relative to the parent's window. A shape at (40, 30) with the pointer at (10, 5) searches at
    // (50, 35).
    TTooltipSearch search{shape, own.x + x, own.y + y};
    gtk_container_forall(GTK_CONTAINER(parent), FindTooltipAbove, &search);
    if (!search.Found) return FALSE;
    // GTK returns a new string here, which is freed once the tooltip has its text.
    gchar* text = gtk_widget_get_tooltip_text(search.Found);
    if (text == nullptr) return FALSE;
    gtk_tooltip_set_text(tooltip, text);
    g_free(text);
    GtkAllocation area;
    gtk_widget_get_allocation(search.Found, &area);
    // The area in the shape's coordinates: the tooltip moves on when the pointer leaves it.
    GdkRectangle tip{area.x - own.x, area.y - own.y, area.width, area.height};
    gtk_tooltip_set_tip_area(tooltip, &tip);
    return TRUE;
}

}  // namespace

void PassTooltipsThrough(GtkWidget* shape) {
    // GTK emits query-tooltip only for widgets with this property set.
    gtk_widget_set_has_tooltip(shape, TRUE);
    g_signal_connect(shape, "query-tooltip", G_CALLBACK(QueryTooltipAbove), nullptr);
}
