// A month calendar with German month and weekday names and weeks from
// Monday, whatever the system's language, drawn in the window's palette.
// GTK's own calendar takes its names and first weekday from the locale.
#pragma once

#include <gtk/gtk.h>

#include <string>

// Months 1 to 12.
GtkWidget* CreateCalendar();
void CalendarSelectDate(GtkWidget* calendar, int year, int month, int day);
void CalendarGetDate(GtkWidget* calendar, int& year, int& month, int& day);
// Shows the month `months` before or after the shown one; the chosen day
// moves along (to the month's last day where it has fewer).
void CalendarStepMonth(GtkWidget* calendar, int months);
// "Dezember 2026"
std::string CalendarCaption(GtkWidget* calendar);
// The date in the grid's cell (row 0 to 5, column 0 = Monday to 6 = Sunday).
void CalendarCellDate(GtkWidget* calendar, int row, int column, int& year, int& month, int& day);

extern const char* const GermanMonthNames[12];
extern const char* const GermanDayNames[7];  // "Mo" … "So"
