// The schedule dialog, built in code on a GtkFixed with 96-dpi bounds.
#include "utermine.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ucalendar.h"
#include "ucontrols.h"
#include "udialogs.h"
#include "uentrymenu.h"

namespace {

constexpr const char* NoStationText = "Bitte zuerst einen Sender auswählen.";
constexpr const char* PastEntryText = "Dieser Termin liegt in der Vergangenheit.";
constexpr const char* NoEntryText = "Bitte zuerst einen Termin in der Liste auswählen.";

// Both sizes are in 96-dpi units, like the positions given to Place. Full-width controls are 528
// wide with a margin of 16 on either side, which makes 560.
constexpr int ClientWidth = 560;
constexpr int ClientHeight = 620;

GtkWidget* NewSpinEdit(int minimum, int maximum, int value) {
    GtkWidget* edit = gtk_spin_button_new_with_range(minimum, maximum, 1);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(edit), 0);
    // Numeric mode refuses letters while typing. A number outside the range can still be typed and
    // is only corrected when the field is updated.
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(edit), TRUE);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(edit), value);
    UseGermanEntryMenu(edit);
    return edit;
}

// Two digits, as a clock shows them ("09", "00").
gboolean ShowTwoDigits(GtkSpinButton* edit, gpointer) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", gtk_spin_button_get_value_as_int(edit));
    // Text is set only when it differs, so an unchanged value causes no further change signals on
    // the entry. Returning TRUE tells GTK that the text is done; otherwise it would write its own
    // "9" over "09".
    if (std::strcmp(gtk_entry_get_text(GTK_ENTRY(edit)), text) != 0) gtk_entry_set_text(GTK_ENTRY(edit), text);
    return TRUE;
}

// Value of a spin edit, taking text the user typed but has not confirmed.
int SpinValue(GtkWidget* edit) {
    // The update parses the typed text and clamps it to the range: 75 typed as the minute becomes
    // 59. Without it the last confirmed value would be read.
    gtk_spin_button_update(GTK_SPIN_BUTTON(edit));
    return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(edit));
}

// The station list may hold tens of thousands of stations. GtkComboBox
// measures every row at each size request unless it shows a child of its
// own, and as a menu it makes a menu item per row. So the station combo
// pops up as a list (a tree view), shows the chosen name in a label of ours,
// and gets its rows as a filled model in one step.
constexpr const char* StationComboName = "kw-station-combo";

void UseListPopupForStations() {
    // The static's initialiser runs once per program, so building a second dialog does not parse
    // the style again.
    static const bool parsed = [] {
        // The pattern has to match StationComboName, which BuildStationCombo gives the combo;
        // rename one and the combo falls back to a menu popup.
        gtk_rc_parse_string("style \"kw-list-combo\" { GtkComboBox::appears-as-list = 1 }\n"
                            "widget \"*kw-station-combo\" style \"kw-list-combo\"\n");
        return true;
    }();
    (void)parsed;
}

GtkTreeModel* StationNames(const TStationArray& stations) {
    // Row i holds station i, and the combo's index is used directly in DialogStations. The caller
    // owns the returned reference and must release it once the combo has taken its own.
    GtkListStore* names = gtk_list_store_new(1, G_TYPE_STRING);
    for (const TStation& station : stations)
        gtk_list_store_insert_with_values(names, nullptr, -1, 0, station.Name.c_str(), -1);
    return GTK_TREE_MODEL(names);
}

gboolean HideInsteadOfClose(GtkWidget* window, GdkEvent*, gpointer) {
    // TRUE ends the handling of the close request. Otherwise GTK would destroy the window, and the
    // dialog could not be shown again.
    gtk_widget_hide(window);
    return TRUE;
}

// The desktop's grey text colour is known once the theme's style is attached.
void UseGreyText(GtkWidget* label, gpointer) {
    GtkStyle* style = gtk_widget_get_style(label);
    // Overrides only the normal state's colour of this one label with the one the theme uses for
    // disabled text.
    gtk_widget_modify_fg(label, GTK_STATE_NORMAL, &style->fg[GTK_STATE_INSENSITIVE]);
}

}  // namespace

TTermineForm::TTermineForm(TSchedule& schedule, GtkWidget* owner) : Schedule(schedule) {
    Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(Window);  // ours until the destructor, whatever GTK does meanwhile
    gtk_window_set_title(GTK_WINDOW(Window), "Terminkalender - Timer-Aufnahme");
    gtk_window_set_resizable(GTK_WINDOW(Window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(Window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_position(GTK_WINDOW(Window), GTK_WIN_POS_CENTER_ON_PARENT);
    if (owner && GTK_IS_WINDOW(owner)) gtk_window_set_transient_for(GTK_WINDOW(Window), GTK_WINDOW(owner));
    g_signal_connect(Window, "delete-event", G_CALLBACK(HideInsteadOfClose), nullptr);
    // GTK emits this when a hidden window is shown, so the list is refilled at each opening but
    // not when ShowAndRaise meets a window that is already visible.
    g_signal_connect(Window, "show",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<TTermineForm*>(self)->DialogShow();
                     }),
                     this);

    UseDarkPalette(Window);
    Fixed = gtk_fixed_new();
    gtk_widget_set_size_request(Fixed, Scale96(ClientWidth), Scale96(ClientHeight));
    gtk_container_add(GTK_CONTAINER(Window), Fixed);
    BuildControls();
    gtk_widget_show_all(Fixed);
    KindChanged();  // after show_all, which shows both kinds' settings
}

TTermineForm::~TTermineForm() {
    if (!Window) return;
    // At program end the display may already be gone; then there is nothing to release.
    if (gdk_display_get_default()) gtk_widget_destroy(Window);
    // Releases the reference taken in the constructor. It is needed in both cases, since
    // destroying the window does not give up our share.
    g_object_unref(Window);
}

GtkWidget* TTermineForm::PlaceLabel(const std::string& caption, int left, int top) {
    GtkWidget* label = gtk_label_new(caption.c_str());
    gtk_fixed_put(GTK_FIXED(Fixed), label, Scale96(left), Scale96(top));
    return label;
}

void TTermineForm::Place(GtkWidget* control, int left, int top, int width, int height) {
    // The size is a minimum request: a control whose request is set this way is given these bounds
    // by GtkFixed. Both size and position are scaled, so callers pass 96-dpi numbers.
    gtk_widget_set_size_request(control, Scale96(width), Scale96(height));
    gtk_fixed_put(GTK_FIXED(Fixed), control, Scale96(left), Scale96(top));
}

void TTermineForm::BuildControls() {
    PlaceLabel("Datum:", 16, 12);
    DateCalendar = CreateCalendar();  // today
    Place(DateCalendar, 16, 34, 270, 190);

    PlaceLabel("Art:", 310, 12);
    KindCombo = gtk_combo_box_text_new();
    for (const char* name : KindNames) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(KindCombo), name);
    // The enum value serves as the row index, so KindNames must follow the order of the kinds.
    // "changed" is not connected yet, which matters because KindChanged uses controls that
    // BuildKindSettings has still to make.
    gtk_combo_box_set_active(GTK_COMBO_BOX(KindCombo), tkRecording);
    Place(KindCombo, 310, 34, 234, 26);

    PlaceLabel("Uhrzeit (Start):", 310, 70);
    HourEdit = NewSpinEdit(0, 23, 20);
    g_signal_connect(HourEdit, "output", G_CALLBACK(ShowTwoDigits), nullptr);
    // The value was set before "output" was connected, so the field still shows a plain number.
    // This update runs the handler and gives two digits from the start.
    gtk_spin_button_update(GTK_SPIN_BUTTON(HourEdit));
    Place(HourEdit, 310, 92, 64, 26);
    GtkWidget* colon = PlaceLabel("", 380, 96);
    gtk_label_set_markup(GTK_LABEL(colon), "<b>:</b>");
    MinuteEdit = NewSpinEdit(0, 59, 0);
    g_signal_connect(MinuteEdit, "output", G_CALLBACK(ShowTwoDigits), nullptr);
    gtk_spin_button_update(GTK_SPIN_BUTTON(MinuteEdit));
    Place(MinuteEdit, 392, 92, 64, 26);
    PlaceLabel("Uhr", 462, 96);

    PlaceLabel("Wiederholung:", 310, 128);
    RepeatCombo = gtk_combo_box_text_new();
    for (const char* name : RepeatNames)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(RepeatCombo), name);
    // ChosenEntry casts the row index to TRepeat, so the order of RepeatNames has to match the
    // enum.
    gtk_combo_box_set_active(GTK_COMBO_BOX(RepeatCombo), 0);
    Place(RepeatCombo, 310, 150, 234, 26);

    BuildKindSettings();

    PlaceLabel("Sender:", 16, 238);
    BuildStationCombo();

    AddButton = gtk_button_new_with_label("Termin hinzufügen");
    Place(AddButton, 16, 300, 200, 32);
    g_signal_connect(AddButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<TTermineForm*>(self)->AddClick();
                     }),
                     this);
    DeleteButton = gtk_button_new_with_label("Ausgewählten löschen");
    Place(DeleteButton, 344, 300, 200, 32);
    g_signal_connect(DeleteButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<TTermineForm*>(self)->DeleteClick();
                     }),
                     this);

    PlaceLabel("Geplante Aufnahmen und Wecker:", 16, 346);
    BuildTerminList();
    BuildInfoLabel();
}

// The length of a recording, or an alarm's volume and fade-in, in one place.
void TTermineForm::BuildKindSettings() {
    // The recording's and the alarm's settings occupy the same spot at 310, 186 and below. They
    // would overlap if KindChanged did not hide one set.
    DurationLabel = PlaceLabel("Aufnahmedauer (Minuten):", 310, 186);
    DurationEdit = NewSpinEdit(1, 10080, 60);  // up to seven days
    Place(DurationEdit, 310, 208, 120, 26);

    AlarmVolumeLabel = PlaceLabel("Lautstärke (%):", 310, 186);
    AlarmVolumeEdit = NewSpinEdit(0, 100, DefaultAlarmVolume);
    Place(AlarmVolumeEdit, 310, 208, 100, 26);
    FadeInLabel = PlaceLabel("Einblenden (s):", 430, 186);
    FadeInEdit = NewSpinEdit(0, MaxFadeInSeconds, DefaultFadeInSeconds);
    Place(FadeInEdit, 430, 208, 114, 26);

    // Connected only now, when all the controls that KindChanged shows or hides exist.
    g_signal_connect(KindCombo, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer self) {
                         static_cast<TTermineForm*>(self)->KindChanged();
                     }),
                     this);
}

void TTermineForm::KindChanged() {
    // Hiding a field does not reset it: switching from recording to alarm and back keeps the typed
    // length.
    const bool alarm = gtk_combo_box_get_active(GTK_COMBO_BOX(KindCombo)) == tkAlarm;
    for (GtkWidget* w : {DurationLabel, DurationEdit}) gtk_widget_set_visible(w, !alarm);
    for (GtkWidget* w : {AlarmVolumeLabel, AlarmVolumeEdit, FadeInLabel, FadeInEdit}) gtk_widget_set_visible(w, alarm);
}

void TTermineForm::BuildStationCombo() {
    // The style has to be known before the combo looks up its own, so this comes before the widget
    // is made.
    UseListPopupForStations();
    StationCombo = gtk_combo_box_text_new();
    gtk_widget_set_name(StationCombo, StationComboName);
    ChosenStationLabel = gtk_label_new("");
    gtk_misc_set_alignment(GTK_MISC(ChosenStationLabel), 0, 0.5);
    gtk_label_set_ellipsize(GTK_LABEL(ChosenStationLabel), PANGO_ELLIPSIZE_END);
    // With a child of its own the combo no longer displays the active row itself.
    // ShowChosenStation must therefore write the name into the label on every change.
    gtk_container_add(GTK_CONTAINER(StationCombo), ChosenStationLabel);
    g_signal_connect(StationCombo, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer self) {
                         static_cast<TTermineForm*>(self)->ShowChosenStation();
                     }),
                     this);
    Place(StationCombo, 16, 260, 528, 26);
    // The list style must be in place before the first rows arrive.
    gtk_widget_ensure_style(StationCombo);
}

void TTermineForm::ShowChosenStation() {
    const int chosen = gtk_combo_box_get_active(GTK_COMBO_BOX(StationCombo));
    // The combo reports -1 when nothing is chosen. The sign is tested before the cast, because -1
    // as size_t would be a huge number.
    const bool valid = chosen >= 0 && static_cast<size_t>(chosen) < DialogStations.size();
    gtk_label_set_text(GTK_LABEL(ChosenStationLabel), valid ? DialogStations[chosen].Name.c_str() : "");
}

void TTermineForm::BuildTerminList() {
    // After the release below, TerminRows is a borrowed pointer that is valid only as long as the
    // view, or a temporary reference, holds the store.
    TerminRows = gtk_list_store_new(1, G_TYPE_STRING);
    TerminList = gtk_tree_view_new_with_model(GTK_TREE_MODEL(TerminRows));
    g_object_unref(TerminRows);  // the view holds it
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(TerminList), FALSE);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(TerminList), -1, "",
                                                gtk_cell_renderer_text_new(), "text", 0,
                                                nullptr);
    // SelectedTerminRow asks for the one selected row, a GTK call that does not work with multiple
    // selection.
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(TerminList)),
                                GTK_SELECTION_SINGLE);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroller), TerminList);
    Place(scroller, 16, 368, 528, 190);
}

void TTermineForm::BuildInfoLabel() {
    InfoLabel = gtk_label_new("");
    // Starts with the MP3 wording; a later call with true switches to the station's format.
    ShowRecordFormat(false);
    gtk_misc_set_alignment(GTK_MISC(InfoLabel), 0, 0);
    // Connected to run after GTK's own realize handler, which attaches the style; UseGreyText
    // would otherwise read colours that are not ready.
    g_signal_connect_after(InfoLabel, "realize", G_CALLBACK(UseGreyText), nullptr);
    Place(InfoLabel, 16, 566, 528, 48);
}

void TTermineForm::ShowRecordFormat(bool original) {
    const std::string format = original ? "Aufnahmen: im Format des Senders (ohne Umwandlung)"
                                        : "Aufnahmen: MP3, 128 kbit/s";
    const std::string text = format +
                             ", Ordner AUFNAHME neben dem Player.\n"
                             "Der Player muss zur Startzeit laufen (Fenster minimiert ist in Ordnung),\n"
                             "der Rechner darf dann nicht im Standby sein.";
    if (text != gtk_label_get_text(GTK_LABEL(InfoLabel))) gtk_label_set_text(GTK_LABEL(InfoLabel), text.c_str());
}

void TTermineForm::SetStations(const TStationArray& favourites, const TStationArray& stations,
                               const std::string& playingUrl) {
    // The chosen address must be read before DialogStations is replaced, because the index refers
    // to the old list. The new list may hold the same station at another index.
    const int chosen = gtk_combo_box_get_active(GTK_COMBO_BOX(StationCombo));
    std::string chosenUrl;
    if (chosen >= 0 && static_cast<size_t>(chosen) < DialogStations.size())
        chosenUrl = DialogStations[chosen].Url;
    // Another station plays than at the last opening: offer that one first.
    if (!playingUrl.empty() && playingUrl != OfferedPlayingUrl) chosenUrl = playingUrl;
    // Example: A plays at two openings in a row and the user has picked B, so B stays. If C plays
    // at the next one, C is chosen. An empty address is remembered too, so A counts as new again
    // after a stop.
    OfferedPlayingUrl = playingUrl;

    // The array and the model are replaced together, because ShowChosenStation and AddClick use
    // the combo's row as an index into this array.
    DialogStations = MergeStations(favourites, stations);
    GtkTreeModel* names = StationNames(DialogStations);
    gtk_combo_box_set_model(GTK_COMBO_BOX(StationCombo), names);  // selects nothing
    g_object_unref(names);

    // The first row is the fallback when the wanted station is gone or none was wanted; -1 selects
    // nothing when the list is empty. With duplicate addresses the first match wins.
    int select = DialogStations.empty() ? -1 : 0;
    for (size_t i = 0; !chosenUrl.empty() && i < DialogStations.size(); ++i) {
        if (DialogStations[i].Url == chosenUrl) {
            select = static_cast<int>(i);
            break;
        }
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(StationCombo), select);
    // Called directly because selecting need not emit "changed": with no stations the choice can
    // stay at -1, and the label would keep an old name.
    ShowChosenStation();
}

void TTermineForm::FillTerminList() {
    // Detached from the view while refilled, so it redraws once.
    GtkTreeModel* model = GTK_TREE_MODEL(g_object_ref(TerminRows));
    // The view gives up its reference here, and BuildTerminList has already given up ours. The
    // reference just taken is what keeps the store alive until it is attached again.
    gtk_tree_view_set_model(GTK_TREE_VIEW(TerminList), nullptr);
    gtk_list_store_clear(TerminRows);
    // Rows follow the order of Schedule.Entries without gaps or sorting; DeleteClick relies on
    // that when it passes a row number to the schedule.
    for (const TTermin& entry : Schedule.Entries) {
        GtkTreeIter row;
        gtk_list_store_append(TerminRows, &row);
        gtk_list_store_set(TerminRows, &row, 0, DescribeTermin(entry).c_str(), -1);
    }
    gtk_tree_view_set_model(GTK_TREE_VIEW(TerminList), model);
    g_object_unref(model);
}

// Refilling at each showing brings in entries that changed while the window was hidden.
void TTermineForm::DialogShow() { FillTerminList(); }

TDateTime TTermineForm::ChosenStart() const {
    int year = 0, month = 0, day = 0;
    CalendarGetDate(DateCalendar, year, month, day);
    // The seconds are always 0, so entries start on the full minute. Reading the spin fields also
    // commits what was typed in them, although this method is const.
    return EncodeDateTime(year, month, day, SpinValue(HourEdit), SpinValue(MinuteEdit), 0);
}

void TTermineForm::AddClick() {
    const int chosen = gtk_combo_box_get_active(GTK_COMBO_BOX(StationCombo));
    if (chosen < 0 || static_cast<size_t>(chosen) >= DialogStations.size()) {
        ShowMessage(NoStationText);
        return;
    }
    // The widgets are read once into the entry, so the check below and the stored entry use the
    // same values.
    const TTermin entry = ChosenEntry(DialogStations[chosen]);
    // An alarm whose minute has passed would ring at once.
    const double lasts = entry.Kind == tkAlarm ? OneMinute : entry.DurationMin * OneMinute;
    // Times count in days, hence OneMinute as the unit. At 20:30 a 60-minute recording from 20:00
    // is accepted, since it ends at 21:00, while an alarm for 20:00 is refused, since its minute
    // ended at 20:01. Repeating entries skip the check because they come round again.
    if (entry.Repeat == rpOnce && entry.Start + lasts <= Now()) {
        ShowMessage(PastEntryText);
        return;
    }
    Schedule.Add(entry);
    FillTerminList();
}

TTermin TTermineForm::ChosenEntry(const TStation& station) const {
    const int chosenRepeat = gtk_combo_box_get_active(GTK_COMBO_BOX(RepeatCombo));
    // A combo with no choice gives -1, which is outside the enum. Such a value becomes a single
    // run instead of being cast.
    const TRepeat repeat = chosenRepeat >= rpOnce && chosenRepeat <= rpWeekly ? static_cast<TRepeat>(chosenRepeat) : rpOnce;
    if (gtk_combo_box_get_active(GTK_COMBO_BOX(KindCombo)) == tkAlarm)
        return MakeAlarm(ChosenStart(), repeat, station.Name, station.Url, SpinValue(AlarmVolumeEdit),
                         SpinValue(FadeInEdit));
    // Kind is not set here, so this branch relies on the default that TTermin gives itself.
    TTermin entry;
    entry.Start = ChosenStart();
    entry.DurationMin = SpinValue(DurationEdit);
    entry.Repeat = repeat;
    entry.StationName = station.Name;
    entry.StationUrl = station.Url;
    return entry;
}

int TTermineForm::SelectedTerminRow() const {
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(TerminList));
    // With no selection the call returns false and leaves the iterator unset, so it must not be
    // used after that.
    if (!gtk_tree_selection_get_selected(selection, &model, &row)) return -1;
    GtkTreePath* path = gtk_tree_model_get_path(model, &row);
    // The list is flat, so the path has a single index, the row number. It is copied out before
    // the path is freed, as the array belongs to the path.
    const int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return index;
}

void TTermineForm::DeleteClick() {
    const int row = SelectedTerminRow();
    // The sign is tested first, so -1 never reaches the cast. If the schedule refuses the row, the
    // user sees the same message as with no selection.
    if (row < 0 || !Schedule.Delete(static_cast<size_t>(row))) {
        ShowMessage(NoEntryText);
        return;
    }
    // The rows after the deleted one move up. Without the refill their numbers would no longer
    // match the schedule, and the next deletion would hit the wrong entry.
    FillTerminList();
}

void TTermineForm::ShowAndRaise() {
    // Showing a hidden window triggers DialogShow and so the refill. The present call then brings
    // the window forward, which also helps when it was already open behind others.
    gtk_widget_show(Window);
    gtk_window_present(GTK_WINDOW(Window));
}

bool TTermineForm::Visible() const { return gtk_widget_get_visible(Window); }

TTermineForm* CreateTermineForm(TSchedule& schedule, GtkWidget* owner) {
    // The application owns its dialogs; they live until the program ends.
    static std::vector<std::unique_ptr<TTermineForm>> applicationDialogs;
    // The vector holds pointers, so the returned address stays valid when more dialogs are added
    // and the vector moves its elements. The caller must not delete it. The schedule is held by
    // reference and has to outlive the use of the dialog.
    applicationDialogs.push_back(std::make_unique<TTermineForm>(schedule, owner));
    return applicationDialogs.back().get();
}
