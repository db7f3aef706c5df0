// Labels and shapes of the main window: windowless widgets that paint on the
// window's own surface, so they are transparent and keep exact bounds, font,
// colour and alignment. Later children paint over earlier ones.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "ucontrols.h"

// A label with the font "Sans", `points` (not scaled), colour and weight;
// left- and top-aligned, empty caption. Bounds are set when placed.
GtkWidget* CreateLabel(int points, TColor colour, bool bold);
// Places a label or shape on a GtkFixed at device-pixel bounds.
void PlaceWidget(GtkWidget* fixed, GtkWidget* widget, int left, int top, int width, int height);

// Caption; setting the same text again repaints nothing.
void SetLabelCaption(GtkWidget* label, const std::string& caption);
std::string LabelCaption(GtkWidget* label);
void SetLabelColour(GtkWidget* label, TColor colour);
TColor LabelColour(GtkWidget* label);
void SetLabelAlignment(GtkWidget* label, bool rightAligned, bool verticallyCentred);
const PangoFontDescription* LabelFont(GtkWidget* label);
// Width and height of a placed widget in device pixels.
int WidgetWidth(GtkWidget* widget);
int WidgetHeight(GtkWidget* widget);

// A filled rectangle, or with `outline` a rounded rectangle with a 1 px
// outline and corner ellipse min(width, height) div 4.
GtkWidget* CreateShape(TColor fill, bool rounded, TColor outline);
// GTK looks for a tooltip in the first child of the parent under the pointer:
// a shape placed behind labels would hide theirs. This shape shows the
// tooltip of the child above it (placed later in the same parent) instead.
void PassTooltipsThrough(GtkWidget* shape);
