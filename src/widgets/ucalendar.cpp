// The month calendar: a drawing area with a header (‹ month year ›), the
// weekday row and six weeks.
#include "ucalendar.h"

#include <algorithm>

#include "ucontrols.h"
#include "ucore_clock.h"

// Indexed by month - 1.
const char* const GermanMonthNames[12] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                          "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
// Indexed by grid column, Monday first.
const char* const GermanDayNames[7] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

namespace {

const char* const CalendarKey = "kw-calendar";
constexpr int HeaderHeight = 26;   // at 96 dpi
constexpr int DayRowHeight = 20;
constexpr int ArrowWidth = 30;

// The chosen date also decides the month shown; there is no separate view state.
// CalendarSelectDate keeps it a valid date, which the table lookups by month rely on.
struct TCalendar {
    int Year = 2000, Month = 1, Day = 1;
};

// Works only on a widget made by CreateCalendar; any other has no data under the key and yields
// null.
TCalendar* Data(GtkWidget* calendar) {
    return static_cast<TCalendar*>(g_object_get_data(G_OBJECT(calendar), CalendarKey));
}

// Expects a month from 1 to 12. February has 28 days in 1900, but 29 in 2000 and 2024.
int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Column of the month's first day, Monday = 0.
int FirstColumn(int year, int month) { return (DayOfWeek(EncodeDateTime(year, month, 1, 0, 0, 0)) + 5) % 7; }

// Counts months from year 0, so a step over the year's end needs no special case: January 2026 is
// 24312, one back is 24311, which gives year 2025 and remainder 11, thus December.
void StepMonth(int& year, int& month, int months) {
    const int index = year * 12 + (month - 1) + months;
    year = index / 12;
    month = index % 12 + 1;
}

struct TGrid {
    int Width, Height, CellWidth, CellHeight, Top;
};

// The minimum sizes keep both cell sizes at 1 or more, as OnButton divides by them. Integer
// division leaves a rest: a width of 200 gives cells of 28 pixels and 4 pixels over at the right.
TGrid GridOf(GtkWidget* w) {
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    TGrid g{std::max(a.width, 7), std::max(a.height, 1), 0, 0, Scale96(HeaderHeight + DayRowHeight)};
    g.CellWidth = g.Width / 7;
    g.CellHeight = std::max((g.Height - g.Top) / 6, 1);
    return g;
}

// Made at first use and kept for the life of the process, so callers must not free them.
const PangoFontDescription* Font(bool bold) {
    static PangoFontDescription* const normal = SansFont(9, false);
    static PangoFontDescription* const strong = SansFont(9, true);
    return bold ? strong : normal;
}

void DrawCentred(cairo_t* cr, const std::string& text, bool bold, int left, int top, int width, int height,
                 TColor colour) {
    int tw = 0, th = 0;
    TextExtent(cr, Font(bold), text, tw, th);
    DrawText(cr, Font(bold), text, left + (width - tw) / 2, top + (height - th) / 2, colour);
}

gboolean OnExpose(GtkWidget* w, GdkEventExpose*, gpointer) {
    TCalendar* d = Data(w);
    const TGrid g = GridOf(w);
    cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(w));
    FillRect(cr, 0, 0, g.Width, g.Height, ColPanel);
    const int header = Scale96(HeaderHeight), arrow = Scale96(ArrowWidth);
    DrawCentred(cr, "\u2039", true, 0, 0, arrow, header, ColAccent);
    DrawCentred(cr, "\u203A", true, g.Width - arrow, 0, arrow, header, ColAccent);
    DrawCentred(cr, CalendarCaption(w), true, arrow, 0, g.Width - 2 * arrow, header, ColText);
    for (int column = 0; column < 7; ++column)
        DrawCentred(cr, GermanDayNames[column], false, column * g.CellWidth, header, g.CellWidth,
                    Scale96(DayRowHeight), ColMuted);
    // Six rows always suffice: at most 6 cells precede the first day, and 6 + 31 = 37 of 42.
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 7; ++column) {
            int year, month, day;
            CalendarCellDate(w, row, column, year, month, day);
            const int left = column * g.CellWidth, top = g.Top + row * g.CellHeight;
            const bool chosen = year == d->Year && month == d->Month && day == d->Day;
            // FillRect takes edges, not sizes; the inset by 1 leaves a gap to the neighbouring
            // cells.
            if (chosen) FillRect(cr, left + 1, top + 1, left + g.CellWidth - 1, top + g.CellHeight - 1, ColAccent);
            // Comparing the month alone is enough, as the grid reaches only into the adjoining
            // months.
            const TColor colour = chosen ? ColWindow : month == d->Month ? ColText : ColMuted;
            DrawCentred(cr, std::to_string(day), chosen, left, top, g.CellWidth, g.CellHeight, colour);
        }
    }
    cairo_destroy(cr);
    return TRUE;
}

gboolean OnButton(GtkWidget* w, GdkEventButton* ev, gpointer) {
    // A double click also sends a GDK_2BUTTON_PRESS after its two plain presses; it is ignored, or
    // an arrow would step three times.
    if (ev->type != GDK_BUTTON_PRESS || ev->button != 1) return FALSE;
    const TGrid g = GridOf(w);
    const int x = int(ev->x), y = int(ev->y);
    if (y < Scale96(HeaderHeight)) {
        if (x < Scale96(ArrowWidth)) CalendarStepMonth(w, -1);
        else if (x >= g.Width - Scale96(ArrowWidth)) CalendarStepMonth(w, 1);
        return TRUE;
    }
    if (y < g.Top) return TRUE;
    // The clamps give the pixels left over by GridOf to the last column and row: x = 199 with
    // cells of 28 is 7, taken as 6.
    const int row = std::min((y - g.Top) / g.CellHeight, 5), column = std::min(x / g.CellWidth, 6);
    int year, month, day;
    CalendarCellDate(w, row, column, year, month, day);
    // A greyed day of an adjoining month is selected too, which turns the page to that month.
    CalendarSelectDate(w, year, month, day);
    return TRUE;
}

}  // namespace

GtkWidget* CreateCalendar() {
    GtkWidget* area = gtk_drawing_area_new();
    auto* d = new TCalendar;
    int hour, minute, second;
    DecodeDateTime(Now(), d->Year, d->Month, d->Day, hour, minute, second);
    // The widget owns the date and deletes it when it is destroyed.
    g_object_set_data_full(G_OBJECT(area), CalendarKey, d, [](gpointer p) { delete static_cast<TCalendar*>(p); });
    // A drawing area does not receive button presses unless asked to.
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(area, "expose-event", G_CALLBACK(OnExpose), nullptr);
    g_signal_connect(area, "button-press-event", G_CALLBACK(OnButton), nullptr);
    return area;
}

// The day is clamped last, against the year and month already clamped: 31 February 2026 becomes
// the 28th.
void CalendarSelectDate(GtkWidget* calendar, int year, int month, int day) {
    TCalendar* d = Data(calendar);
    d->Year = std::clamp(year, 1900, 9999);
    d->Month = std::clamp(month, 1, 12);
    d->Day = std::clamp(day, 1, DaysInMonth(d->Year, d->Month));
    gtk_widget_queue_draw(calendar);
}

void CalendarGetDate(GtkWidget* calendar, int& year, int& month, int& day) {
    const TCalendar* d = Data(calendar);
    year = d->Year;
    month = d->Month;
    day = d->Day;
}

// The shortened day is what is kept: from 31 March 2026 one back is 28 February, and one forward
// again 28 March.
void CalendarStepMonth(GtkWidget* calendar, int months) {
    TCalendar* d = Data(calendar);
    int year = d->Year, month = d->Month;
    StepMonth(year, month, months);
    CalendarSelectDate(calendar, year, month, std::min(d->Day, DaysInMonth(year, month)));
}

std::string CalendarCaption(GtkWidget* calendar) {
    const TCalendar* d = Data(calendar);
    return std::string(GermanMonthNames[d->Month - 1]) + " " + std::to_string(d->Year);
}

void CalendarCellDate(GtkWidget* calendar, int row, int column, int& year, int& month, int& day) {
    const TCalendar* d = Data(calendar);
    year = d->Year;
    month = d->Month;
    // May fall outside the month. December 2026 begins on a Tuesday, column 1: the first cell
    // gives 0, which becomes 30 November, and the last gives 41, which becomes 10 January 2027.
    day = row * 7 + column - FirstColumn(year, month) + 1;
    if (day < 1) {
        // Step first: the days to add are those of the previous month.
        StepMonth(year, month, -1);
        day += DaysInMonth(year, month);
    } else if (day > DaysInMonth(year, month)) {
        // Subtract before stepping, while year and month still name the month whose length counts.
        day -= DaysInMonth(year, month);
        StepMonth(year, month, 1);
    }
}
